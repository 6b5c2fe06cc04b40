// The remote steps of a pass against the fake Google and the fake Canvas host over loopback, with real
// stores: mailboxes read through the seen ledger, ended grants marked for reconnection, one mailbox's
// failure kept to itself, and course assignments arriving approved, following moved dates and leaving
// dismissed ones alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "accounts/connect.hpp"
#include "collect/collect.hpp"
#include "stores/review_queue.hpp"
#include "stores/state_store.hpp"
#include "tests/accounts/memory_store.hpp"
#include "tests/support/fake_canvas.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_gmail.hpp"
#include "tests/support/fake_google_tasks.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::collect {
namespace {

using testing::FakeCanvas;
using testing::FakeGmail;
using testing::FakeGoogle;
using testing::FakeTasks;
using testing::FeedEvent;
using ::testing::HasSubstr;

constexpr const char* CLIENT = "client-1.apps.googleusercontent.com";
constexpr const char* SECRET = "GOCSPX-client";
constexpr const char* ANN = "ann@example.com";
constexpr const char* BEN = "ben@example.com";

// extra_headers goes in between the subject and the content type, so a non-empty value has to
// bring its own trailing CRLF. The blank line after the content type is what ends the headers. The
// To line is fixed, even for mail placed in BEN's mailbox.
std::string mail(const std::string& from, const std::string& subject, const std::string& body,
                 const std::string& extra_headers = "") {
  return "From: " + from + "\r\nTo: ann@example.com\r\nSubject: " + subject + "\r\n" + extra_headers +
         "Content-Type: text/plain; charset=UTF-8\r\n\r\n" + body + "\r\n";
}

// A date `days` from now as the feed writes it, at 17:00 UTC.
std::string feed_time(int days) {
  // Cuts the digits out of the ISO text by position: 2024-06-01T09:30:00 gives 2024, 06 and 01,
  // and so 20240601T170000Z. As the hour is fixed, two values whose day counts differ by one lie
  // exactly 24 hours apart, which the moved-date check relies on.
  const auto when = util::now_utc() + std::chrono::days(days);
  const std::string iso = when.iso();  // YYYY-MM-DDTHH:MM:SS...
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "T170000Z";
}

// Members are initialised in the order they are declared, and later ones use earlier ones: ann and
// ben take google, connect takes secrets, and cfg reads both sandbox and google. Reordering them
// would hand out objects that are not yet built.
class RemotePass : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  FakeGoogle google;
  FakeGmail ann{google, ANN};
  FakeGmail ben{google, BEN};
  FakeCanvas canvas;
  // Held by shared pointer so that a test can pass the same store to collect_all, which then finds
  // the grants that link put there through connect.
  std::shared_ptr<accounts::MemoryStore> secrets = std::make_shared<accounts::MemoryStore>();
  accounts::Connect connect{secrets};
  // All paths lie in the sandbox and google_base points at the fake, so a pass works on this
  // test's own files. The device model and iMessage are switched off to leave the remote steps.
  // canvas_feed is not set here; tests that want assignments set it themselves.
  core::Config cfg = [this] {
    core::Config c;
    c.db_path = sandbox.path("none.db");
    c.state_path = sandbox.path("data/state.db");
    c.queue_path = sandbox.path("data/review.db");
    c.learn_path = sandbox.path("data/learned.db");
    c.accounts_path = sandbox.path("data/accounts.json");
    c.on_device_model = false;
    c.read_imessage = false;
    c.google_client_id = CLIENT;
    c.google_client_secret = SECRET;
    c.env.google_base = google.base();
    return c;
  }();

  void SetUp() override { google.add_client(CLIENT, SECRET); }

  // Issues a grant at the fake and remembers it with the same scopes, so the stored account and
  // the server agree. The default is mail scopes without Tasks, which is what makes a Canvas pass
  // report that it has no list to file on. A second call for the same address stands for
  // connecting again.
  void link(const std::string& who,
            std::vector<std::string> scopes = {accounts::MAIL_SCOPES.begin(), accounts::MAIL_SCOPES.end()}) {
    connect.store(cfg).remember(accounts::GOOGLE, who, google.grant(CLIENT, who, scopes), scopes);
  }
  // The address must have been linked before, because the result of find is dereferenced without a
  // check.
  bool needs_reconnect(const std::string& who) {
    return connect.store(cfg).find(accounts::GOOGLE, who)->needs_reconnect;
  }
  // Opens the queue file anew for each call, so it sees what the last pass wrote. The row comes
  // back by value: one kept from before a pass still holds the old dates and can be compared with
  // a fresh one.
  std::optional<core::ReviewItem> item(std::string_view source, const std::string& guid) {
    return stores::Queue(cfg.queue_path).get(source, guid);
  }
};

TEST_F(RemotePass, AMailboxIsFetchedOnceAndWhatWasFetchedIsNotFetchedAgain) {
  link(ANN);
  const std::string ask = ann.add(
      mail("Sam Lee <sam@example.com>", "Budget", "Hi Ann,\nplease confirm the budget by Friday at 5pm."),
      FakeGmail::days_ago(0.1));
  // Names a day but carries a List-Unsubscribe header, and must not become an item.
  ann.add(mail("News <news@list.example>", "Weekly", "Sign up by Friday!",
               "List-Unsubscribe: <mailto:u@list.example>\r\n"),
          FakeGmail::days_ago(0.2));
  // Sent from the mailbox's own address, so it is counted under sent_mail although its text reads
  // like a request.
  ann.add(mail("Ann <ann@example.com>", "Re: Budget", "Can you send it by Monday at 9am?"),
          FakeGmail::days_ago(0.3));

  const core::Scan first = collect_gmail(cfg, connect);
  EXPECT_EQ(first.added, 1) << core::describe(first);
  EXPECT_EQ(first.skipped_for("sent_mail"), 1);
  // All three messages are fetched in full, though one is queued: the other two are turned down
  // after the fetch.
  EXPECT_EQ(ann.gets(), 3u);
  const auto row = item("gmail", "gm:ann@example.com:" + ask);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, core::PENDING);
  // The summary is the sentence that asks, without the greeting line above it.
  EXPECT_EQ(row->summary, "please confirm the budget by Friday at 5pm.");

  // The newsletter and the user's own reply were fetched too: neither is fetched again.
  const core::Scan second = collect_gmail(cfg, connect);
  EXPECT_EQ(second.added, 0);
  // The second pass lists the mailbox again, but the count of fetches stays at three, so the
  // ledger is consulted between the listing and the fetch.
  EXPECT_EQ(ann.lists(), 2u);
  EXPECT_EQ(ann.gets(), 3u);
}

TEST_F(RemotePass, AnEndedGrantOrAFailedListingIsThatMailboxsProblemOnly) {
  link(ANN);
  link(BEN);
  ben.add(mail("Sam <sam@example.com>", "Lunch", "Can we meet on Friday at noon?"), FakeGmail::days_ago(0.1));
  google.end_grants_of(ANN);
  // Sets the reconnect mark by hand on a grant that still works, to show that a pass clears it as
  // well as sets it.
  connect.store(cfg).mark(accounts::GOOGLE, BEN, true);  // left over from an earlier pass

  core::Scan scan = collect_gmail(cfg, connect);
  EXPECT_EQ(scan.problems.size(), 1u);
  EXPECT_THAT(*scan.problem_for("gmail (ann@example.com)"), HasSubstr("Connect it again"));
  EXPECT_TRUE(needs_reconnect(ANN));
  EXPECT_FALSE(needs_reconnect(BEN));  // a token was had
  EXPECT_EQ(scan.added, 1);
  // Without a token the pass never gets as far as listing this mailbox.
  EXPECT_EQ(ann.lists(), 0u);

  link(ANN);  // connected again
  ann.fail_listing(503);
  scan = collect_gmail(cfg, connect);
  // A 503 on the listing comes after a token was granted, so it is reported as a problem but must
  // not ask the user to reconnect.
  EXPECT_FALSE(needs_reconnect(ANN));
  EXPECT_EQ(scan.problems.size(), 1u);
  EXPECT_EQ(*scan.problem_for("gmail (ann@example.com)"), "Backend Error");
  // One listing per pass over two passes: neither of ANN's failures kept BEN's mailbox from being
  // read.
  EXPECT_EQ(ben.lists(), 2u);
}

TEST_F(RemotePass, AssignmentsArriveApprovedFollowMovedDatesAndStayDismissed) {
  link(ANN);
  cfg.canvas_feed = canvas.feed_url();
  const std::string host = "school.instructure.com";
  // Four kinds of event, of which two may enter the queue: a timed assignment and an all-day one.
  // The appointment group is no assignment, and the last assignment was due four days ago.
  std::vector<FeedEvent> events = {
      {.uid = "event-assignment-1",
       .summary = "Essay 2 [ENGL 101 Writing]",
       .dtstart = feed_time(3),
       .url = testing::canvas_assignment_url(host, 12, 1)},
      {.uid = "event-appointment-group-3", .summary = "Office hours [ENGL 101]", .dtstart = feed_time(2)},
      {.uid = "event-assignment-2",
       .summary = "Lab 4 [CHEM 110L]",
       .dtstart = feed_time(5).substr(0, 8),
       .all_day = true},
      {.uid = "event-assignment-9", .summary = "Long gone [CHEM 110L]", .dtstart = feed_time(-4)},
  };
  canvas.set_feed(testing::canvas_feed(events));

  core::Scan scan = collect_canvas(cfg, connect);
  EXPECT_EQ(scan.added, 2);
  EXPECT_EQ(*scan.problem_for("canvas"),
            "No Google account with the Tasks scope — assignments are in the queue but not on a list.");
  // A note tells the user something without counting as a failure; the assignments were queued all
  // the same.
  EXPECT_TRUE(scan.is_note("canvas"));
  const auto essay = item("canvas", "event-assignment-1");
  ASSERT_TRUE(essay);
  EXPECT_EQ(essay->status, core::APPROVED);
  EXPECT_EQ(essay->title, "Essay 2");
  EXPECT_EQ(essay->why, "Canvas gives this a due date.");
  EXPECT_EQ(essay->date_kind, "stated");
  EXPECT_EQ(essay->certainty, 1.0);
  EXPECT_EQ(essay->link, "https://school.instructure.com/courses/12/assignments/1");
  EXPECT_TRUE(essay->time_known);
  // The lab's date was cut to its first eight characters, such as 20240601, so the item has a day
  // but no time.
  EXPECT_FALSE(item("canvas", "event-assignment-2")->time_known);
  EXPECT_FALSE(item("canvas", "event-assignment-9"));
  EXPECT_EQ(canvas.last_user_agent(), "Ferrowin");

  // The instructor moves the essay a day later; the user dismisses the lab.
  stores::Queue(cfg.queue_path).decide("canvas", "event-assignment-2", core::DISMISSED);
  events[0].dtstart = feed_time(4);
  canvas.set_feed(testing::canvas_feed(events));
  scan = collect_canvas(cfg, connect);
  EXPECT_EQ(scan.added, 0);
  // Compares instants rather than text, so the way the queue writes a date does not matter. A
  // missing due date becomes an empty string, which is no date to dereference, so the item must
  // have one.
  const auto micros = [](const std::optional<std::string>& iso) {
    return util::parse_iso(iso.value_or(""))->unix_micros();
  };
  // One day is 24 x 3600 x 1,000,000 = 86,400,000,000 microseconds. essay is the row read before
  // the move.
  EXPECT_EQ(micros(item("canvas", "event-assignment-1")->due_at), micros(essay->due_at) + 86'400'000'000LL);
  EXPECT_EQ(item("canvas", "event-assignment-2")->status, core::DISMISSED);
  // The Tasks note stands; the note of moved dates gives way to it.
  EXPECT_THAT(*scan.problem_for("canvas"), HasSubstr("No Google account with the Tasks scope"));
  const std::vector<std::string> stale{"event-assignment-9"};
  EXPECT_EQ(stores::Store(cfg.state_path).unseen("canvas", stale).size(), 0u);  // stale, yet recorded
}

TEST_F(RemotePass, ApprovedAssignmentsAreFiledOnceOnTheirOwnList) {
  FakeTasks tasks(google);
  link(ANN, {std::string(accounts::MAIL_SCOPES[0]), std::string(accounts::TASKS_SCOPES[0])});
  cfg.canvas_feed = canvas.feed_url();
  const std::string link = testing::canvas_assignment_url("school.instructure.com", 12, 1);
  std::vector<FeedEvent> events = {
      {.uid = "event-assignment-1",
       .summary = "Essay 2 [ENGL 101 Writing]",
       .dtstart = feed_time(3),
       .url = link},
      {.uid = "event-assignment-2", .summary = "Lab 4 [CHEM 110L]", .dtstart = feed_time(5)},
  };
  canvas.set_feed(testing::canvas_feed(events));

  core::Scan scan = collect_canvas(cfg, connect);
  EXPECT_EQ(scan.added, 2);
  EXPECT_EQ(*scan.problem_for("canvas"), "2 new task(s) on Varnet.");
  EXPECT_TRUE(scan.is_note("canvas"));
  std::string list;
  for (const auto& l : tasks.lists(ANN)) {
    // Finds the list by its title, since its id is made up by the server during the pass; list
    // stays empty if there is none.
    if (l["title"] == "Varnet") list = l["id"];
  }
  ASSERT_FALSE(list.empty()) << "the course list is made";
  const auto filed = tasks.tasks(list);
  ASSERT_EQ(filed.size(), 2u);
  EXPECT_EQ(filed[0]["title"], "ENGL 101: Essay 2");
  // The title takes the short course code, while the notes keep the full course name from the
  // brackets and put the link on a second line. The lab has no link, so its notes are one line.
  EXPECT_EQ(filed[0]["notes"], "ENGL 101 Writing\nhttps://school.instructure.com/courses/12/assignments/1");
  EXPECT_EQ(filed[1]["title"], "CHEM 110L: Lab 4");
  EXPECT_EQ(filed[1]["notes"], "CHEM 110L");
  // The queue row remembers the task's id and its list, which ties the item to the task filed for
  // it.
  const auto record = item("canvas", "event-assignment-1")->scheduled["tasks"];
  EXPECT_EQ(record["id"], filed[0]["id"]);
  EXPECT_EQ(record["list"], list);

  // A moved date is followed and said; nothing is filed twice, and a dismissed assignment whose task
  // record is gone is not filed again.
  stores::Queue(cfg.queue_path).decide("canvas", "event-assignment-2", core::DISMISSED);
  // With the task record removed, the dismissed status is all that is left to keep the lab from
  // being filed again.
  stores::Queue(cfg.queue_path).clear_scheduled("canvas", "event-assignment-2", "tasks");
  events[0].dtstart = feed_time(4);
  canvas.set_feed(testing::canvas_feed(events));
  scan = collect_canvas(cfg, connect);
  EXPECT_EQ(*scan.problem_for("canvas"), "1 due date(s) moved in Canvas.");
  EXPECT_EQ(tasks.tasks(list).size(), 2u);
  EXPECT_EQ(item("canvas", "event-assignment-2")->status, core::DISMISSED);
  std::size_t lists_named = 0;
  for (const auto& l : tasks.lists(ANN)) lists_named += l["title"] == "Varnet" ? 1 : 0;
  EXPECT_EQ(lists_named, 1u) << "the list is found, not made again";

  // With the Tasks API off, the first refusal stops filing for the pass and is said.
  events.push_back({.uid = "event-assignment-3", .summary = "Quiz 1 [ENGL 101]", .dtstart = feed_time(6)});
  events.push_back({.uid = "event-assignment-4", .summary = "Quiz 2 [ENGL 101]", .dtstart = feed_time(7)});
  canvas.set_feed(testing::canvas_feed(events));
  tasks.switch_api_off(true);
  // Counted beforehand so that the check below measures this pass alone. Two quizzes are waiting,
  // and a rise of one shows that the second was not tried after the first was refused.
  const std::size_t inserts_before = google.count("/tasks/v1/lists/" + list + "/tasks", "POST");
  scan = collect_canvas(cfg, connect);
  // Queueing does not depend on filing: both quizzes are added though neither reaches the list,
  // and that is why the next pass can file them.
  EXPECT_EQ(scan.added, 2);
  EXPECT_THAT(*scan.problem_for("canvas"),
              HasSubstr("Could not add a task: The Google Tasks API is switched off"));
  EXPECT_EQ(google.count("/tasks/v1/lists/" + list + "/tasks", "POST"), inserts_before + 1);
  tasks.switch_api_off(false);
  scan = collect_canvas(cfg, connect);
  EXPECT_EQ(*scan.problem_for("canvas"), "2 new task(s) on Varnet.") << "the rest are filed on the next pass";
}

TEST_F(RemotePass, AFloodingFeedFilesABoundedShareEachPassAndSaysTheRestWaits) {
  FakeTasks tasks(google);
  link(ANN, {std::string(accounts::MAIL_SCOPES[0]), std::string(accounts::TASKS_SCOPES[0])});
  cfg.canvas_feed = canvas.feed_url();
  // Thirty thousand assignments, a hundred a day: 6 MB, as a broken or hostile course site could send.
  std::vector<FeedEvent> events;
  // Integer division puts items 0 to 99 on day 1, 100 to 199 on day 2, and so on to day 300. Item
  // 499 falls on day 5 and item 500 on day 6, so a cut after 500 items lies between two days and
  // no tie in dates can blur it.
  for (int i = 0; i < 30000; ++i) {
    events.push_back({.uid = "event-assignment-" + std::to_string(i),
                      .summary = "Quiz " + std::to_string(i) + " [MATH 221]",
                      .dtstart = feed_time(1 + i / 100)});
  }
  canvas.set_feed(testing::canvas_feed(events));
  const auto course_list = [&] {
    for (const auto& l : tasks.lists(ANN)) {
      if (l["title"] == "Varnet") return tasks.tasks(l["id"]);
    }
    return std::vector<nlohmann::json>{};
  };
  const auto in_queue = [&] { return stores::Queue(cfg.queue_path).list(core::APPROVED, "school").size(); };
  const auto unseen = [&](int i) {
    const std::vector<std::string> guid{"event-assignment-" + std::to_string(i)};
    return stores::Store(cfg.state_path).unseen("canvas", guid).size() == 1;
  };

  core::Scan scan = collect_canvas(cfg, connect);
  // Two separate bounds apply: 500 assignments enter the queue and 50 tasks are filed per pass.
  // That leaves 500 - 50 = 450 queued but unfiled, and 30000 - 500 = 29500 not yet queued.
  EXPECT_EQ(scan.added, 500);
  EXPECT_EQ(in_queue(), 500u);
  EXPECT_EQ(course_list().size(), 50u);
  EXPECT_EQ(
      *scan.problem_for("canvas"),
      "50 new task(s) on Varnet. 450 more wait for the next check. 29500 later assignment(s) wait until "
      "sooner ones have passed.");
  EXPECT_TRUE(scan.is_note("canvas"));
  EXPECT_FALSE(unseen(499));
  EXPECT_TRUE(unseen(500)) << "what waits is still new when its turn comes";

  scan = collect_canvas(cfg, connect);
  // The 500 already taken are still in the feed and still ahead, so no new ones come in, while
  // filing goes on with the next 50.
  EXPECT_EQ(scan.added, 0);
  EXPECT_EQ(course_list().size(), 100u);
  EXPECT_THAT(*scan.problem_for("canvas"),
              HasSubstr("50 new task(s) on Varnet. 400 more wait for the next check."));

  // The soonest hundred have passed (here: left the feed); the next hundred come in, approved.
  events.erase(events.begin(), events.begin() + 100);
  canvas.set_feed(testing::canvas_feed(events));
  scan = collect_canvas(cfg, connect);
  EXPECT_EQ(scan.added, 100);
  // The bound is on what the feed still holds, not on rows in the queue. The 100 that left keep
  // their rows, so 500 + 100 = 600, and 29900 - 500 = 29400 go on waiting.
  EXPECT_EQ(in_queue(), 600u);
  EXPECT_TRUE(item("canvas", "event-assignment-599"));
  EXPECT_FALSE(item("canvas", "event-assignment-600"));
  EXPECT_THAT(*scan.problem_for("canvas"), HasSubstr("29400 later assignment(s) wait"));
  EXPECT_EQ(course_list().size(), 150u);

  // When filing fails, that is said, and what the queue leaves out still is.
  tasks.switch_api_off(true);
  scan = collect_canvas(cfg, connect);
  EXPECT_THAT(*scan.problem_for("canvas"),
              HasSubstr("Could not add a task: The Google Tasks API is switched off"));
  // The leading space shows that this sentence is appended to the failure text instead of being
  // replaced by it.
  EXPECT_THAT(*scan.problem_for("canvas"),
              HasSubstr(" 29400 later assignment(s) wait until sooner ones have passed."));
}

TEST_F(RemotePass, AFeedThatFailsIsACanvasProblemAndTheMailboxIsStillRead) {
  link(ANN);
  const std::string lunch = ann.add(mail("Sam <sam@example.com>", "Lunch", "Can we meet on Friday at noon?"),
                                    FakeGmail::days_ago(0.1));
  cfg.canvas_feed = canvas.feed_url();
  for (const auto& broken : {std::string("status"), std::string("50 MB"), std::string("malformed")}) {
    SCOPED_TRACE(broken);
    if (broken == "status") {
      canvas.set_status(500);
    } else if (broken == "50 MB") {
      canvas.set_mode(FakeCanvas::Mode::huge);
    } else {
      // Leaves the oversized mode of the round before, so that the feed set next is what gets
      // served.
      canvas.set_mode(FakeCanvas::Mode::serve);
      canvas.set_feed(
          testing::canvas_feed({{.uid = "event-assignment-1", .summary = "Quiz", .dtstart = "tomorrow"}}));
    }
    ::testing::internal::CaptureStderr();
    // The full pass is run here, not collect_canvas, because the point is that the mailbox step
    // still happens when the feed step fails.
    const core::Scan scan = collect_all(cfg, {.secrets = secrets});
    // Ends the capture before the first ASSERT, which could otherwise leave the test early with
    // stderr still redirected.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(scan.problem_for("canvas"));
    EXPECT_FALSE(scan.is_note("canvas"));
    EXPECT_THAT(said, HasSubstr("canvas: "));
    // The feed's token must show up neither in the log nor in the problem text, whichever way the
    // feed fails.
    EXPECT_THAT(said, ::testing::Not(HasSubstr(canvas.token())));
    EXPECT_THAT(*scan.problem_for("canvas"), ::testing::Not(HasSubstr(canvas.token())));
  }
  // Three rounds, one listing in each.
  EXPECT_EQ(ann.lists(), 3u);
  EXPECT_EQ(item("gmail", "gm:ann@example.com:" + lunch)->status, core::PENDING);
}

}  // namespace
}  // namespace ferrowin::collect
