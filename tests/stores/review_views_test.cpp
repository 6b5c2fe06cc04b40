// Orderings, counts and age-based removal of the review queue.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stores/review_queue.hpp"
#include "tests/stores/fixtures.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::stores {
namespace {

using Json = nlohmann::ordered_json;
using testing::at;
using testing::message;
using testing::peek;

// The path is taken from the sandbox and the queue is opened with the path and clock, so the
// members must stay in this order.
class ReviewViewsTest : public ::testing::Test {
 protected:
  ferrowin::testing::Sandbox sandbox;
  testing::ManualClock clock;
  std::string path = sandbox.path("review.db").string();
  Queue queue = Queue::open(path, clock.clock());

  // Takes the due time as ISO text, with nullopt for an undated item. It returns void because
  // ASSERT_TRUE needs that; a failed assertion leaves only this helper, and the calling test
  // carries on.
  void add(const std::string& source, const std::string& guid, std::optional<std::string> due,
           std::optional<double> score = std::nullopt,
           const std::string& sent = "2024-05-10T09:00:00+00:00") {
    AddOptions options;
    if (due) options.due_at = at(*due);
    options.score = score;
    ASSERT_TRUE(queue.add(message(source, guid, sent), options));
  }

  // Keeps the order of the items, so comparing the result checks both which items came back and
  // how they were sorted.
  static std::vector<std::string> guids(const std::vector<core::ReviewItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.guid);
    return out;
  }
};

TEST_F(ReviewViewsTest, PurgeAgesDatedItemsByDueTimeAndOthersBySendTimeWhateverTheStatus) {
  // With the default age the cutoff is 14 days earlier, 16 May 12:00 UTC. "next-week" stays
  // because its due time counts, not its older send time, and "passed" goes although it was sent
  // only a day ago.
  clock.set("2024-05-30T12:00:00+00:00");
  add("imessage", "next-week", "2024-06-04T10:00:00+00:00", std::nullopt, "2024-05-10T12:00:00+00:00");
  ASSERT_TRUE(queue.decide("imessage", "next-week", core::APPROVED));
  add("imessage", "passed", "2024-05-15T10:00:00+00:00", std::nullopt, "2024-05-29T12:00:00+00:00");
  add("gmail", "old-undated", std::nullopt, std::nullopt, "2024-05-16T11:59:59+00:00");
  // Sent exactly at the cutoff and kept, while the item one second older is removed.
  add("gmail", "edge-undated", std::nullopt, std::nullopt, "2024-05-16T12:00:00+00:00");
  // Due 14 days ago in UTC only once its offset is applied.
  add("canvas", "offset", "2024-05-16T13:30:00+02:00", std::nullopt, "2024-05-01T00:00:00+00:00");
  ASSERT_TRUE(queue.decide("canvas", "offset", core::DISMISSED));

  // The three are "passed", "old-undated" and "offset". The last is due at 13:30 +02:00, which is
  // 11:30 UTC and so before the cutoff, though its local time reads as later than 12:00.
  EXPECT_EQ(queue.purge(), 3);
  EXPECT_EQ(guids(queue.list(core::APPROVED)), std::vector<std::string>{"next-week"});
  EXPECT_EQ(guids(queue.list(core::PENDING)), std::vector<std::string>{"edge-undated"});
  // The inner select sorts the guids first, so the joined text does not follow the order of
  // removal.
  EXPECT_EQ(peek(path, "SELECT group_concat(guid, ',') FROM (SELECT guid FROM purged ORDER BY guid)"),
            "offset,old-undated,passed");
  EXPECT_EQ(peek(path, "SELECT DISTINCT purged_at FROM purged"), "2024-05-30T12:00:00+00:00");

  EXPECT_EQ(queue.purge(), 0);
  // The given time replaces the clock's: on 30 June, with an age of 1, both the item due 4 June
  // and the undated one from 16 May are past the cutoff.
  EXPECT_EQ(queue.purge(at("2024-06-30T00:00:00+00:00"), 1), 2);
}

TEST_F(ReviewViewsTest, ListFiltersByKindAndToleratesUnknownKinds) {
  add("imessage", "chat", std::nullopt);
  add("gmail", "mail", std::nullopt);
  add("canvas", "school", std::nullopt);
  add("gmail", "decided", std::nullopt);
  ASSERT_TRUE(queue.decide("gmail", "decided", core::APPROVED));
  EXPECT_EQ(guids(queue.list(core::PENDING, "mail")), std::vector<std::string>{"mail"});
  EXPECT_EQ(guids(queue.list(core::APPROVED, "mail")), std::vector<std::string>{"decided"});
  EXPECT_EQ(guids(queue.list(core::PENDING, "school")), std::vector<std::string>{"school"});
  // An empty, misspelt or wrongly capitalised kind applies no filter, so all three pending items
  // come back. The approved one is still left out by its status.
  for (const char* kind : {"", "mial", "Mail"}) EXPECT_EQ(queue.list(core::PENDING, kind).size(), 3u) << kind;
}

TEST_F(ReviewViewsTest, ListOrdersByUtcDateThenScoreThenDueTextThenNewestSent) {
  // Each line: guid, due, score, sent. Expected order is the order of this table.
  struct Row {
    const char* guid;
    std::optional<std::string> due;
    std::optional<double> score;
    const char* sent;
  };
  // On 2 May the missing score ranks below 0.9 and above 0.4, so null is not treated as zero. The
  // two items due at 10:00 on 3 May tie on score and due text, so the one sent later comes first.
  // Undated items follow all dated ones.
  const std::vector<Row> expected{
      {"may1-late-local", "2024-05-01T20:00:00-02:00", 0.1, "2024-04-01T00:00:00+00:00"},  // 22:00 UTC May 1
      {"may2-high", "2024-05-02T18:00:00+00:00", 0.9, "2024-04-01T00:00:00+00:00"},
      {"may2-null", "2024-05-02T09:00:00+00:00", std::nullopt, "2024-04-01T00:00:00+00:00"},
      {"may2-low", "2024-05-01T23:30:00-05:00", 0.4, "2024-04-01T00:00:00+00:00"},  // 04:30 UTC May 2
      {"may3-a-newer", "2024-05-03T10:00:00+00:00", 0.5, "2024-04-02T00:00:00+00:00"},
      {"may3-a-older", "2024-05-03T10:00:00+00:00", 0.5, "2024-04-01T00:00:00+00:00"},
      {"may3-b", "2024-05-03T11:00:00+00:00", std::nullopt, "2024-04-03T00:00:00+00:00"},
      {"undated-high", std::nullopt, 0.9, "2024-04-01T00:00:00+00:00"},
      {"undated-newer", std::nullopt, std::nullopt, "2024-04-05T00:00:00+00:00"},
      {"undated-older", std::nullopt, std::nullopt, "2024-04-04T00:00:00+00:00"},
  };
  // Rows go in back to front, so a list that merely kept insertion order would fail.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it)
    add("imessage", it->guid, it->due, it->score, it->sent);
  std::vector<std::string> want;
  for (const auto& row : expected) want.push_back(row.guid);
  EXPECT_EQ(guids(queue.list()), want);
}

TEST_F(ReviewViewsTest, CountsCoverEveryStatusKindAndSchoolTask) {
  // An empty queue still reports every fixed member as zero, so a reader can rely on them being
  // there.
  EXPECT_EQ(queue.counts().dump(),
            R"({"pending":0,"approved":0,"dismissed":0,"pending_chat":0,"pending_mail":0,"pending_school":0,)"
            R"("school_open":0,"school_done":0})");
  add("imessage", "c1", std::nullopt);
  add("whatsapp", "c2", std::nullopt);
  add("gmail", "m1", std::nullopt);
  add("canvas", "s1", std::nullopt);
  add("canvas", "s2", std::nullopt);
  add("canvas", "s3", std::nullopt);
  ASSERT_TRUE(queue.decide("canvas", "s2", core::APPROVED));
  ASSERT_TRUE(queue.decide("canvas", "s3", core::APPROVED));
  queue.mark_scheduled("canvas", "s3", "tasks", Json{{"id", "t"}, {"done", true}});
  add("gmail", "m2", std::nullopt);
  ASSERT_TRUE(queue.decide("gmail", "m2", core::DISMISSED));
  add("imessage", "odd", std::nullopt);
  {
    // A status written by some other version of the program is still counted.
    auto db = util::Db::open(path);
    // The edit goes around decide, which refuses a status it does not know.
    db.exec("UPDATE review SET status = 'snoozed' WHERE guid = 'odd'");
  }
  // Pending are c1, c2, m1 and s1. Of the approved school items, s2 has no finished task and
  // counts as open, while s3 counts as done. The snoozed chat gets its own member after the fixed
  // statuses and is not part of pending_chat.
  EXPECT_EQ(queue.counts().dump(),
            R"({"pending":4,"approved":2,"dismissed":1,"snoozed":1,"pending_chat":2,"pending_mail":1,)"
            R"("pending_school":1,"school_open":1,"school_done":1})");
}

TEST_F(ReviewViewsTest, LiveCountsDropPendingItemsWhoseDueTimeHasPassed) {
  add("imessage", "yesterday", "2024-05-09T12:00:00+00:00");
  add("imessage", "tomorrow", "2024-05-11T12:00:00+00:00");
  add("imessage", "undated", std::nullopt);
  add("gmail", "at-since", "2024-05-10T14:00:00+02:00");  // exactly `since`
  add("canvas", "earlier", "2024-05-10T11:59:59+00:00");
  add("canvas", "approved", "2024-05-12T00:00:00+00:00");
  ASSERT_TRUE(queue.decide("canvas", "approved", core::APPROVED));
  // "yesterday" and "earlier" drop out, the latter by one second, which leaves no pending school
  // item. An item due exactly at the given time stays, as does the undated one, so three are
  // pending.
  EXPECT_EQ(queue.live_counts(at("2024-05-10T12:00:00+00:00")).dump(),
            R"({"pending":3,"approved":1,"dismissed":0,"pending_chat":2,"pending_mail":1,"pending_school":0,)"
            R"("school_open":1,"school_done":0})");
}

// The list reaches back twelve hours from the clock, to 00:00 on 10 May; an item due exactly then
// is kept and one due a second earlier is not. Items are sorted by due instant, then by higher
// certainty, so the three due at the same moment come out as 0.7, zero read as 0.5, then 0.4.
TEST_F(ReviewViewsTest, UpcomingListsSoonestPendingDatedItemsNotYetDone) {
  clock.set("2024-05-10T12:00:00+00:00");
  struct Row {
    const char* guid;
    std::optional<std::string> due;
    std::optional<double> certainty;
  };
  const Row rows[] = {
      {"too-old", "2024-05-09T23:59:59+00:00", 0.9},
      {"twelve-hours-ago", "2024-05-10T00:00:00+00:00", std::nullopt},
      {"later", "2024-05-12T00:00:00+00:00", 0.9},
      {"soon-zero", "2024-05-11T00:00:00+00:00", 0.0},  // zero counts as 0.5
      {"soon-sure", "2024-05-11T02:00:00+02:00", 0.7},  // the same instant as soon-zero
      {"soon-unsure", "2024-05-11T00:00:00+00:00", 0.4},
      {"undated", std::nullopt, 0.9},
      {"done", "2024-05-10T18:00:00+00:00", 0.9},
      {"approved", "2024-05-10T18:00:00+00:00", 0.9},
  };
  for (const auto& row : rows) {
    AddOptions options;
    if (row.due) options.due_at = at(*row.due);
    options.certainty = row.certainty;
    ASSERT_TRUE(queue.add(message("canvas", row.guid), options));
  }
  // This item is still pending; only the done flag in its task record keeps it out. It and
  // "approved" would otherwise come second, ahead of the soon ones.
  queue.mark_scheduled("canvas", "done", "tasks", Json{{"id", "t"}, {"done", true}});
  ASSERT_TRUE(queue.decide("canvas", "approved", core::APPROVED));
  EXPECT_EQ(guids(queue.upcoming()),
            (std::vector<std::string>{"twelve-hours-ago", "soon-sure", "soon-zero", "soon-unsure", "later"}));
  // The limit applies after sorting, so it keeps the soonest items.
  EXPECT_EQ(guids(queue.upcoming(2)), (std::vector<std::string>{"twelve-hours-ago", "soon-sure"}));
}

}  // namespace
}  // namespace ferrowin::stores
