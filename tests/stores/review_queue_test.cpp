/*
 * Drives the review queue through its public calls against a database file in a sandbox, with time
 * supplied by a clock the test sets by hand. The tests add signals built by the message helper,
 * change them with calls such as decide, mark_scheduled, mark_done and follow_event, and read the
 * rows back with get. Where a test needs to act or look from outside the queue, it opens a second
 * connection to the same path. Several expectations compare dumped JSON text, so member order and
 * number formatting are checked along with the values.
 */
#include "stores/review_queue.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/stores/fixtures.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::stores {
namespace {

using Json = nlohmann::ordered_json;
using testing::at;
using testing::message;

// Members are built in the order written and destroyed in reverse, so the sandbox has to come
// before the path, and the path and clock before the queue. GoogleTest builds a new fixture for
// each test, so rows and clock changes do not carry over.
class ReviewQueueTest : public ::testing::Test {
 protected:
  ferrowin::testing::Sandbox sandbox;
  testing::ManualClock clock;
  std::string path = sandbox.path("data/review.db").string();
  // The function handed over shares the clock's instant by pointer, so a later clock.set changes
  // the time this open queue sees.
  Queue queue = Queue::open(path, clock.clock());

  // Throws when the key has no row, which fails the test at once instead of comparing against an
  // empty item. To check that a row is absent, call queue.get directly.
  core::ReviewItem item(const std::string& source, const std::string& guid) {
    return queue.get(source, guid).value();
  }
};

TEST_F(ReviewQueueTest, AddStoresEveryFieldAndReadsBackAsTypedJson) {
  auto signal = message("gmail", "gm:me@x.org:1", "2024-05-10T09:00:00.500000+00:00");
  signal.thread_name = "Field trip";
  signal.is_group = true;
  signal.matched = {"deadline", "ask"};
  signal.summary = "Sign the form";
  // Designated initialisers must follow the order in which the options are declared, so a new one
  // has to be slotted in at its place. all_day is left out here and is expected to read back as 0.
  ASSERT_TRUE(queue.add(signal, {.due_at = at("2024-05-17T17:00:00-04:00"),
                                 .intent_keys = {"deadline", "ask"},
                                 .plan_score = 0.25,
                                 .score = 0.875,
                                 .time_known = true,
                                 .why = "asks you to sign by Friday",
                                 .date_kind = "weekday",
                                 .end_at = at("2024-05-17T18:00:00-04:00"),
                                 .certainty = 0.75,
                                 .title = "Sign form",
                                 .link = "https://school.example/a/1"}));
  // The thread name goes to thread and the thread id to thread_raw. Flags come out as 1 or 0, and
  // the due and end times keep their -04:00 offset instead of being turned into UTC.
  EXPECT_EQ(to_json(item("gmail", "gm:me@x.org:1")).dump(),
            R"({"source":"gmail","guid":"gm:me@x.org:1","body":"can you send the form by friday?",)"
            R"("sender":"+15550001","thread":"Field trip","thread_raw":"chat42",)"
            R"("sent_at":"2024-05-10T09:00:00.500000+00:00","due_at":"2024-05-17T17:00:00-04:00",)"
            R"("matched":["deadline","ask"],"intents":["deadline","ask"],"plan_score":0.25,"time_known":1,)"
            R"("score":0.875,"why":"asks you to sign by Friday","summary":"Sign the form","is_group":1,)"
            R"("date_kind":"weekday","all_day":0,"end_at":"2024-05-17T18:00:00-04:00","certainty":0.75,)"
            R"("title":"Sign form","scheduled":{},"link":"https://school.example/a/1","status":"pending",)"
            R"("decided_at":null})");

  // The bare case shows what each unset field becomes: sender, thread, due_at, score and certainty
  // are null, while why, title and link are empty strings and plan_score is 0.0. With no thread
  // name or id, both thread members are null.
  auto outbound = message("imessage", "plain");
  outbound.sender.reset();
  outbound.thread_id.reset();
  ASSERT_TRUE(queue.add(outbound));
  EXPECT_EQ(
      to_json(item("imessage", "plain")).dump(),
      R"({"source":"imessage","guid":"plain","body":"can you send the form by friday?","sender":null,)"
      R"("thread":null,"thread_raw":null,"sent_at":"2024-05-10T09:00:00+00:00","due_at":null,)"
      R"("matched":[],"intents":[],"plan_score":0.0,"time_known":0,"score":null,"why":"","summary":"",)"
      R"("is_group":0,"date_kind":"","all_day":0,"end_at":null,"certainty":null,"title":"","scheduled":{},)"
      R"("link":"","status":"pending","decided_at":null})");
  EXPECT_FALSE(queue.get("imessage", "missing").has_value());

  // The direct writer used for long lists says exactly the same, plus any extra members.
  for (const auto& key : {std::pair{"gmail", "gm:me@x.org:1"}, std::pair{"imessage", "plain"}}) {
    // This is a copy of the row, so the edits below reach only the two writers being compared and
    // not the database.
    auto stored = item(key.first, key.second);
    stored.scheduled = {{"calendar", {{"id", "e1"}, {"title", "Sign \"form\""}}}};
    stored.body += "\n\xff 🎉";
    std::string text;
    // The extra text brings its own leading comma and has to land just before the closing brace,
    // which is where the ordered JSON puts the newly added "who".
    append_json(text, stored, R"(,"who":"Ann")");
    auto expected = to_json(stored);
    expected["who"] = "Ann";
    // The lone \xff byte is not valid UTF-8, and a plain dump would throw on it. The replace
    // handler writes U+FFFD instead, and append_json must give the same result.
    EXPECT_EQ(text, expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

// Text that does not parse gives an empty list or an empty object, never an error. In a list that
// does parse, entries that are not strings are skipped, so ["a", 1, null, "b"] reads as a and b. A
// scheduled value that is valid JSON but not an object, such as [1] or null, also reads as {}.
TEST_F(ReviewQueueTest, StoredJsonColumnsReadLeniently) {
  ASSERT_TRUE(queue.add(message("imessage", "a")));
  struct Case {
    const char* stored_list;
    std::vector<std::string> list;
    const char* stored_scheduled;
    const char* scheduled;
  };
  const Case cases[] = {
      {R"(["plan", "ask"])", {"plan", "ask"}, R"({"tasks": {"done": true}})", R"({"tasks":{"done":true}})"},
      {R"(["say \"hi\"","caf\u00e9"])", {"say \"hi\"", "caf\u00e9"}, "", "{}"},
      {R"([ "a" , 1, null, "b" ])", {"a", "b"}, "[1]", "{}"},
      {R"(["a",])", {}, "{broken", "{}"},
      {"not json", {}, "null", "{}"},
      {"", {}, "{}", "{}"},
  };
  auto db = util::Db::open(path);
  for (const auto& c : cases) {
    // There is no WHERE clause because the table holds a single row. Both list columns get the
    // same text, so one expected list serves for both.
    auto update = db.prepare("UPDATE review SET matched = ?, intents = ?, scheduled = ?");
    update.bind_all(c.stored_list, c.stored_list, c.stored_scheduled);
    update.run();
    auto read = item("imessage", "a");
    EXPECT_EQ(read.matched, c.list) << c.stored_list;
    EXPECT_EQ(read.intents, c.list) << c.stored_list;
    EXPECT_EQ(read.scheduled.dump(), c.scheduled) << c.stored_scheduled;
  }
}

// A key is the source together with the guid. A second add returns false and leaves the first
// body, the reason, the missing due time and the dismissed status as they were.
TEST_F(ReviewQueueTest, ReAddingAnExistingOrPurgedKeyChangesNothing) {
  ASSERT_TRUE(queue.add(message("imessage", "a"), {.why = "first"}));
  ASSERT_TRUE(queue.decide("imessage", "a", core::DISMISSED));
  auto before = item("imessage", "a");
  auto again = message("imessage", "a");
  again.body = "a different body";
  EXPECT_FALSE(queue.add(again, {.due_at = at("2024-06-01T00:00:00+00:00"), .why = "second"}));
  EXPECT_EQ(item("imessage", "a"), before);

  // The clock stands at 10 May, so this undated message from January is old enough to go, while
  // "a", sent the same day, stays. That is why purge returns 1.
  ASSERT_TRUE(queue.add(message("imessage", "old", "2024-01-01T00:00:00+00:00")));
  ASSERT_EQ(queue.purge(), 1);
  // The recent send time makes no difference: a purged key is remembered, so the message cannot
  // come back as new.
  EXPECT_FALSE(queue.add(message("imessage", "old", "2024-05-10T00:00:00+00:00")));
  EXPECT_FALSE(queue.get("imessage", "old").has_value());
}

TEST_F(ReviewQueueTest, DecideSetsStatusAndUtcTimeOrRefusesUnknownStatus) {
  ASSERT_TRUE(queue.add(message("imessage", "a")));
  // 14:00 at +02:00 is 12:00 UTC, the form decided_at is expected in. The loop ends on PENDING, so
  // the check after it also shows that going back to pending does not leave decided_at null.
  clock.set("2024-05-10T14:00:00+02:00");
  for (auto status : {core::APPROVED, core::DISMISSED, core::PENDING}) {
    EXPECT_TRUE(queue.decide("imessage", "a", status));
    EXPECT_EQ(item("imessage", "a").status, status);
  }
  EXPECT_EQ(item("imessage", "a").decided_at, "2024-05-10T12:00:00+00:00");
  EXPECT_FALSE(queue.decide("imessage", "nope", core::APPROVED));
  // Written as try and catch because the message text is checked too. Status names are
  // case-sensitive, and the refused call must leave the row at its last status.
  try {
    queue.decide("imessage", "a", "Approved");
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown status 'Approved'");
  }
  EXPECT_EQ(item("imessage", "a").status, core::PENDING);
}

TEST_F(ReviewQueueTest, ScheduledRecordsAreStampedReplacedAndClearedPerDestination) {
  ASSERT_TRUE(queue.add(message("canvas", "c1")));
  queue.mark_scheduled("canvas", "c1", "calendar", Json{{"how", "ics"}, {"id", "e1"}});
  clock.set("2024-05-11T08:00:00-07:00");
  queue.mark_scheduled("canvas", "c1", "tasks", Json{{"how", "tasks"}, {"id", "t1"}});
  // This replaces the whole calendar record from the first call, including its stamp, but the
  // record keeps its place ahead of tasks. The stamp is added last as "at", in UTC: 08:00 at
  // -07:00 becomes 15:00.
  queue.mark_scheduled("canvas", "c1", "calendar",
                       Json{{"how", "google"}, {"id", "e2"}, {"calendar", "primary"}});
  EXPECT_EQ(item("canvas", "c1").scheduled.dump(),
            R"({"calendar":{"how":"google","id":"e2","calendar":"primary","at":"2024-05-11T15:00:00+00:00"},)"
            R"("tasks":{"how":"tasks","id":"t1","at":"2024-05-11T15:00:00+00:00"}})");

  queue.clear_scheduled("canvas", "c1", "calendar");
  // Clearing a destination that has no record is allowed and leaves the others alone.
  queue.clear_scheduled("canvas", "c1", "nowhere");
  EXPECT_EQ(item("canvas", "c1").scheduled.dump(),
            R"({"tasks":{"how":"tasks","id":"t1","at":"2024-05-11T15:00:00+00:00"}})");

  queue.mark_scheduled("canvas", "missing", "calendar", Json{{"id", "x"}});  // no row: nothing happens
  EXPECT_FALSE(queue.get("canvas", "missing").has_value());
  // A record has to be a JSON object, since the stamp is stored as one of its members.
  EXPECT_THROW(queue.mark_scheduled("canvas", "c1", "calendar", Json::array()), std::invalid_argument);
}

TEST_F(ReviewQueueTest, MarkDoneNeedsATaskRecordAndDrivesTheSchoolTaskCounts) {
  for (const char* guid : {"c1", "c2", "c3"}) {
    ASSERT_TRUE(queue.add(message("canvas", guid)));
    ASSERT_TRUE(queue.decide("canvas", guid, core::APPROVED));
  }
  ASSERT_TRUE(queue.add(message("canvas", "pending-one")));
  // c1 is approved but was never sent to tasks, so mark_done has no record to change: it returns
  // false and the row stays identical.
  auto before = item("canvas", "c1");
  EXPECT_FALSE(queue.mark_done("canvas", "c1"));
  EXPECT_EQ(item("canvas", "c1"), before);
  EXPECT_FALSE(queue.mark_done("canvas", "missing"));

  queue.mark_scheduled("canvas", "c2", "tasks", Json{{"id", "t2"}, {"list", "L"}});
  queue.mark_scheduled("canvas", "c3", "tasks", Json{{"id", "t3"}});
  clock.set("2024-05-12T00:00:00+00:00");
  EXPECT_TRUE(queue.mark_done("canvas", "c2"));
  // Marking done adds the flag at the end and also renews the stamp, from 10 May to the clock's 12
  // May.
  EXPECT_EQ(item("canvas", "c2").scheduled["tasks"].dump(),
            R"({"id":"t2","list":"L","at":"2024-05-12T00:00:00+00:00","done":true})");
  EXPECT_EQ(queue.finished_tasks(), 1);
  EXPECT_EQ(queue.open_tasks(), 2);  // c1 has no task record, c3's is not done; pending items do not count
  // The argument limits the count to the given sources, and all rows here come from canvas.
  EXPECT_EQ(queue.open_tasks({core::GMAIL}), 0);

  // Passing false takes the mark back, so c2 moves from finished to open and the open count
  // becomes c1, c2 and c3.
  EXPECT_TRUE(queue.mark_done("canvas", "c2", false));
  EXPECT_EQ(queue.finished_tasks(), 0);
  EXPECT_EQ(queue.open_tasks(), 3);
}

// The return value tells whether the row was written. It is false both for an unchanged event and
// for a key that has no row.
TEST_F(ReviewQueueTest, FollowEventWritesOnlyWhenTheEventDiffers) {
  ASSERT_TRUE(
      queue.add(message("imessage", "a"), {.due_at = at("2024-05-17T15:00:00+00:00"), .time_known = true}));
  auto due = at("2024-05-18T00:00:00+00:00");
  // The item started with a known time; following an all-day event sets all_day and drops
  // time_known.
  EXPECT_TRUE(queue.follow_event("imessage", "a", "Dinner", due, std::nullopt, true));
  auto followed = item("imessage", "a");
  EXPECT_EQ(followed.title, "Dinner");
  EXPECT_EQ(followed.due_at, "2024-05-18T00:00:00+00:00");
  EXPECT_EQ(followed.end_at, std::nullopt);
  EXPECT_TRUE(followed.all_day);
  EXPECT_FALSE(followed.time_known);

  // A commit by the queue would move the file's data version as seen from another connection.
  auto watcher = util::Db::open(path, util::Db::Mode::ReadOnly);
  // SQLite changes this value only for commits made by other connections, and values can be
  // compared only within one connection. The watcher must therefore stay separate from the queue
  // and stay open across both readings.
  auto version = [&watcher] {
    auto stmt = watcher.prepare("PRAGMA data_version");
    stmt.step();
    return stmt.int64(0);
  };
  auto before = version();
  EXPECT_FALSE(queue.follow_event("imessage", "a", "Dinner", due, std::nullopt, true));
  EXPECT_EQ(version(), before);

  // This is the same instant written at +01:00, yet it counts as a change, so the offset is part
  // of the comparison.
  EXPECT_TRUE(queue.follow_event("imessage", "a", "Dinner", due.with_offset(3600), std::nullopt, true));
  EXPECT_EQ(item("imessage", "a").due_at, "2024-05-18T01:00:00+01:00");
  EXPECT_TRUE(queue.follow_event("imessage", "a", "Dinner", due, due + std::chrono::hours(2), false));
  EXPECT_EQ(item("imessage", "a").end_at, "2024-05-18T02:00:00+00:00");
  EXPECT_TRUE(item("imessage", "a").time_known);
  EXPECT_FALSE(queue.follow_event("imessage", "missing", "x", due, std::nullopt, false));
}

// The match is on the exact text: a trailing slash makes a different link and % is not a wildcard.
// An empty link is never known, even though m1 has one stored.
TEST_F(ReviewQueueTest, KnowsOnlyStoredLinksExactly) {
  ASSERT_TRUE(queue.add(message("canvas", "c1"), {.link = "https://school.example/a/1"}));
  ASSERT_TRUE(queue.add(message("imessage", "m1")));  // empty link stored
  EXPECT_TRUE(queue.knows_link("https://school.example/a/1"));
  EXPECT_FALSE(queue.knows_link("https://school.example/a/1/"));
  EXPECT_FALSE(queue.knows_link("https://school.example/a/%"));
  EXPECT_FALSE(queue.knows_link(""));
}

// Each rejected row misses one condition: an empty id, a "how" other than google, or a record
// under tasks instead of calendar. The ics row also carries the word google in its note, so
// searching the stored text for that word would wrongly list it.
TEST_F(ReviewQueueTest, ScheduledOnGoogleNeedsAGoogleCalendarRecordWithAnId) {
  struct Case {
    const char* guid;
    const char* where;
    Json record;
    bool listed;
  };
  const Case cases[] = {
      {"google", "calendar", Json{{"how", "google"}, {"id", "ev1"}, {"account", "me@x.org"}}, true},
      {"no-id", "calendar", Json{{"how", "google"}, {"id", ""}}, false},
      {"ics", "calendar", Json{{"how", "ics"}, {"id", "ev2"}, {"note", "google"}}, false},
      {"tasks-only", "tasks", Json{{"how", "google"}, {"id", "t1"}}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(queue.add(message("imessage", c.guid)));
    queue.mark_scheduled("imessage", c.guid, c.where, c.record);
  }
  ASSERT_TRUE(queue.add(message("imessage", "unscheduled")));
  std::vector<std::string> listed;
  for (const auto& found : queue.scheduled_on_google()) listed.push_back(found.guid);
  EXPECT_EQ(listed, std::vector<std::string>{"google"});
}

}  // namespace
}  // namespace ferrowin::stores
