// Opening store files: upgrading an old review.db, refusing files that are not databases, and many
// writers (threads and processes) on one file at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "stores/review_queue.hpp"
#include "stores/state_store.hpp"
#include "tests/stores/fixtures.hpp"
#include "tests/support/race.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::stores {
namespace {

using Json = nlohmann::ordered_json;
using testing::message;
using testing::peek;

// Both stores hold the user's messages: what they create is readable by the user alone.
TEST(StoreFiles, NewFilesAndFoldersAreOwnerOnly) {
  ferrowin::testing::Sandbox sandbox;
  ::umask(022);
  // The umask of 022 set above would leave plainly created files at 0644 and folders at 0755, so
  // the 0600 and 0700 expected below show up only if the stores ask for tighter modes themselves.
  Queue queue = Queue::open(sandbox.path("app/data/review.db"));  // kept open: its log file exists
  Store::open(sandbox.path("app/data/state.db"));
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask keeps the permission bits and drops the file type. If stat fails, the zeroed struct
    // gives 0, which matches none of the expected modes.
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(sandbox.path("app")), 0700u);
  EXPECT_EQ(mode(sandbox.path("app/data")), 0700u);
  EXPECT_EQ(mode(sandbox.path("app/data/review.db")), 0600u);
  EXPECT_EQ(mode(sandbox.path("app/data/state.db")), 0600u);
  EXPECT_EQ(mode(sandbox.path("app/data/review.db-wal")), 0600u);
}

// A ten-column table is written by hand, upgraded by opening it as a queue, then checked twice:
// its schema through a separate read-only connection, its rows through the queue itself.
TEST(ReviewMigration, FirstVersionFileGainsTheFifteenColumnsAndKeepsItsRows) {
  ferrowin::testing::Sandbox sandbox;
  std::string path = sandbox.path("review.db").string();
  {
    // The enclosing block ends this connection before the queue first opens the file.
    auto db = util::Db::open(path);
    // The two rows differ on purpose: the first relies on the default status and has no decision
    // time, while the second leaves sender, thread, due_at and matched to their defaults and is
    // already decided.
    db.exec(R"sql(
      CREATE TABLE review (source TEXT NOT NULL, guid TEXT NOT NULL, body TEXT NOT NULL, sender TEXT,
        thread TEXT, sent_at TEXT NOT NULL, due_at TEXT, matched TEXT NOT NULL DEFAULT '[]',
        status TEXT NOT NULL DEFAULT 'pending', decided_at TEXT, PRIMARY KEY (source, guid));
      INSERT INTO review (source, guid, body, sender, thread, sent_at, due_at, matched)
        VALUES ('imessage', 'old-1', 'lunch friday?', 'Sam', 'Sam', '2024-05-01T10:00:00+00:00', '2024-05-03T12:00:00', '["plan"]');
      INSERT INTO review (source, guid, body, sent_at, status, decided_at)
        VALUES ('gmail', 'old-2', 'pay the invoice', '2024-05-02T08:00:00+00:00', 'approved', '2024-05-02T09:00:00+00:00');
    )sql");
  }
  Queue::open(path);
  Queue queue = Queue::open(path);  // a second open finds nothing left to add

  auto db = util::Db::open(path, util::Db::Mode::ReadOnly);
  // Order counts in this comparison: the ten old columns stay in front and the fifteen new ones
  // follow.
  std::vector<std::string> want{"source",     "guid",      "body",       "sender",     "thread",
                                "sent_at",    "due_at",    "matched",    "status",     "decided_at",
                                "thread_raw", "intents",   "plan_score", "time_known", "score",
                                "why",        "summary",   "is_group",   "date_kind",  "all_day",
                                "end_at",     "certainty", "title",      "scheduled",  "link"};
  EXPECT_EQ(db.columns("review"), want);
  EXPECT_TRUE(db.has_table("purged"));
  EXPECT_EQ(peek(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'review_status'"),
            "review_status");

  // The JSON order is not the column order: thread_raw comes sixth here but eleventh in the
  // upgraded table, so values read by the wrong position would show up as a mismatch.
  EXPECT_EQ(
      to_json(queue.get("imessage", "old-1").value()).dump(),
      R"({"source":"imessage","guid":"old-1","body":"lunch friday?","sender":"Sam","thread":"Sam",)"
      R"("thread_raw":null,"sent_at":"2024-05-01T10:00:00+00:00","due_at":"2024-05-03T12:00:00",)"
      R"("matched":["plan"],"intents":[],"plan_score":0.0,"time_known":0,"score":null,"why":"","summary":"",)"
      R"("is_group":0,"date_kind":"","all_day":0,"end_at":null,"certainty":null,"title":"","scheduled":{},)"
      R"("link":"","status":"pending","decided_at":null})");
  EXPECT_EQ(queue.list(core::APPROVED).at(0).decided_at, "2024-05-02T09:00:00+00:00");

  // Old rows take part in everything, and new rows land in the reordered columns correctly.
  queue.mark_scheduled("gmail", "old-2", "calendar", Json{{"how", "google"}, {"id", "ev"}});
  EXPECT_EQ(queue.scheduled_on_google().size(), 1u);
  // A fatal assertion, because the value() call on the next line would throw if the row had not
  // been added.
  ASSERT_TRUE(queue.add(message("imessage", "new"), {.why = "fresh", .title = "Lunch"}));
  auto fresh = queue.get("imessage", "new").value();
  EXPECT_EQ(fresh.why, "fresh");
  EXPECT_EQ(fresh.title, "Lunch");
  EXPECT_EQ(fresh.status, core::PENDING);
  // Stored text without an offset is UTC, whatever the machine's zone.
  ferrowin::testing::ScopedEnv zone("TZ", "America/New_York");
  // old-1 was sent on May 1 but is due on May 3 at 12:00:00, so fourteen days after its due time
  // is exactly this moment, and it must still be kept. Read as New York time, the due time would
  // fall four hours later and the purge one second on would remove nothing.
  EXPECT_EQ(queue.purge(testing::at("2024-05-17T12:00:00+00:00")), 1);  // old-2, sent May 2
  EXPECT_TRUE(queue.get("imessage", "old-1").has_value());
  EXPECT_EQ(queue.purge(testing::at("2024-05-17T12:00:01+00:00")), 1);
  EXPECT_FALSE(queue.get("imessage", "old-1").has_value());
}

TEST(StoreFiles, AFileThatIsNotADatabaseIsRefusedByNameAndLeftAlone) {
  ferrowin::testing::Sandbox sandbox;
  const std::string garbage = std::string(5000, '\x7f') + "not a database, just bytes";
  using Opener = void (*)(const std::string&);
  // Lambdas without captures convert to plain function pointers, which lets both stores share one
  // table and one loop body.
  const std::pair<const char*, Opener> stores[] = {
      {"state.db", [](const std::string& p) { Store::open(p); }},
      {"review.db", [](const std::string& p) { Queue::open(p); }},
  };
  for (const auto& [name, open] : stores) {
    // The second content is the start of SQLite's own file signature, cut off before its closing
    // zero byte, so a file that merely begins correctly is covered too.
    for (const auto& contents : {garbage, std::string("SQLite format 3")}) {
      auto path = sandbox.write(name, contents).string();
      try {
        open(path);
        ADD_FAILURE() << name << " opened";
      } catch (const util::SqliteError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
      // Comparing the whole content shows that the failed open wrote nothing, not even a header.
      EXPECT_EQ(sandbox.read(name), contents) << name;
    }
  }
}

// Each writer adds its own items, decides every other one and keeps rewriting its own destination
// record on one shared item (a read-modify-write racing the other writers); afterwards nothing may be
// missing.
void write_items(const std::string& path, const std::string& writer, int count) {
  // Each writer has a queue of its own, so writers meet at the file and not inside a shared
  // object.
  Queue queue = Queue::open(path);
  for (int i = 0; i < count; ++i) {
    std::string guid = writer + "-" + std::to_string(i);
    // Failures are thrown, not asserted, so that whoever runs the writer can carry them back to
    // the main test.
    if (!queue.add(message("imessage", guid))) throw std::runtime_error("add refused " + guid);
    if (i % 2 == 0 && !queue.decide("imessage", guid, core::APPROVED))
      throw std::runtime_error("decide missed " + guid);
    // The same key is overwritten on each round, so the value left at the end is count - 1.
    queue.mark_scheduled("imessage", "shared", writer, Json{{"n", i}});
  }
}

// Each writer approves its even-numbered items, so the halves are exact only for an even count.
// Four writers with 40 items make 160: 80 approved and 81 pending, the extra one being the shared
// item that no writer decides.
void expect_all_written(const std::string& path, const std::vector<std::string>& writers, int count) {
  Queue queue = Queue::open(path);
  auto counts = queue.counts();
  auto total = static_cast<int>(writers.size()) * count;
  EXPECT_EQ(counts["approved"], total / 2);
  EXPECT_EQ(counts["pending"], total / 2 + 1);
  auto scheduled = queue.get("imessage", "shared").value().scheduled;
  // A writer whose record was lost yields null here, which differs from count - 1 and is reported
  // under that writer's name.
  for (const auto& writer : writers) EXPECT_EQ(scheduled.value(writer, Json())["n"], count - 1) << writer;
}

TEST(StoreConcurrency, ThreadsWithTheirOwnQueuesLoseNothing) {
  ferrowin::testing::Sandbox sandbox;
  std::string path = sandbox.path("fresh/review.db").string();
  constexpr int THREADS = 4;
  constexpr int COUNT = 40;
  // The extra place is for the main thread, so no writer starts before all of them have been
  // created.
  std::latch start(THREADS + 1);
  std::vector<std::string> writers;
  // Sized in advance so that each thread writes only its own slot and needs no lock; the slots are
  // read after the joins.
  std::vector<std::string> errors(THREADS);
  std::vector<std::thread> threads;
  // Filled before the first thread starts, since the threads read this vector by reference and a
  // later push_back could move its elements.
  for (int t = 0; t < THREADS; ++t) writers.push_back("thread" + std::to_string(t));
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // every thread opens the brand-new file at the same moment
      try {
        Queue::open(path).add(message("imessage", "shared"));  // only the first of these creates it
        write_items(path, writers[static_cast<std::size_t>(t)], COUNT);
        Store::open(sandbox.path("fresh/state.db"))
            .mark_seen("imessage", std::vector<std::string>{writers[static_cast<std::size_t>(t)]});
      } catch (const std::exception& e) {
        // An exception leaving a thread's function would terminate the whole test program.
        errors[static_cast<std::size_t>(t)] = e.what();
      }
    });
  }
  start.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  expect_all_written(path, writers, COUNT);
  EXPECT_TRUE(Store::open(sandbox.path("fresh/state.db")).unseen("imessage", writers).empty());
}

TEST(StoreConcurrency, TwoProcessesWritingAtOnceLoseNothing) {
  ferrowin::testing::Sandbox sandbox;
  std::string path = sandbox.path("review.db").string();
  constexpr int COUNT = 60;
  // The shared item must exist before the race, as both writers record their progress on it.
  Queue::open(path).add(message("imessage", "shared"));
  auto race = ferrowin::testing::race_with_child(
      [&](std::string_view who) { write_items(path, std::string(who), COUNT); });
  EXPECT_EQ(race.parent_error, "");
  EXPECT_EQ(race.child_status, 0);
  // These names must equal the ones the race passes as `who`, because they are the keys under
  // which the records were stored.
  expect_all_written(path, {"parent", "child"}, COUNT);
}

}  // namespace
}  // namespace ferrowin::stores
