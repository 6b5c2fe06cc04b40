/*
 * Checks the store that keeps a watermark per source, the guids already seen and the fingerprint
 * of the settings they were recorded under. Tests write through a Store and use peek on the same
 * file for stamps and row counts. The fingerprint governs the rest: rescope with a different one
 * clears the watermarks and seen rows.
 */
#include "stores/state_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/stores/fixtures.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::stores {
namespace {

using testing::peek;

class StateStoreTest : public ::testing::Test {
 protected:
  ferrowin::testing::Sandbox sandbox;
  testing::ManualClock clock;
  std::string path = sandbox.path("app/data/state.db").string();
  Store open() { return Store::open(path, clock.clock()); }
};

TEST_F(StateStoreTest, OpenCreatesFolderAndTablesAndKeepsDataAcrossOpens) {
  // The temporary store is gone at the end of this statement, so the 7 read below must come from
  // the file.
  open().set_watermark("imessage", 7);
  auto store = open();
  EXPECT_EQ(store.watermark("imessage"), 7);
  EXPECT_EQ(store.watermark("gmail"), 0);
  EXPECT_EQ(store.scope(), "");
}

TEST_F(StateStoreTest, WatermarkNeverMovesBackButIsStampedOnEveryWrite) {
  auto store = open();
  clock.set("2024-05-10T12:00:00+02:00");
  store.set_watermark("imessage", 500);
  EXPECT_EQ(peek(path, "SELECT updated_at FROM watermark"), "2024-05-10T10:00:00+00:00");

  clock.set("2024-05-11T08:30:00.250000+00:00");
  // The lower value leaves the mark at 500, but the stamp still moves on.
  store.set_watermark("imessage", 120);
  EXPECT_EQ(store.watermark("imessage"), 500);
  EXPECT_EQ(peek(path, "SELECT updated_at FROM watermark"), "2024-05-11T08:30:00.250000+00:00");

  store.set_watermark("imessage", 900);
  EXPECT_EQ(store.watermark("imessage"), 900);
}

TEST_F(StateStoreTest, UnseenAnswersAcrossChunkBoundariesAndPerSource) {
  auto store = open();
  std::vector<std::string> guids;
  for (int i = 0; i < 1200; ++i) guids.push_back("g" + std::to_string(i));
  // Seen guids sit on both sides of every chunk boundary.
  std::vector<std::string> seen{"g0", "g499", "g500", "g999", "g1000", "g1199"};
  store.mark_seen("imessage", seen);
  store.mark_seen("gmail", std::vector<std::string>{"g1"});
  guids.push_back("g7");  // a duplicate appears once in the answer
  // g500 is a seen guid, so repeating it must not bring it into the answer: 1202 inputs hold 1200
  // distinct guids, and less the 6 seen that leaves 1194.
  guids.push_back("g500");

  auto unseen = store.unseen("imessage", guids);
  EXPECT_EQ(unseen.size(), 1200u - seen.size());
  for (const auto& guid : seen) EXPECT_FALSE(unseen.contains(guid)) << guid;
  EXPECT_TRUE(unseen.contains("g1"));  // seen for another source only
  EXPECT_TRUE(unseen.contains("g7"));
  EXPECT_TRUE(store.unseen("imessage", {}).empty());
}

TEST_F(StateStoreTest, MarkSeenStampsOnceAndKeepsEarlierRows) {
  auto store = open();
  store.mark_seen("whatsapp", std::vector<std::string>{"a"});
  clock.set("2024-06-01T00:00:00+00:00");
  // "a" keeps its first stamp and the repeated "b" adds one row, which makes three in total.
  store.mark_seen("whatsapp", std::vector<std::string>{"a", "b", "c", "b"});
  EXPECT_EQ(peek(path, "SELECT emitted_at FROM seen WHERE guid = 'a'"), "2024-05-10T12:00:00+00:00");
  EXPECT_EQ(peek(path, "SELECT COUNT(*) FROM seen"), "3");
  EXPECT_EQ(peek(path, "SELECT COUNT(DISTINCT emitted_at) FROM seen WHERE guid IN ('b', 'c')"), "1");
  EXPECT_EQ(peek(path, "SELECT emitted_at FROM seen WHERE guid = 'b'"), "2024-06-01T00:00:00+00:00");
}

TEST_F(StateStoreTest, RescopeThrowsAwayRecordsOnlyWhenTheyWereMadeUnderOtherSettings) {
  auto store = open();
  EXPECT_FALSE(store.rescope("fp-1"));  // a first run announces nothing
  EXPECT_EQ(store.scope(), "fp-1");
  store.set_watermark("imessage", 42);
  for (const char* source : {"imessage", "gmail", "canvas"})
    store.mark_seen(source, std::vector<std::string>{"x"});

  EXPECT_FALSE(store.rescope("fp-1"));
  EXPECT_EQ(store.watermark("imessage"), 42);

  // True means earlier records were thrown away. The clearing covers all three sources, not just
  // the one with a watermark.
  EXPECT_TRUE(store.rescope("fp-2"));
  EXPECT_EQ(store.scope(), "fp-2");
  EXPECT_EQ(store.watermark("imessage"), 0);
  EXPECT_EQ(peek(path, "SELECT COUNT(*) FROM seen"), "0");
}

TEST_F(StateStoreTest, RescopeOfAStoreWithoutFingerprintButWithWatermarkIsStale) {
  auto store = open();
  store.set_watermark("imessage", 10);
  store.mark_seen("gmail", std::vector<std::string>{"m"});
  // A watermark with no fingerprint counts as made under unknown settings, so this returns true,
  // unlike the first rescope of an empty store.
  EXPECT_TRUE(store.rescope("fp"));
  EXPECT_EQ(store.watermark("imessage"), 0);
  EXPECT_EQ(store.unseen("gmail", std::vector<std::string>{"m"}).size(), 1u);
}

}  // namespace
}  // namespace ferrowin::stores
