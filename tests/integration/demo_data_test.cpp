// The demo a new user starts with: the generator's messages name the days they mean from whatever
// moment they are anchored on, and the real app, run on a generated folder, fills its queue with
// dated items from Messages and WhatsApp, shows names rather than numbers, and writes nothing outside
// that folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "judgement/dates.hpp"
#include "sources/contacts/contacts.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "tools/demo/phrasing.hpp"
#include "tools/demo/script.hpp"
#include "util/process.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::Sandbox;
using util::Instant;

// Read both ways round a half-hour offset and a daylight-saving change (8 March 2026 in Los Angeles),
// at every weekday and at many times of day, including the small hours.
TEST(DemoScript, EveryDayAMessageNamesIsTheDayItMeansFromAnyMoment) {
  for (const char* zone_name : {"America/Los_Angeles", "Asia/Kolkata"}) {
    const util::Zone zone = *util::Zone::named(zone_name);
    // Starts at 00:20 local time on 1 March 2026, so the first moment is already in the small
    // hours.
    const Instant first = zone.at_local(util::LocalMicros(
        date::local_days(date::year(2026) / 3 / 1).time_since_epoch() + std::chrono::minutes(20)));
    for (int step = 0; step < 16; ++step) {
      // Each step adds 27 hours and 7 minutes, which moves the day on by one and the time of day
      // by a little over three hours. The last of the 16 steps is 16 days, 22 hours and 45 minutes
      // after the first, so the range passes 8 March.
      const Instant now = first + std::chrono::hours(27 * step) + std::chrono::minutes(7 * step);
      const auto messages = demo::render(demo::script(), now, zone);
      int dated = 0;
      for (const auto& m : messages) {
        SCOPED_TRACE(std::string(zone_name) + " " + now.iso() + ": " + m.text);
        // Strictly earlier: a message stamped at the anchor itself would fail.
        ASSERT_LT(m.sent_at, now);
        // A message that means no particular day has nothing to compare, and does not count
        // towards the minimum below.
        if (!m.meant) continue;
        ++dated;
        // Read against the time the message was sent, not the anchor: "tomorrow" in a message two
        // days old means yesterday.
        auto read = judgement::read(m.text, m.sent_at, zone);
        ASSERT_TRUE(read.has_value());
        const Instant when = zone.localize(read->when);
        EXPECT_EQ(demo::local_day(when), demo::local_day(*m.meant)) << "read " << when.iso();
        if (m.timed) {
          // The meant time is cut to the whole minute because the words carry no seconds. The read
          // time is not cut, so stray seconds in it would show as a difference.
          EXPECT_EQ(when.local() - std::chrono::floor<std::chrono::minutes>(m.meant->local()),
                    util::Micros(0))
              << "read " << when.iso() << ", meant " << m.meant->iso();
        }
      }
      // Keeps the loop from passing with little or nothing compared, as it would if the script
      // lost its dated messages.
      EXPECT_GE(dated, 20);
      // Oldest first; two messages sent at the same moment still count as sorted.
      EXPECT_TRUE(std::is_sorted(messages.begin(), messages.end(),
                                 [](const auto& a, const auto& b) { return a.sent_at < b.sent_at; }));
    }
  }
}

TEST(DemoScript, DayWords) {
  using date::days;
  // 5 March 2025 is a Wednesday. Two days ahead is plain "Friday", but seven ahead is Wednesday
  // again, so the date is used: "the 12th". Nine ahead is the 14th, "next Friday", and 27 ahead is
  // 1 April, "the 1st". The past and 28 days ahead have no words.
  const date::sys_days wednesday = date::sys_days(date::year(2025) / 3 / 5);
  struct Case {
    int ahead;
    std::optional<std::string> words;
  };
  for (const Case& c : std::vector<Case>{{-1, std::nullopt},
                                         {0, "today"},
                                         {1, "tomorrow"},
                                         {2, "Friday"},
                                         {6, "Tuesday"},
                                         {7, "the 12th"},
                                         {9, "next Friday"},
                                         {14, "next Wednesday"},
                                         {17, "the 22nd"},
                                         {27, "the 1st"},
                                         {28, std::nullopt}}) {
    EXPECT_EQ(demo::day_words(wednesday, wednesday + days(c.ahead)), c.words) << c.ahead;
  }
  // Hour 0 is written as 12am and hour 12 as 12pm, and a whole hour drops its minutes.
  EXPECT_EQ(demo::clock_words(0, 5), "12:05am");
  EXPECT_EQ(demo::clock_words(12, 0), "12pm");
  EXPECT_EQ(demo::clock_words(23, 59), "11:59pm");
  // 11 ends in 1 but takes "th", while 23 follows its last digit.
  EXPECT_EQ(demo::ordinal_words(11), "11th");
  EXPECT_EQ(demo::ordinal_words(23), "23rd");
}

class DemoData : public ::testing::Test {
 protected:
  // Must stay above demo: members are built in the order they are declared, and demo's path comes
  // from the sandbox.
  Sandbox sandbox;
  // The app measures its lookback and its "already past" line from the real clock, so the demo is
  // anchored on the moment the test runs, to the minute.
  Instant now =
      Instant::from_unix_seconds(static_cast<double>(util::now_utc().unix_seconds_floor() / 60 * 60));
  // Only a path: the folder does not exist until the generator makes it, and the test of bad
  // arguments relies on that.
  fs::path demo = sandbox.path("demo");

  std::vector<std::string> env() const {
    return testing::with_test_clock({"TZ=America/Chicago", "PATH=/usr/bin:/bin",
                                     "HOME=" + sandbox.path("home").string(),
                                     "XDG_DATA_HOME=" + sandbox.path("xdg").string(), "FERROWIN_NO_MODEL=1",
                                     "FERROWIN_CONTACTS_DIR=" + (demo / "contacts").string()});
  }

  util::ProcessResult generate(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{DEMO_DATA_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return util::run_process(argv, std::chrono::seconds(60), {}, env());
  }

  // The --config option goes ahead of the caller's arguments, so a test passes just the command,
  // such as "scan".
  util::ProcessResult ferrowin(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{FERROWIN_BIN, "--config", (demo / "config.toml").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return util::run_process(argv, std::chrono::seconds(60), {}, env());
  }
};

struct Row {
  std::string source;
  std::optional<std::string> sender;
  std::string thread_raw;
  bool group = false;
  std::optional<Instant> due;
  std::string status;
};

// Reads the app's database file directly and read-only, so looking at the queue cannot alter it.
// The column numbers below follow the order of the SELECT list, and the two must change together.
std::vector<Row> queue_rows(const fs::path& file) {
  util::Db db = util::Db::open(file.string(), util::Db::Mode::ReadOnly);
  auto stmt = db.prepare("SELECT source, sender, thread_raw, is_group, due_at, status FROM review");
  std::vector<Row> rows;
  while (stmt.step()) {
    // The due time starts empty and is filled from column 4 only when that is not NULL, which is
    // how an undated item is told apart.
    Row r{stmt.text(0), stmt.text_or_null(1), stmt.text(2), stmt.int64(3) != 0, std::nullopt, stmt.text(5)};
    if (auto due = stmt.text_or_null(4)) r.due = util::parse_iso(*due);
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST_F(DemoData, TheAppFillsItsQueueFromTheDemoFolderAndWritesNothingElsewhere) {
  auto made = generate({"--out", demo.string(), "--now", now.iso()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_THAT(made.out, HasSubstr("Wrote demo data to " + demo.string()));

  auto scan = ferrowin({"scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_THAT(scan.out, HasSubstr("new item(s) to review"));
  EXPECT_EQ(scan.err, "");

  const auto rows = queue_rows(demo / "review.db");
  EXPECT_GE(rows.size(), 20u);
  EXPECT_LE(rows.size(), 40u);
  std::set<std::string> sources;
  int soon = 0, past = 0, undated = 0, groups = 0;
  for (const Row& r : rows) {
    sources.insert(r.source);
    EXPECT_EQ(r.status, "pending");
    groups += r.group;
    // Sorts each item by its due time: none, before the anchor, or within seven days after it. An
    // item due later than that, say in nine days, is in no count, so the three need not add up to
    // the number of rows.
    if (!r.due) {
      ++undated;
    } else if (*r.due < now) {
      ++past;
      EXPECT_GT(*r.due, now - std::chrono::hours(24)) << "older items are left out by the app";
    } else if (*r.due <= now + std::chrono::hours(24 * 7)) {
      ++soon;
    }
  }
  // Compares whole sets, so a missing source and an unexpected third one both fail.
  EXPECT_EQ(sources, (std::set<std::string>{"imessage", "whatsapp"}));
  EXPECT_GE(soon, 10);
  EXPECT_GE(past, 1);
  EXPECT_GE(undated, 1);
  EXPECT_GE(groups, 3);

  // Nothing went to the home folder or the application folder the settings would otherwise use.
  EXPECT_FALSE(fs::exists(sandbox.path("home")));
  EXPECT_FALSE(fs::exists(sandbox.path("xdg")));
  // A second pass finds nothing new: the demo's stores work like real ones.
  auto again = ferrowin({"scan"});
  EXPECT_THAT(again.out, HasSubstr("Found 0 new item(s) to review."));
}

TEST_F(DemoData, ThePageNamesPeopleNotNumbers) {
  ASSERT_EQ(generate({"--out", demo.string(), "--now", now.iso()}).exit_code, 0);
  const int port = testing::free_port();
  util::SpawnOptions spawn;
  spawn.env = env();
  spawn.discard_stderr = true;
  auto app = util::Child::spawn({FERROWIN_BIN, "--config", (demo / "config.toml").string(), "--no-browser",
                                 "--port", std::to_string(port)},
                                spawn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool open = false;
  while (auto line = app.read_line(deadline)) {
    if (line->starts_with("Ferrowin is open at ")) {
      open = true;
      break;
    }
  }
  ASSERT_TRUE(open);
  const json listed = json::parse(testing::http_get(port, "/api/items").body);
  app.kill();
  const json& items = listed["items"];
  ASSERT_GE(items.size(), 20u);
  // Names on both lists: in the small hours, the items of the evening before are already past.
  std::set<std::string> who;
  for (const json* list : {&items, &listed["past"]}) {
    for (const auto& item : *list) who.insert(item["who"].get<std::string>());
  }
  // Names from the demo's contacts (a phone number and an address), from WhatsApp, and a group's name
  // for a member who is not a contact and for the user's own message in a group.
  for (const char* name : {"Mom", "Jamie Chen", "Theo Martin", "Dana Whitfield", "Priya Nair",
                           "STAT 201 study group", "Climbing Crew"}) {
    EXPECT_TRUE(who.contains(name)) << name;
  }
  for (const auto& name : who) {
    EXPECT_FALSE(name.starts_with("+1")) << name;
    EXPECT_FALSE(name.starts_with("\xE2\x80\xA6")) << name;
    EXPECT_THAT(name, ::testing::Not(HasSubstr("@"))) << name;
  }
}

TEST_F(DemoData, RefusesFoldersItDidNotMakeAndBadArguments) {
  sandbox.write("mine/notes.txt", "my notes");
  auto refused = generate({"--out", sandbox.path("mine").string()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.err, HasSubstr("is not empty and was not made by ferrowin-demo-data"));
  EXPECT_EQ(sandbox.read("mine/notes.txt"), "my notes");
  // Counts the folder's direct entries: one means that notes.txt is still alone and nothing was
  // written beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.path("mine")), fs::directory_iterator()), 1);

  // Here --out names an existing ordinary file, which must be refused and keep its contents.
  sandbox.write("a-file", "x");
  EXPECT_EQ(generate({"--out", sandbox.path("a-file").string()}).exit_code, 2);
  EXPECT_EQ(sandbox.read("a-file"), "x");

  // In order: no arguments, a time without --out, a time that cannot be read, and an unknown
  // option.
  for (const auto& bad :
       std::vector<std::vector<std::string>>{{},
                                             {"--now", "2026-01-01T10:00:00Z"},
                                             {"--out", demo.string(), "--now", "next tuesday"},
                                             {"--bogus", "1"}}) {
    auto r = generate(bad);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("usage: ferrowin-demo-data"));
  }
  // The third case above named this folder, so its absence shows that a bad --now is refused
  // before anything is created.
  EXPECT_FALSE(fs::exists(demo));
}

TEST_F(DemoData, ARunOverItsOwnFolderReplacesItsFilesAndTheStoresOnly) {
  ASSERT_EQ(generate({"--out", demo.string(), "--now", now.iso()}).exit_code, 0);
  // The scan leaves a review.db in the folder, which gives the second run below a store to remove.
  ASSERT_EQ(ferrowin({"scan"}).exit_code, 0);
  // A file the generator did not write, placed in a folder it did make: the second run must accept
  // the folder and leave this file alone.
  sandbox.write("demo/notes.txt", "keep me");

  auto again = generate({"--out", demo.string(), "--now", now.iso()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(sandbox.read("demo/notes.txt"), "keep me");
  EXPECT_FALSE(fs::exists(demo / "review.db"));
  EXPECT_FALSE(fs::exists(demo / "state.db"));
  // Looks for leftovers of the generator's work whose names start with .staging, among the
  // folder's direct entries only.
  for (const auto& entry : fs::directory_iterator(demo)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".staging")) << entry.path();
  }
  // A fresh queue: the new messages are read from the start again.
  auto scan = ferrowin({"scan"});
  // In the first test a repeated scan finds 0 new items because the stores remember them. Here the
  // stores were removed in between, so the same scan must find items again.
  EXPECT_THAT(scan.out, ::testing::Not(HasSubstr("Found 0 new")));
}

}  // namespace
}  // namespace ferrowin
