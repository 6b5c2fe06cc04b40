// The boxes themselves, on a clock the test moves: what is kept, in which order, until when.

#include "tools/relay/mailbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/sandbox.hpp"

namespace ferrowin::relay {
namespace {

using namespace std::chrono_literals;

const std::string A = "AAAAAAAAAAAAAAAAAAAAAAAA";
const std::string B = "BBBBBBBBBBBBBBBBBBBBBBBB";
const std::string C = "CCCCCCCCCCCCCCCCCCCCCCCC";

class MailboxTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  util::Instant now = util::Instant::from_unix_seconds(1'800'000'000);
  // The clock lambda reads the fixture's now at each call, so a test ages a box that is already
  // open by assigning to now. The box must not outlive the fixture.
  Mailbox open(BoxLimits limits = {}) {
    return Mailbox(sandbox.root(), limits, [this] { return now; });
  }
};

TEST(BoxId, OnlyTwentyFourUrlSafeBase64CharactersAreABox) {
  EXPECT_TRUE(valid_box_id("abcdefghijklmnopqrstuvwx"));
  EXPECT_TRUE(valid_box_id("0123456789-_ABCDEFGHIJKL"));
  // From the fourth entry on, each text is 24 bytes long, so only its characters can rule it out.
  // The last one has 22 letters and then one accented letter that takes two bytes in UTF-8.
  for (const std::string bad :
       {"", "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuv+/",
        "abcdefghijklmnopqrstuvw=", "abcdefghijklmnopqrstuv\n ", "../../../../../../etc/pa",
        "abcdefghijklmnopqrstuv\xc3\xa9"})
    EXPECT_FALSE(valid_box_id(bad)) << bad;
}

TEST_F(MailboxTest, ABoxUnusedForNinetyDaysGoesWithItsQueueAndAUsedOneStays) {
  auto box = open();
  box.put(A, "snap-a");
  box.send(A, "change-a");
  box.put(B, "snap-b");
  box.send(C, "change-c");

  now = now + std::chrono::hours(24 * 60);
  EXPECT_EQ(box.take(C).size(), 1u);             // C is used again at 60 days
  now = now + std::chrono::hours(24 * 30) + 1s;  // A and B: 90 days and a second unused
  // The count is of boxes, not of the things in them: A held a snapshot and a change but counts
  // once, and B is the second.
  EXPECT_EQ(box.sweep(), 2u);
  EXPECT_EQ(box.get(A), std::nullopt);
  EXPECT_TRUE(box.take(A).empty());
  EXPECT_EQ(box.get(B), std::nullopt);
  // This take also counts as a use. Without it C would be 119 days old at the next sweep instead
  // of 89, and would be removed.
  EXPECT_EQ(box.take(C), std::vector<std::string>{"change-c"});

  // A box used within the last 90 days survives the sweep, and so does everything in it.
  now = now + std::chrono::hours(24 * 89);
  EXPECT_EQ(box.sweep(), 0u);
  EXPECT_EQ(box.take(C), std::vector<std::string>{"change-c"});
}

TEST_F(MailboxTest, AckDropsTheOldestAndNeverMoreThanWait) {
  auto box = open();
  for (const char* change : {"1", "2", "3"}) box.send(A, change);
  EXPECT_EQ(box.ack(A, 0), 3u);
  // ack returns how many changes still wait: three were queued, the two oldest go, and only "3" is
  // left.
  EXPECT_EQ(box.ack(A, 2), 1u);
  box.send(A, "4");
  EXPECT_EQ(box.take(A), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(box.ack(A, 1'000'000), 0u);
  EXPECT_TRUE(box.take(A).empty());
  EXPECT_EQ(box.ack(B, 5), 0u);  // a box never used
}

TEST_F(MailboxTest, EachBoundIsItsOwnRefusalAndLeavesTheBoxAsItWas) {
  // The bounds are inclusive: the 10-byte snapshot, the 4-byte changes and the second change below
  // all fit exactly.
  auto box = open(BoxLimits{.max_snapshot_bytes = 10, .max_change_bytes = 4, .max_changes = 2});
  box.put(A, "0123456789");
  EXPECT_EQ(box.send(A, "abcd"), 1u);
  EXPECT_EQ(box.send(A, "efgh"), 2u);

  // Each call must throw a BoxRefusal carrying this HTTP status; returning normally is a failure.
  struct Case {
    const char* what;
    std::function<void()> call;
    int status;
  };
  const Case cases[] = {
      {"snapshot over its bound", [&] { box.put(A, "0123456789x"); }, 413},
      {"change over its bound", [&] { box.send(B, "abcde"); }, 413},
      {"queue full", [&] { box.send(A, "ijkl"); }, 409},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << " was taken";
    } catch (const BoxRefusal& refusal) {
      EXPECT_EQ(refusal.status(), c.status) << c.what;
    }
  }
  EXPECT_EQ(box.get(A), "0123456789");
  EXPECT_EQ(box.take(A), (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(box.get(B), std::nullopt);
}

}  // namespace
}  // namespace ferrowin::relay
