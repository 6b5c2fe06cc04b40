// The real ferrowin reading a connected mailbox and a course feed: the fake Google and a fake Canvas
// host on loopback, the account's grant in a real GNOME Keyring on a private bus. A pass fills the queue,
// a second fetches nothing new, an ended grant marks the account, a failing feed is its own problem, and
// neither the feed's address nor any token is ever printed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/account_index.hpp"
#include "accounts/google_auth.hpp"
#include "platform/secret_store.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/fake_canvas.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_gmail.hpp"
#include "tests/support/fake_google_tasks.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/secret_service.hpp"
#include "util/process.hpp"

namespace ferrowin {
namespace {

using nlohmann::json;
using testing::FakeCanvas;
using testing::FakeGmail;
using testing::FakeGoogle;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The id and secret are registered with the fake Google in SetUp and written into the settings by
// config(), so the program presents the pair the server knows. Change them here, not in one of
// those places.
constexpr const char* CLIENT = "e2e-client.apps.googleusercontent.com";
constexpr const char* SECRET = "GOCSPX-e2e-secret";
const std::string ME(FakeGoogle::DEFAULT_ACCOUNT);

// `body` is more than text: it starts with its own Content-Type header and holds the blank line
// that ends the headers. That is why `headers` goes in front of it, and why a non-empty `headers`
// has to end in CRLF.
std::string mail(const std::string& from, const std::string& subject, const std::string& body,
                 const std::string& headers = "") {
  return "From: " + from + "\r\nTo: " + ME + "\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n" +
         headers + body;
}
std::string plain(const std::string& text) {
  return "Content-Type: text/plain; charset=UTF-8\r\n\r\n" + text + "\r\n";
}

// An invitation as calendar programs send it: the text, and the event only in an attached invite.ics.
std::string invitation() {
  // The unsubscribe header is the same mark the newsletter in SetUp carries, yet this message is
  // expected in the queue. The start time stands only in the calendar part, so a due time on the
  // queued item proves the attachment was read.
  return "List-Unsubscribe: <mailto:unsubscribe@calendar.example>\r\n"
         "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
         "--mix\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nPlanning review. Please join us.\r\n"
         "--mix\r\nContent-Type: text/calendar; method=REQUEST; name=\"invite.ics\"\r\n"
         "Content-Disposition: attachment; filename=\"invite.ics\"\r\n\r\n"
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20300115T150000Z\r\nSUMMARY:Planning "
         "review\r\nEND:VEVENT\r\n"
         "END:VCALENDAR\r\n--mix--\r\n";
}

// HTML first, the plain alternative after it, as some mail programs order them.
std::string html_first(const std::string& text) {
  // The two parts say different things on purpose: if the HTML part were taken, the summary would
  // read "HTML copy" and not the text passed in.
  return "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>HTML copy</p>\r\n"
         "--alt\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n" +
         text + "\r\n--alt--\r\n";
}

// Cuts the date out of an ISO time for the feed: "2030-01-15T…" gives "2030", "01" and "15",
// joined as "20300115". Counting from now keeps the feed's events ahead whenever the test runs.
std::string feed_day(int days) {
  const std::string iso = (util::now_utc() + std::chrono::days(days)).iso();
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

// The servers live in the test process while ferrowin runs as a child, so a test sees its work
// through the servers' request counts, its output and the files under the sandbox. Those files
// outlast a run, which is what lets a second scan build on the first.
class RemoteScan : public ::testing::Test {
 protected:
  // Order matters here: members are built from the top down and destroyed from the bottom up. The
  // mailbox and the task lists are built on `google`, so it must come before them, and the sandbox
  // folder outlives what is kept in it.
  testing::Sandbox sandbox;
  std::optional<testing::SecretService> keyring;
  FakeGoogle google;
  FakeGmail box{google};
  testing::FakeTasks tasks{google};
  FakeCanvas canvas;
  std::string refresh;

  void SetUp() override {
    keyring.emplace(sandbox.path("keyring"));
    google.add_client(CLIENT, SECRET);
    const std::vector<std::string> scopes{std::string(accounts::MAIL_SCOPES[0]),
                                          std::string(accounts::TASKS_SCOPES[0])};
    refresh = google.grant(CLIENT, ME, scopes);
    // The store opened next runs in this process, so the private bus has to be in this process's
    // environment first. Child processes get the bus through env() instead.
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring->bus_address().c_str());
    auto store = platform::secret_service_store();
    // This must be the file config() names as accounts_path, or the program would start with no
    // connected account.
    accounts::Accounts(sandbox.path("data/accounts.json"), *store)
        .remember(accounts::GOOGLE, ME, refresh, scopes);

    // The quoted reply under "On Mon, Sam wrote:" is there to be cut off: the expected body ends
    // with the line before it.
    box.add(mail("Sam Lee <sam@example.com>", "Budget",
                 plain("Hi,\nplease confirm the budget by Friday at 5pm.\n\nOn Mon, Sam wrote:\n> old")),
            FakeGmail::days_ago(0.1));
    // The text has a deadline like a real request, so leaving it out has to rest on something
    // other than its wording.
    box.add(mail("Weekly <news@list.example>", "This week", plain("Register by Friday!"),
                 "List-Unsubscribe: <mailto:u@list.example>\r\n"),
            FakeGmail::days_ago(0.2));
    box.add(mail("Shop <no-reply@shop.example>", "Your order", plain("Arrives Tuesday.")),
            FakeGmail::days_ago(0.3));
    box.add(mail("Calendar <calendar@calendar.example>", "Invitation: Planning review", invitation()),
            FakeGmail::days_ago(0.4));
    box.add(
        mail("Ana <ana@example.com>", "Dinner", html_first("Can you book the table for Saturday at 7pm?")),
        FakeGmail::days_ago(0.5));
    // Three events go in and two school items are expected out. The first has a time and a link,
    // the last is an all-day event with no link.
    canvas.set_feed(testing::canvas_feed({
        {.uid = "event-assignment-11",
         .summary = "Essay 2 [ENGL 101 Writing]",
         .dtstart = feed_day(3) + "T170000Z",
         .url = testing::canvas_assignment_url("school.example", 12, 11)},
        {.uid = "event-appointment-group-4", .summary = "Office hours", .dtstart = feed_day(2) + "T150000Z"},
        {.uid = "event-assignment-12",
         .summary = "Lab 4 [CHEM 110L]",
         .dtstart = feed_day(5),
         .all_day = true},
    }));
  }

  std::vector<std::string> env() const {
    return testing::with_test_clock({"HOME=" + sandbox.root().string(), "TZ=UTC", "PATH=/usr/bin:/bin",
                                     "XDG_DATA_HOME=" + sandbox.path("xdg").string(), "FERROWIN_NO_MODEL=1",
                                     "FERROWIN_GOOGLE_BASE=" + google.base(), keyring->env()});
  }

  // Nothing in the fixture creates the chat database named here, so what is queued comes from the
  // mailbox and the feed. The text is the same on each call within a test, so writing it again
  // before a second scan leaves the stores where they were.
  std::string config() {
    return sandbox
        .write("config.toml",
               "[source]\ndb_path = \"" + sandbox.path("none/chat.db").string() + "\"\nstate_path = \"" +
                   sandbox.path("data/state.db").string() + "\"\nqueue_path = \"" +
                   sandbox.path("data/review.db").string() + "\"\nlearn_path = \"" +
                   sandbox.path("data/learned.db").string() + "\"\naccounts_path = \"" +
                   sandbox.path("data/accounts.json").string() + "\"\ncanvas_feed = \"" + canvas.feed_url() +
                   "\"\n\n[connect]\ngoogle_client_id = \"" + CLIENT + "\"\ngoogle_client_secret = \"" +
                   SECRET + "\"\n\n[decide]\non_device_model = false\n\n[run]\ncheck_for_updates = false\n")
        .string();
  }

  util::ProcessResult scan() {
    auto r =
        util::run_process({FERROWIN_BIN, "--config", config(), "scan"}, std::chrono::seconds(120), {}, env());
    // The list is taken after the run, so that tokens the fake Google issued during it are
    // searched for too. Output and errors are both checked, on each scan in these tests.
    for (const std::string& secret : secrets()) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret))) << "a secret was printed";
    }
    return r;
  }

  // Everything that must never be printed: the feed's token, the client secret, every token issued.
  std::vector<std::string> secrets() const {
    std::vector<std::string> out = google.secrets();
    out.push_back(canvas.token());
    return out;
  }

  // Opens the queue file afresh on each call, so it shows what the finished run left on disk and
  // not an earlier view.
  std::vector<core::ReviewItem> queued(std::string_view status, std::string_view kind) {
    return stores::Queue(sandbox.path("data/review.db")).list(status, kind);
  }
  json account() { return json::parse(sandbox.read("data/accounts.json")).at(0); }
  // The tasks filed on the course list, empty while there is none.
  std::vector<json> filed() {
    for (const auto& list : tasks.lists(ME)) {
      if (list["title"] == "Varnet") return tasks.tasks(list["id"]);
    }
    return {};
  }
};

TEST_F(RemoteScan, APassFillsTheQueueAndASecondFetchesNothingNew) {
  const auto first = scan();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const auto mail_items = queued(core::PENDING, "mail");
  const auto school = queued(core::APPROVED, "school");
  // Budget and the invitation must be there, while Dinner may or may not be queued. Later checks
  // therefore use the number found: with two school items the first line says 4 or 5.
  ASSERT_GE(mail_items.size(), 2u) << first.out;
  EXPECT_THAT(first.out, StartsWith("Found " + std::to_string(mail_items.size() + school.size()) +
                                    " new item(s) to review."));

  std::map<std::string, core::ReviewItem> by_subject;
  for (const auto& item : mail_items) by_subject.emplace(item.thread.value_or(""), item);
  EXPECT_FALSE(by_subject.contains("This week"));   // bulk
  EXPECT_FALSE(by_subject.contains("Your order"));  // a robot sender
  ASSERT_TRUE(by_subject.contains("Budget"));
  EXPECT_EQ(by_subject.at("Budget").summary, "please confirm the budget by Friday at 5pm.");
  // The stored body is the subject on a line of its own, then the message without its blank line
  // and quoted reply. The summary above drops the greeting as well.
  EXPECT_EQ(by_subject.at("Budget").body, "Budget\nHi,\nplease confirm the budget by Friday at 5pm.");
  ASSERT_TRUE(by_subject.contains("Invitation: Planning review"));
  // Comes from DTSTART:20300115T150000Z in the attached calendar.
  EXPECT_EQ(by_subject.at("Invitation: Planning review").due_at, "2030-01-15T15:00:00+00:00");
  if (by_subject.contains("Dinner")) {
    EXPECT_EQ(by_subject.at("Dinner").summary, "Can you book the table for Saturday at 7pm?");
  }

  ASSERT_EQ(school.size(), 2u);
  EXPECT_EQ(school[0].guid, "event-assignment-11");
  // The bracketed course is taken off the title, and its code comes back in front of the filed
  // task: "Essay 2 [ENGL 101 Writing]" becomes "Essay 2" here and "ENGL 101: Essay 2" there.
  EXPECT_EQ(school[0].title, "Essay 2");
  EXPECT_EQ(school[0].link, "https://school.example/courses/12/assignments/11");
  EXPECT_EQ(box.lists(), 1u);
  // One get for each of the five messages from SetUp, the unwanted ones included. The single
  // attachment fetch is the invitation's.
  EXPECT_EQ(box.gets(), 5u);
  EXPECT_EQ(box.attachment_gets(), 1u);
  EXPECT_EQ(canvas.requests(), 1u);
  EXPECT_EQ(account()["needs_reconnect"], false);
  ASSERT_EQ(filed().size(), 2u);
  EXPECT_EQ(filed()[0]["title"], "ENGL 101: Essay 2");
  EXPECT_THAT(first.out, HasSubstr("\ncanvas could not be read: 2 new task(s) on Varnet."));

  const auto second = scan();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_THAT(second.out, StartsWith("Found 0 new item(s) to review.\n"));
  // The counters run on across scans: the second pass lists the mailbox once more, 1 + 1 = 2,
  // while the gets stay at 5.
  EXPECT_EQ(box.lists(), 2u);
  EXPECT_EQ(box.gets(), 5u) << "no message body is fetched twice";
  EXPECT_EQ(box.attachment_gets(), 1u);
  EXPECT_EQ(queued(core::PENDING, "mail").size(), mail_items.size());
  EXPECT_EQ(queued(core::APPROVED, "school").size(), 2u);
  EXPECT_EQ(filed().size(), 2u) << "no task is filed twice";
  EXPECT_THAT(second.out, Not(HasSubstr("canvas")));
}

TEST_F(RemoteScan, AnEndedGrantMarksTheAccountAndTheServerSaysSo) {
  google.end_grants_of(ME);
  const auto r = scan();
  // A source that can't be read is reported in the output but doesn't fail the run, so the exit
  // code stays 0.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("\ngmail (" + ME + ") could not be read: Google has ended this account's grant."));
  EXPECT_THAT(r.err, HasSubstr("gmail (" + ME + "): "));
  EXPECT_EQ(account()["needs_reconnect"], true);
  // The refusal comes before the mailbox is asked for anything, so not even a listing reaches it.
  EXPECT_EQ(box.lists(), 0u);
  EXPECT_EQ(queued(core::APPROVED, "school").size(), 2u) << "the course feed is read all the same";

  // The app: its start-up pass is local; its first background pass reads the remote sources and
  // leaves the mailbox's problem where the page shows it.
  const int port = testing::free_port();
  util::SpawnOptions spawn{.env = env(), .discard_stderr = true};
  auto app = util::Child::spawn(
      {FERROWIN_BIN, "--config", config(), "--no-browser", "--port", std::to_string(port)}, spawn);
  std::vector<std::string> printed;
  // One limit of 60 seconds for the whole start, shared by the lines read below, not a new minute
  // for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (auto line = app.read_line(deadline)) {
    printed.push_back(*line);
    if (line->starts_with("Ferrowin is open at ")) break;
  }
  ASSERT_FALSE(printed.empty());
  EXPECT_THAT(printed.front(), Not(HasSubstr("gmail")));
  json settings;
  // Up to 300 tries with 100 ms between them, so about 30 seconds plus the time of the requests.
  // If no pass finishes, `settings` stays null, contains() answers false and the assertion after
  // the loop stops the test.
  for (int i = 0; i < 300; ++i) {
    const json status = json::parse(testing::http_get(port, "/api/status").body);
    // Both conditions are needed: a check has been recorded and none is running, so the settings
    // are not read halfway through a pass.
    if (!status["checked_at"].is_null() && status["checking"] == false) {
      settings = json::parse(testing::http_get(port, "/api/settings").body);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(settings.contains("problems")) << "no background pass finished";
  // A missing entry gives the empty string, which fails the match instead of throwing.
  EXPECT_THAT(settings["problems"].value("gmail (" + ME + ")", ""), HasSubstr("Connect it again"));
  const json sources = json::parse(testing::http_get(port, "/api/sources").body);
  for (const auto& source : sources) {
    if (source["key"] == "gmail") {
      EXPECT_EQ(source["broken"], true);
    }
  }
  app.kill();
  app.wait();
}

TEST_F(RemoteScan, AFeedUnreachableOrMalformedIsACanvasProblemAndTheMailboxIsStillRead) {
  canvas.set_status(404);
  auto r = scan();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The address is cut to an ellipsis after /feeds/calendars/, so the reader can tell which host
  // failed without seeing the rest of the path.
  EXPECT_THAT(r.out, HasSubstr("\ncanvas could not be read: The Canvas feed (http://127.0.0.1:" +
                               std::to_string(canvas.port()) +
                               "/feeds/calendars/\u2026) answered with HTTP status 404"));
  EXPECT_FALSE(queued(core::PENDING, "mail").empty());
  EXPECT_TRUE(queued(core::APPROVED, "school").empty());

  // Ends the 404 answers, so the second scan gets as far as reading the feed and fails on its date
  // instead.
  canvas.set_mode(FakeCanvas::Mode::serve);
  canvas.set_feed(
      testing::canvas_feed({{.uid = "event-assignment-1", .summary = "Quiz", .dtstart = "next week"}}));
  // 0.05 days is 72 minutes ago, newer than the newest message from SetUp at 0.1 days, or 2.4
  // hours. The first scan has already read the other five, so the total below is 5 + 1 = 6.
  box.add(mail("Sam Lee <sam@example.com>", "Keys", plain("Can you drop the keys off on Sunday at 6pm?")),
          FakeGmail::days_ago(0.05));
  r = scan();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\ncanvas could not be read: "));
  EXPECT_THAT(r.out, HasSubstr("next week"));
  EXPECT_EQ(box.gets(), 6u) << "the new message is read";
}

}  // namespace
}  // namespace ferrowin
