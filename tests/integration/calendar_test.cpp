// Scheduling through the real ferrowin binary over HTTP, with the fake Google standing in for Google and
// a real Secret Service holding the account's grant: an approved item goes to Google Calendar once, is
// updated in place, follows its event when it is moved or deleted there, is filed as a task and ticked;
// with this computer's calendar chosen it becomes an .ics file handed to xdg-open; simultaneous presses
// make one event; and answers Google cannot give leave the item as it was, without holding the server.

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "accounts/accounts_file.hpp"
#include "calendar/writer.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/fake_google_tasks.hpp"
#include "tests/support/google_account.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/secret_service.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

namespace ferrowin {
namespace {

using nlohmann::json;
using testing::FakeCalendar;
using testing::FakeFault;
using testing::FakeGoogle;
using testing::FakeTasks;
using ::testing::HasSubstr;

// One string serves as the account's address in the keyring key, in accounts.json and as
// calendar_target, so the target the settings choose names the account that is connected.
const std::string ME(FakeGoogle::DEFAULT_ACCOUNT);
// The path under which the fake counts requests. Counting its POSTs tells how many events were
// created, since an edit in place must not add another POST here.
const std::string EVENTS = "/calendar/v3/calendars/primary/events";

// Days around next year's spring clock change in New York (the second Sunday of March), so that items
// lie ahead of the queue's purge of old items whenever the test runs.
struct Around {
  // Day 0 for the offsets given to at() and compact(). Afternoon times on negative days are at
  // -05:00 in New York, those on day 0 and later at -04:00.
  date::sys_days change;
  Around() {
    const auto today = date::year_month_day(std::chrono::floor<date::days>(std::chrono::system_clock::now()));
    // Only the year is taken from today, so the result is the same throughout a calendar year. A
    // run in 2025 gives 2026-03-08, and a run on 31 December still leaves over two months before
    // that day.
    change =
        date::sys_days(date::year_month_weekday(today.year() + date::years(1), date::March, date::Sunday[2]));
  }
  // "YYYY-MM-DD" of the change plus `days`, then `rest` ("T15:00:00+00:00", or nothing).
  std::string at(int days, std::string_view rest = {}) const {
    // The sum is made on a day count, so it carries over month ends: with the change on 8 March
    // 2026, at(-10) is "2026-02-26". The rest is appended as it is, so the caller must give it the
    // offset it means.
    return date::format("%F", change + date::days(days)) + std::string(rest);
  }
  // YYYYMMDD.
  std::string compact(int days) const { return date::format("%Y%m%d", change + date::days(days)); }
};

// Runs the app as a child process and watches it from three sides: its HTTP answers, the requests
// and events the fake Google holds, and the queue database opened directly. A test adds items,
// calls start(), then presses through post() or schedule(). The app, the keyring entry,
// accounts.json and the settings must agree on the account and the client, which is why SetUp and
// start() share the same literals.
class CalendarAppTest : public ::testing::Test {
 protected:
  // Declared before the keyring and queue_path because their initialisers call sandbox.path().
  // Members are destroyed in reverse order, so the folder's owner goes last.
  testing::Sandbox sandbox;
  testing::SecretService keyring{sandbox.path("keyring")};
  FakeGoogle google;
  FakeCalendar calendar{google};
  FakeTasks tasks{google};
  int port = testing::free_port();
  // Empty until start() has run, so a test can fill the queue and the fakes first; TearDown checks
  // for that.
  std::optional<util::Child> app;
  // The same file the app gets as queue_path. The test reads and writes items here without passing
  // through the server, so what it sees is what the app has stored.
  std::filesystem::path queue_path = sandbox.path("data/review.db");
  Around d;

  void SetUp() override {
    google.add_client("client", "secret");
    // The grant is issued for the client "client" registered just above, the same id start()
    // writes under [connect]. It is stored under "google:" plus the address, matching the service
    // and address of the account written next.
    keyring.store("google:" + ME, google.grant("client", ME, testing::ALL_GOOGLE_SCOPES));
    accounts::write_accounts_file(
        sandbox.path("data/accounts.json"),
        {accounts::Account{"google", ME, testing::ALL_GOOGLE_SCOPES, "2025-03-01T00:00:00+00:00"}});
    // Stands in for the desktop's opener: keeps a copy of the file it was handed and its arguments.
    sandbox.write("bin/xdg-open", "#!/bin/sh\necho \"$#\" >> '" + sandbox.path("opened-count").string() +
                                      "'\nprintf '%s\\n' \"$1\" >> '" + sandbox.path("opened").string() +
                                      "'\ncp \"$1\" '" + sandbox.path("copies").string() +
                                      "/' 2>/dev/null\nexit 0\n");
    // The script must be executable to be found through PATH. start() puts the sandbox's bin
    // folder first there, so this script is taken before any xdg-open the machine has.
    std::filesystem::permissions(sandbox.path("bin/xdg-open"), std::filesystem::perms::owner_all);
    // The script hides cp's errors and ends with 0, so a missing folder would show only as missing
    // copies. The errors are hidden because a web link is handed to the same script and cannot be
    // copied.
    std::filesystem::create_directories(sandbox.path("copies"));
    std::filesystem::create_directories(sandbox.path("tmp"));
  }
  void TearDown() override {
    // The child is stopped here, before the fixture's members are destroyed, so it does not run on
    // against fakes and folders that are gone.
    if (app) app->kill();
  }

  // Writes the settings, starts the app and returns once it announces its address. It returns void
  // because FAIL() can only be used in such a function. A target is either an account's address or
  // "mac" for this computer's calendar.
  void start(const std::string& target = ME, int auto_check_seconds = 0) {
    // The three read_ switches are off, so the queue holds what the test adds and nothing read
    // from elsewhere. The chat.db named here is never created by this fixture.
    const auto config = sandbox.write(
        "config.toml", "[source]\ndb_path = \"" + sandbox.path("chat.db").string() + "\"\nstate_path = \"" +
                           sandbox.path("data/state.db").string() + "\"\nqueue_path = \"" +
                           queue_path.string() + "\"\naccounts_path = \"" +
                           sandbox.path("data/accounts.json").string() +
                           "\"\n[scope]\nread_imessage = false\nread_gmail = false\nread_canvas = false\n"
                           "[decide]\non_device_model = false\n[run]\ncalendar_target = \"" +
                           target + "\"\nauto_check_seconds = " + std::to_string(auto_check_seconds) +
                           "\n[connect]\ngoogle_client_id = \"client\"\ngoogle_client_secret = \"secret\"\n");
    util::SpawnOptions spawn;
    spawn.discard_stderr = true;
    // TZ fixes the offsets that the tests expect, FERROWIN_GOOGLE_BASE sends Google calls to the
    // fake, and TMPDIR is where the .ics files are later looked for.
    spawn.env = testing::with_test_clock({"HOME=" + sandbox.root().string(), "TZ=America/New_York",
                                          "FERROWIN_NO_MODEL=1", "FERROWIN_GOOGLE_BASE=" + google.base(),
                                          keyring.env(), "TMPDIR=" + sandbox.path("tmp").string(),
                                          "PATH=" + sandbox.path("bin").string() + ":/usr/bin:/bin",
                                          "XDG_DATA_HOME=" + sandbox.path("xdg").string()});
    app.emplace(util::Child::spawn(
        {FERROWIN_BIN, "--config", config.string(), "--no-browser", "--port", std::to_string(port)}, spawn));
    // One deadline for all lines together, not a new minute for each. Waiting for the announcement
    // keeps the first request from reaching a port that nobody listens on yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (auto line = app->read_line(deadline)) {
      if (line->starts_with("Ferrowin is open at ")) return;
    }
    FAIL() << "the app did not start";
  }

  // The source is fixed, so the item's event id comes from "imessage:" plus the guid. all_day also
  // sets time_known to its opposite, so a test cannot ask for an all-day item with a known time.
  void add(const std::string& guid, const std::string& due, bool all_day = false) {
    core::Signal s;
    s.source = "imessage";
    s.guid = guid;
    s.sent_at = util::parse_iso("2025-03-01T09:00:00+00:00").value();
    s.body = "can you bring the forms?";
    s.sender = "+15550001";
    ASSERT_TRUE(stores::Queue(queue_path)
                    .add(s, {.due_at = util::parse_iso(due), .time_known = !all_day, .all_day = all_day}));
  }
  core::ReviewItem item(const std::string& guid) {
    // Opens the queue anew for each call, so a test that asks again after a request sees what the
    // app has written since.
    return stores::Queue(queue_path).get("imessage", guid).value();
  }

  // The status is not looked at; a body that is not JSON makes json::parse throw, which fails the
  // test at this call.
  json get(const std::string& target) { return json::parse(testing::http_get(port, target).body); }
  json post(const std::string& target, const json& body,
            std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    // patience is how long the test waits for the answer. It must exceed the time the app itself
    // may take, or the test would see its own timeout and not the app's error: 30 s for the stuck
    // opener, 40 s for the silent Google.
    const auto reply = testing::http_raw(
        port, testing::http_text("POST", target, "127.0.0.1:" + std::to_string(port), "", body.dump()),
        patience);
    return json::parse(reply.body);
  }
  json schedule(const std::string& guid, json extra = json::object()) {
    // extra is taken by value so that the guid can be added to it. Without a "to", the item goes
    // to the calendar chosen in the settings.
    extra["guid"] = guid;
    return post("/api/schedule", extra);
  }
  json view() {
    // The window from 10 days before the change to 30 after covers each date used in these tests.
    // The read also matters for its effect: it is what makes items take over changes made in
    // Google.
    return get("/api/calendar/events?from=" + d.at(-10) + "T00:00:00Z&to=" + d.at(30) + "T00:00:00Z&fresh=1");
  }
};

// Takes one item through its whole life, so the steps depend on their order: created, pressed
// again unchanged, edited, moved in Google, deleted in Google. A second item then covers
// dismissal.
TEST_F(CalendarAppTest, AnApprovedItemGoesToGoogleOnceAndFollowsItsEvent) {
  add("a", d.at(-2, "T15:00:00+00:00"));
  start();
  ASSERT_EQ(post("/api/decide", {{"guid", "a"}, {"status", "approved"}})["ok"], true);
  const json draft = post("/api/draft", {{"guid", "a"}});
  // Two days before the change New York is five hours behind, so 15:00 UTC is drafted as
  // 10:00-05:00.
  EXPECT_EQ(draft["start"], d.at(-2, "T10:00:00-05:00"));
  EXPECT_EQ(draft["target"], ME);

  const json first = schedule("a");
  ASSERT_EQ(first["how"], "google") << first.dump();
  EXPECT_EQ(schedule("a")["already"], true);
  // The new start has no offset and is read as New York time: 11:00 at -05:00 is the 16:00 UTC
  // expected in the event below.
  const json edited = schedule("a", {{"edits", {{"title", "Forms for Ann"}, {"start", d.at(-1, "T11:00")}}}});
  EXPECT_EQ(edited["updated"], true);
  // Three presses so far, yet one POST: the repeat sent no second event and the edit changed the
  // existing one.
  EXPECT_EQ(google.count(EVENTS, "POST"), 1u);
  const std::string id = calendar::event_id("imessage:a");
  EXPECT_EQ(calendar.event(id).value()["start"]["dateTime"], d.at(-1, "T16:00:00+00:00"));
  EXPECT_EQ(calendar.event(id).value()["start"]["timeZone"], "America/New_York");

  // Moved past the clock change and retitled in Google: the next read of the calendar takes it over.
  calendar.change(id, {{"summary", "Forms (Tuesday)"},
                       {"start", {{"dateTime", d.at(2, "T14:00:00Z")}}},
                       {"end", {{"dateTime", d.at(2, "T15:00:00Z")}}}});
  calendar.put_event("primary", {{"summary", "Planning"},
                                 {"description", "See <a href=\"https://example.com/agenda\">the agenda</a>"},
                                 {"start", {{"dateTime", d.at(4, "T14:00:00Z")}}},
                                 {"end", {{"dateTime", d.at(4, "T15:00:00Z")}}}});
  json answer = view();
  EXPECT_EQ(answer["error"], nullptr);
  ASSERT_EQ(answer["events"].size(), 2u);
  EXPECT_EQ(item("a").title, "Forms (Tuesday)");
  // After the change the offset is -04:00, so 14:00 UTC reads 10:00. An offset kept from the
  // item's old date would give 09:00-05:00.
  EXPECT_EQ(item("a").due_at, d.at(2, "T10:00:00-04:00"));
  // A link the view has shown may be opened from the page; another on the same host may not.
  EXPECT_EQ(post("/api/open-link", {{"link", "https://example.com/agenda"}})["ok"], true);
  EXPECT_EQ(post("/api/open-link", {{"link", "https://example.com/other"}})["error"], "Unknown link.");
  // One line in the log proves that the refused link never reached the opener.
  EXPECT_EQ(sandbox.read("opened"), "https://example.com/agenda\n");

  calendar.remove(id);
  answer = view();
  // The item loses its calendar entry but stays in the view's list, marked as not on the calendar,
  // so it can be scheduled again.
  EXPECT_FALSE(item("a").scheduled.contains("calendar"));
  EXPECT_EQ(answer["items"][0]["on_calendar"], false);

  // Dismissed with its event taken off: Google deletes it.
  add("b", d.at(0, "T15:00:00+00:00"));
  schedule("b");
  const json dismissed = post("/api/decide", {{"guid", "b"}, {"status", "dismissed"}, {"unschedule", true}});
  EXPECT_EQ(dismissed["unscheduled"]["removed"], true);
  // A deleted event can still be looked up and carries the status "cancelled", so the test checks
  // the status and not that the event is absent.
  EXPECT_EQ(calendar.event(calendar::event_id("imessage:b")).value()["status"], "cancelled");
}

// The item's done mark and Google's task status must move together. The middle part makes Google
// refuse an untick and checks that the stored mark stays; the same request then works once the
// fault is cleared.
TEST_F(CalendarAppTest, AFiledTaskIsTickedOffOnlyWhenGoogleTakesIt) {
  add("t", d.at(1, "T03:00:00+00:00"));  // still the day before in New York
  start();
  const json filed = schedule("t", {{"to", "tasks"}});
  ASSERT_EQ(filed["how"], "google-tasks") << filed.dump();
  const std::string id = item("t").scheduled["tasks"]["id"];
  // 03:00 UTC on day 1 is 23:00 on day 0 in New York. The task's due date must be that local day,
  // written as midnight UTC, and not the UTC day.
  EXPECT_EQ(tasks.task(id).value()["due"], d.at(0, "T00:00:00.000Z"));

  json done = post("/api/task-done", {{"guid", "t"}, {"source", "imessage"}});
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(tasks.task(id).value()["status"], "completed");
  EXPECT_EQ(item("t").scheduled["tasks"]["done"], true);

  tasks.fail(FakeFault::server_error);
  done = post("/api/task-done", {{"guid", "t"}, {"source", "imessage"}, {"done", false}});
  EXPECT_EQ(done["error"], "Google would not change it: Backend Error");
  EXPECT_EQ(item("t").scheduled["tasks"]["done"], true);
  tasks.fail(FakeFault::none);
  post("/api/task-done", {{"guid", "t"}, {"source", "imessage"}, {"done", false}});
  EXPECT_EQ(tasks.task(id).value()["status"], "needsAction");
  EXPECT_EQ(item("t").scheduled["tasks"]["done"], false);
}

// An .ics document unfolded into its content lines.
std::vector<std::string> ics_lines(std::string text) {
  // A long .ics line is folded by putting CR LF and a space into it; taking out those three bytes
  // joins it again, so "ab\r\n cd" becomes "abcd". This must come before the split below, which
  // would take each fold for a line end.
  for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    // Text after the last CR LF is dropped, so a content line that lacks its ending will not be
    // found by the tests.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST_F(CalendarAppTest, ThisComputersCalendarGetsAnIcsFileFromXdgOpen) {
  add("timed", d.at(0, "T16:30:00+00:00"));
  add("day", d.at(5, "T16:00:00+00:00"), true);
  start();
  // "google" is neither "mac" nor the address of a connected account, so the choice is refused.
  EXPECT_EQ(post("/api/calendar", {{"target", "google"}})["error"], "That calendar is not connected.");
  const json chosen = post("/api/calendar", {{"target", "mac"}});
  ASSERT_EQ(chosen["current"], "mac") << chosen.dump();
  EXPECT_EQ(chosen["options"][0]["label"], "This computer");
  EXPECT_THAT(sandbox.read("config.toml"), HasSubstr("calendar_target = \"mac\""));

  // Holds the characters that iCalendar text must escape (comma, semicolon, backslash) and
  // characters of several bytes, and is long enough with "SUMMARY:" to pass 75 octets and be
  // folded.
  const std::string title =
      "Lunch, with Ann; bring the \\ forms — café ☕ and everything else we said we would";
  EXPECT_EQ(schedule("timed", {{"edits", {{"title", title}}}})["how"], "ics");
  EXPECT_EQ(schedule("day")["how"], "ics");
  // The opener logs its argument count, so this shows two calls with exactly one argument each.
  EXPECT_EQ(sandbox.read("opened-count"), "1\n1\n");
  // Handing over a file leaves no mark of scheduling on the item, and nothing is posted to Google.
  EXPECT_TRUE(item("timed").scheduled.empty());
  EXPECT_EQ(google.count(EVENTS, "POST"), 0u);

  std::vector<std::string> opened;
  std::istringstream paths(sandbox.read("opened"));
  for (std::string line; std::getline(paths, line);) opened.push_back(line);
  ASSERT_EQ(opened.size(), 2u);
  struct stat info {};
  ASSERT_EQ(::stat(opened[0].c_str(), &info), 0);
  // The file holds private message details, so it must be readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::filesystem::path(opened[0]).parent_path(), sandbox.path("tmp"));

  const auto timed =
      ics_lines(sandbox.read("copies/" + std::filesystem::path(opened[0]).filename().string()));
  const auto day = ics_lines(sandbox.read("copies/" + std::filesystem::path(opened[1]).filename().string()));
  EXPECT_EQ(std::count(timed.begin(), timed.end(), "BEGIN:VEVENT"), 1);
  EXPECT_THAT(timed, ::testing::Contains("UID:" + calendar::event_id("imessage:timed") + "@ferrowin.local"));
  // The start is written in UTC as 16:30; the item has no end, so the event lasts one hour and
  // ends at 17:30.
  EXPECT_THAT(timed, ::testing::Contains("DTSTART:" + d.compact(0) + "T163000Z"));
  EXPECT_THAT(timed, ::testing::Contains("DTEND:" + d.compact(0) + "T173000Z"));
  EXPECT_THAT(
      timed,
      ::testing::Contains(
          "SUMMARY:Lunch\\, with Ann\\; bring the \\\\ forms — café ☕ and everything else we said we would"));
  EXPECT_THAT(timed, ::testing::Contains("TRIGGER:-PT30M"));
  EXPECT_EQ(std::count(day.begin(), day.end(), "BEGIN:VEVENT"), 1);
  EXPECT_THAT(day, ::testing::Contains("DTSTART;VALUE=DATE:" + d.compact(5)));
  // For dates the end is exclusive: an event that fills day 5 ends on day 6.
  EXPECT_THAT(day, ::testing::Contains("DTEND;VALUE=DATE:" + d.compact(6)));
  EXPECT_THAT(day, ::testing::Not(::testing::Contains("BEGIN:VALARM")));
  // Reads the raw copy and not ics_lines(), which has already removed the folds whose length is
  // measured here.
  for (const auto& raw : {sandbox.read("copies/" + std::filesystem::path(opened[0]).filename().string())}) {
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line, '\n');)
      EXPECT_LE(line.size(), 76u) << line;  // 75 octets + CR
  }
}

TEST_F(CalendarAppTest, AnIcsFileThatNothingOpenedIsSaidWithWhereItIs) {
  add("a", d.at(0, "T16:30:00+00:00"));
  start("mac");
  // Replaces the script while the app runs, so each press meets a new behaviour. The path is
  // logged before the body runs, so last_opened() knows the file even when the opener fails or
  // hangs.
  const auto opener = [this](const std::string& body) {
    sandbox.write("bin/xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + sandbox.path("opened").string() + "'\n" + body);
    std::filesystem::permissions(sandbox.path("bin/xdg-open"), std::filesystem::perms::owner_all);
  };
  const auto last_opened = [this] {
    std::istringstream paths(sandbox.read("opened"));
    std::string line, last;
    while (std::getline(paths, line)) last = line;
    return last;
  };

  // No application takes .ics files on this desktop: xdg-open says so with its status.
  opener("echo 'xdg-open: no method available for opening' >&2\nexit 3\n");
  const json refused = schedule("a");
  const std::string file = last_opened();
  EXPECT_EQ(refused["error"], "Your calendar app did not open the event. The event is saved as " + file +
                                  " \u2014 open that file to add it.");
  // The message sends the person to this file, so it must still be there and hold the event after
  // the opener has failed. sandbox.read takes a path relative to the sandbox, hence the
  // conversion.
  EXPECT_THAT(sandbox.read(std::filesystem::relative(file, sandbox.root()).string()),
              HasSubstr("BEGIN:VEVENT"));

  // An opener that never returns is given ten seconds.
  opener("exec sleep 60\n");
  const auto began = std::chrono::steady_clock::now();
  const json stuck = post("/api/schedule", {{"guid", "a"}}, std::chrono::seconds(30));
  // A lower bound only; the error text below shows that the wait ended by the app's own limit and
  // not by the opener.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(stuck["error"],
            "Your calendar app had not opened the event after 10 seconds. If it does not appear, open " +
                last_opened() + " to add it.");
  EXPECT_TRUE(item("a").scheduled.empty());
}

TEST_F(CalendarAppTest, EightPressesAtOnceMakeOneEventAndOneTask) {
  add("a", d.at(-2, "T15:00:00+00:00"));
  add("t", d.at(-2, "T15:00:00+00:00"));
  start();
  for (const char* to : {"calendar", "tasks"}) {
    std::vector<std::future<json>> presses;
    for (int i = 0; i < 8; ++i) {
      // launch::async gives each press its own thread, so they overlap. Capturing by reference is
      // sound because the futures are collected before this round of the loop ends.
      presses.push_back(std::async(std::launch::async, [&] {
        return schedule(to == std::string("tasks") ? "t" : "a", {{"to", to}});
      }));
    }
    int firsts = 0;
    for (auto& press : presses) {
      const json answer = press.get();
      ASSERT_EQ(answer["ok"], true) << answer.dump();
      // Each press succeeds, but those that find the work done say "already". Exactly one answer
      // may lack it.
      if (!answer.contains("already")) ++firsts;
    }
    EXPECT_EQ(firsts, 1) << to;
  }
  EXPECT_EQ(google.count(EVENTS, "POST"), 1u);
  EXPECT_EQ(google.count("/tasks/v1/lists/@default/tasks", "POST"), 1u);
  EXPECT_EQ(tasks.tasks(tasks.default_list()).size(), 1u);
}

TEST_F(CalendarAppTest, AnswersGoogleCannotGiveAreErrorsAndHoldNothingUp) {
  add("a", d.at(-2, "T15:00:00+00:00"));
  start();
  // Each fault must leave the item unscheduled, while the view still lists it beside its error.
  // The item is reused, so a mark left by one fault would show in the next round.
  for (const auto fault : {FakeFault::server_error, FakeFault::malformed, FakeFault::huge}) {
    calendar.fail(fault);
    const json answer = schedule("a");
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_TRUE(item("a").scheduled.empty());
    const json shown = view();
    EXPECT_TRUE(shown["error"].is_string()) << shown.dump();
    EXPECT_EQ(shown["items"].size(), 1u);
  }

  // Google never answers: the press ends with an error within the call's 20 s, while other requests,
  // other items and the server itself carry on.
  calendar.fail(FakeFault::silent);
  const auto began = std::chrono::steady_clock::now();
  auto stalled = std::async(std::launch::async, [&] {
    return post("/api/schedule", {{"guid", "a"}}, std::chrono::seconds(40));
  });
  // Gives the stalled press time to reach Google before the others are sent. The draft request
  // waits 10 s at most, so a server held for the whole 20 s would fail it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  add("b", d.at(-1, "T15:00:00+00:00"));
  EXPECT_TRUE(get("/api/status").contains("checked_at"));
  EXPECT_EQ(post("/api/draft", {{"guid", "b"}})["guid"], "b");
  const json answer = stalled.get();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_THAT(answer.value("error", ""), HasSubstr("Could not reach Google")) << answer.dump();
  // The 20 s limit plus some slack, and well below the 40 s this client waits, so the answer came
  // from the app.
  EXPECT_LT(took, std::chrono::seconds(25));
  EXPECT_TRUE(item("a").scheduled.empty());
  calendar.fail(FakeFault::none);
  // None of the four failures has left anything that keeps the item from being scheduled normally.
  EXPECT_EQ(schedule("a")["how"], "google");
}

TEST_F(CalendarAppTest, EachBackgroundPassEndsWithTheItemsFollowingTheirEvents) {
  add("a", d.at(-2, "T15:00:00+00:00"));
  start(ME, 1);
  ASSERT_EQ(schedule("a")["how"], "google");
  calendar.change(calendar::event_id("imessage:a"), {{"start", {{"dateTime", d.at(3, "T14:00:00Z")}}},
                                                     {"end", {{"dateTime", d.at(3, "T15:00:00Z")}}}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The queue is polled directly and view() is never called, as a read of the calendar would
  // itself bring the change over and hide a pass that does not.
  while (item("a").due_at != d.at(3, "T10:00:00-04:00") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(item("a").due_at, d.at(3, "T10:00:00-04:00"));
}

}  // namespace
}  // namespace ferrowin
