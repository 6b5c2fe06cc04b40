// The review routes called directly over a real queue, learner and settings file in a scratch folder.
#include "web/api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/connect.hpp"
#include "bench/generators/chatdb_builder.hpp"
#include "calendar/calendar_service.hpp"
#include "core/build_info.hpp"
#include "core/config.hpp"
#include "core/source_table.hpp"
#include "judgement/learner.hpp"
#include "platform/wording.hpp"
#include "sources/exports/whatsapp.hpp"
#include "stores/review_queue.hpp"
#include "tests/accounts/memory_store.hpp"
#include "tests/support/sandbox.hpp"
#include "util/files.hpp"
#include "util/time.hpp"

namespace ferrowin::web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using nlohmann::json;

// value() throws when the text does not parse, so a mistyped timestamp stops the test instead of
// feeding it some other time.
util::Instant at(std::string_view iso) {
  return util::parse_iso(iso).value();
}

// Json here is the ordered variant, which iterates in insertion order, so comparing this list with
// an expected one checks the order of the fields in the answer and not just their presence. With
// plain nlohmann::json the keys would come back sorted and the order would be lost.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// Keeps the order of the list, so the comparisons below also pin down how a route sorts. at()
// throws on a row that has no guid.
std::vector<std::string> guids_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.at("guid").get<std::string>());
  return out;
}

// The routes and the helpers meet in the files of the sandbox and not in shared objects: add, item
// and totals open their own Queue or Learner for the one call, so they see what a route committed
// to disk rather than what its Context holds in memory. googletest builds a new fixture for every
// test, so nothing carries over between them.
class ApiTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below call sandbox.path in their initialisers, and
  // members are initialised in declaration order. It is also destroyed last for the same reason.
  testing::Sandbox sandbox;
  fs::path queue_path = sandbox.path("data/review.db");
  fs::path learn_path = sandbox.path("data/learned.db");
  fs::path config_path = sandbox.path("config.toml");
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  bool browser_works = true;
  std::atomic<int> scans{0};
  // scan_fn looks this up through the fixture at the time of the call, so a test may assign a new
  // pass after its Context is built and the next scan runs it.
  std::function<core::Scan()> pass = [] { return core::Scan{}; };

  // Options over the sandbox: a learner, settings read from the sandbox's file, a recording opener
  // and a counting scan.
  ServeOptions options(bool with_settings = true) {
    ServeOptions o;
    o.queue_path = queue_path;
    o.learn_path = learn_path;
    o.config_path = config_path;
    // The file is read at this call. A test that wants its own settings must write config.toml
    // before calling options(); with false, cfg stays unset, which is how the tests get a Context
    // without settings.
    if (with_settings) o.cfg = core::Config::load(config_path);
    // Captures the fixture itself, so a Context made from these options must not outlive the test.
    // The count goes up before the pass runs, so a pass that throws is counted too.
    o.scan_fn = [this] {
      ++scans;
      return pass();
    };
    o.open_url = [this](const std::string& url) {
      std::lock_guard lock(opened_mutex);
      opened.push_back(url);
      return browser_works;
    };
    return o;
  }

  // The identity of an item is the pair of source and guid; the rest is the same for every signal.
  // Later expectations lean on these values: chat42 comes back as who, and the body comes back as
  // quote and as text.
  static core::Signal signal(const std::string& source, const std::string& guid) {
    core::Signal s;
    s.source = source;
    s.guid = guid;
    s.sent_at = at("2024-05-10T09:00:00+00:00");
    s.body = "can you send the form by friday?";
    s.sender = "+15550001";
    s.thread_id = "chat42";
    return s;
  }

  // The ASSERT leaves this helper and not the test that called it: a failed add marks the test as
  // failed, yet the test runs on without the item. The queue is closed again on return, so the
  // item is in the file before a route looks for it.
  void add(const std::string& guid, stores::AddOptions extra = {}, const std::string& source = "imessage") {
    stores::Queue queue(queue_path);
    ASSERT_TRUE(queue.add(signal(source, guid), extra));
  }

  // Empty when the queue has no such pair. The callers dereference the result directly, so they
  // must ask for an item they have added under the same source.
  std::optional<core::ReviewItem> item(const std::string& guid, const std::string& source = "imessage") {
    return stores::Queue(queue_path).get(source, guid);
  }

  // Opening the Learner creates its file when there is none. A test that checks that no learner
  // file appeared must therefore not call this first.
  std::map<std::string, long long> totals() { return judgement::Learner(learn_path.string()).totals(); }

  // The last field of Call marks a remote caller, which the status route reports as remote. Both
  // helpers build local calls; the status test spells out its Call where it needs a remote one.
  static Call post(json body) { return Call{"", std::move(body), false}; }
  static Call get(std::string target) { return Call{std::move(target), json::object(), false}; }
};

TEST_F(ApiTest, ItemsSplitOverdueFromTodayAtLocalMidnight) {
  // Nine hours ahead of UTC, so UTC's midnight and the local one never coincide.
  testing::ScopedEnv tz("TZ", "Asia/Tokyo");
  // Has to come after TZ is set, since the machine's zone is what TZ says at that moment.
  const util::Zone tokyo = util::Zone::machine();
  // The first ten characters of the ISO text are the local date. If the clock reads
  // 2024-05-10T16:00Z, Tokyo is at 01:00 on the 11th, so date is 2024-05-11 and the midnight below
  // is 2024-05-10T15:00Z, an hour ago. Taking the date from UTC would give the 10th and a midnight
  // one day too early.
  const std::string date = tokyo.localize(util::now_utc()).iso().substr(0, 10);
  const util::Instant midnight = util::parse_iso_in(date + "T00:00:00", tokyo).value();
  add("late-yesterday", {.due_at = midnight - std::chrono::hours(1)});
  // Due at 00:30 local time, which has already gone by for most of the day. It must still be
  // listed under items: past is decided by the local day and not by the minute.
  add("early-today", {.due_at = midnight + std::chrono::minutes(30)});
  add("undated");
  add("approved-overdue", {.due_at = midnight - std::chrono::hours(30)});
  add("mail", {.due_at = midnight + std::chrono::hours(2)}, "gmail");
  ASSERT_TRUE(stores::Queue(queue_path).decide("imessage", "approved-overdue", "approved"));
  Context ctx(options());

  // A missing status and an unknown one both give the pending list, so the same expectations hold
  // for the three targets.
  for (const char* target : {"/api/items", "/api/items?status=pending", "/api/items?status=bogus"}) {
    const Json answer = Json::parse(*api::items(ctx, get(target)));
    ASSERT_EQ(keys_of(answer), (std::vector<std::string>{"items", "past", "counts"})) << target;
    // Sorted by due time with the undated item last: 00:30, then 02:00, then none.
    EXPECT_EQ(guids_of(answer["items"]), (std::vector<std::string>{"early-today", "mail", "undated"}))
        << target;
    EXPECT_EQ(guids_of(answer["past"]), std::vector<std::string>{"late-yesterday"}) << target;
    // Four items are pending, but late-yesterday sits under past and is left out, so the count is
    // 3 and agrees with the length of items.
    EXPECT_EQ(answer["counts"]["pending"], 3) << target;
    EXPECT_EQ(answer["items"][0]["who"], "chat42") << target;
  }
  // %61 is an escaped letter a, so the filter works only if the query is decoded before it is
  // compared. The kind mail takes in the gmail source and drops the chat items that are pending
  // too.
  const Json mail = Json::parse(*api::items(ctx, get("/api/items?kind=m%61il&status=pending")));
  EXPECT_EQ(guids_of(mail["items"]), std::vector<std::string>{"mail"});
  const Json approved = Json::parse(*api::items(ctx, get("/api/items?status=approved")));
  // This item was due 30 hours before midnight, yet it is in items and past is empty: the split by
  // day is for what still awaits a decision.
  EXPECT_EQ(guids_of(approved["items"]), std::vector<std::string>{"approved-overdue"});
  EXPECT_TRUE(approved["past"].empty());
}

TEST_F(ApiTest, DecisionsMoveTheLearnerExampleWithTheStatus) {
  add("a");
  Context ctx(options());
  struct Step {
    const char* status;
    bool ok;
    Json was;
    long long approved;
    long long dismissed;
  };
  // The steps run in order on one item, so was in each row is the status the rows before it left
  // behind. The learner holds at most one example for the item: dismissed gives 0 and 1, then
  // approved takes that one back and adds its own, giving 1 and 0. The refused last row still
  // reports the current status, pending.
  const std::vector<Step> steps{
      {"dismissed", true, "pending", 0, 1}, {"approved", true, "dismissed", 1, 0},
      {"approved", true, "approved", 1, 0},  // the same way twice trains once
      {"pending", true, "approved", 0, 0},   // back to review only withdraws
      {"archived", false, "pending", 0, 0},  // not a status: nothing changes
  };
  for (const auto& step : steps) {
    const Json answer = api::decide(ctx, post({{"guid", "a"}, {"status", step.status}}));
    // Comparing the dumped text also fixes the order of the fields. unscheduled is null because
    // the request did not ask for anything to be taken off a calendar.
    EXPECT_EQ(answer.dump(), (Json{{"ok", step.ok}, {"was", step.was}, {"unscheduled", nullptr}}).dump())
        << step.status;
    const auto counts = totals();
    // at() throws if a label is missing, so the learner has to report a zero for a label that has
    // no examples left.
    EXPECT_EQ(counts.at("approved"), step.approved) << step.status;
    EXPECT_EQ(counts.at("dismissed"), step.dismissed) << step.status;
  }
  EXPECT_EQ(item("a")->status, "pending");
  // An unknown guid differs from an unknown status in was: there is no item to report on, so it is
  // null.
  EXPECT_EQ(api::decide(ctx, post({{"guid", "gone"}, {"status", "approved"}})).dump(),
            R"({"ok":false,"was":null,"unscheduled":null})");
}

TEST_F(ApiTest, TheFirstDecisionMakesGoodADecisionTheLearnerNeverSaw) {
  add("a");
  add("b");
  // A decision that reached the queue and not the learner: the run was killed between the two.
  ASSERT_TRUE(stores::Queue(queue_path).decide("imessage", "a", "approved"));
  // Opening it here matters because the Context then starts with a learner that is present but
  // behind the queue: zero examples against one approved item.
  judgement::Learner(learn_path.string()).totals();  // the learner file exists, untrained
  Context ctx(options());
  struct Step {
    const char* guid;
    const char* status;
    long long approved;
    long long dismissed;
  };
  // Deciding b first adds the missing example for a, then its own, so approved goes straight to 2.
  // Dismissing a moves one example across, 1 and 1, and sending a back to review withdraws that
  // one. What remains, 1 and 0, is b's approval.
  const std::vector<Step> steps{
      {"b", "approved", 2, 0},   // a is trained on the way
      {"a", "dismissed", 1, 1},  // the example a's approval left is the one withdrawn
      {"a", "pending", 1, 0},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(api::decide(ctx, post({{"guid", step.guid}, {"status", step.status}}))["ok"]);
    const auto counts = totals();
    EXPECT_EQ(counts.at("approved"), step.approved) << step.guid << " " << step.status;
    EXPECT_EQ(counts.at("dismissed"), step.dismissed) << step.guid << " " << step.status;
  }
}

TEST_F(ApiTest, DecidingWithoutALearnerTrainsNothingAndUnscheduleTakesALocalRecordOff) {
  add("a");
  add("b");
  // Both items get the same calendar record with no event id, so the only difference between them
  // below is whether the request asks to unschedule.
  for (const char* guid : {"a", "b"})
    stores::Queue(queue_path)
        .mark_scheduled("imessage", guid, "calendar", Json{{"how", "eventkit"}, {"id", nullptr}});
  auto o = options();
  // Without a path the Context has no learner, though the settings are still loaded. Decisions
  // must then reach the queue on their own.
  o.learn_path.reset();
  Context ctx(o);
  // This computer's calendar cannot be changed from here: the record goes, with a note saying so.
  const Json answer = api::decide(ctx, post({{"guid", "a"}, {"status", "dismissed"}, {"unschedule", 1}}));
  EXPECT_EQ(answer["ok"], true);
  // removed says whether the event itself was taken off the calendar. It is false here although
  // the item's record is dropped, which is what the check on scheduled confirms.
  EXPECT_EQ(answer["unscheduled"]["removed"], false);
  EXPECT_EQ(answer["unscheduled"]["note"], platform::wording::REMOVE_LOCAL_EVENT_YOURSELF);
  EXPECT_FALSE(item("a")->scheduled.contains("calendar"));
  // Without unschedule in the request a dismissal leaves the calendar record alone and reports
  // null rather than an empty result.
  const Json kept = api::decide(ctx, post({{"guid", "b"}, {"status", "dismissed"}}));
  EXPECT_EQ(kept.dump(), R"({"ok":true,"was":"pending","unscheduled":null})");
  EXPECT_TRUE(item("b")->scheduled.contains("calendar"));
  // Checked on the file system, because opening a Learner to look inside would create the file.
  EXPECT_FALSE(fs::exists(learn_path));
}

// Four threads decide 24 items of their own and fight over one shared item while a fifth runs
// passes that write the same queue file. Afterwards the learner's totals must equal the decided
// items in the queue. A lost update, or an example withdrawn twice, would make the two disagree.
TEST_F(ApiTest, ConcurrentDecisionsDuringAPassLoseNothing) {
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 6;
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < PER_THREAD; ++i) add("t" + std::to_string(t) + "-" + std::to_string(i));
  }
  add("shared");
  std::atomic<bool> done{false};
  // A plain int is enough: scan is called from one thread here and returns the result of its pass,
  // so two passes do not overlap.
  int added = 0;
  // The pass writes to the same queue while the decisions land.
  pass = [&] {
    stores::Queue queue(queue_path);
    queue.add(signal("gmail", "pass-" + std::to_string(added++)));
    return core::Scan{};
  };
  Context ctx(options());
  // A pass after every decision that landed since the last one, so passes and decisions interleave.
  std::atomic<int> decisions{0};
  std::thread scanner([&] {
    while (!done) {
      // Read before the scan and not after it. If a decision lands while the pass runs, the count
      // no longer equals seen and wait returns at once; read afterwards, that decision would be
      // missed and the thread would sleep until the next one.
      const int seen = decisions.load();
      api::scan(ctx, post(json::object()));
      decisions.wait(seen);
    }
  });
  std::vector<std::thread> deciders;
  for (int t = 0; t < THREADS; ++t) {
    // t is copied because the loop goes on changing it while the threads run. The rest is captured
    // by reference and outlives the threads, which are joined below.
    deciders.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        const std::string guid = "t" + std::to_string(t) + "-" + std::to_string(i);
        // Every item changes its mind once on the way, so withdrawals race with additions too.
        api::decide(ctx, post({{"guid", guid}, {"status", "dismissed"}}));
        // For even i this turns the dismissal into an approval, and for odd i it repeats the same
        // decision, which must not train again. With six items a thread ends on three of each, so
        // the four threads leave 12 approved and 12 dismissed.
        api::decide(ctx, post({{"guid", guid}, {"status", i % 2 == 0 ? "approved" : "dismissed"}}));
        // Neighbouring threads ask for opposite statuses at the same i, so the shared item keeps
        // flipping. Which decision lands last depends on timing, which is why the expected totals
        // are read from the queue afterwards and not written down.
        api::decide(ctx, post({{"guid", "shared"}, {"status", (t + i) % 2 == 0 ? "approved" : "dismissed"}}));
        ++decisions;
        decisions.notify_one();
      }
    });
  }
  for (auto& thread : deciders) thread.join();
  // done must be set before the count is raised. The other way round the scanner could wake, find
  // done still false, read the new count, run one more pass and then wait for a change that does
  // not come, and join would hang.
  done = true;
  ++decisions;
  decisions.notify_one();
  scanner.join();

  long long approved = 0;
  long long dismissed = 0;
  for (const auto& status : {"approved", "dismissed"}) {
    for (const auto& found : stores::Queue(queue_path).list(status)) {
      // The passes add gmail items to the same queue; the tally is meant for the items the threads
      // decided.
      if (found.source != "imessage") continue;
      (found.status == "approved" ? approved : dismissed)++;
    }
  }
  // 4 times 6 plus the shared item makes 25. Every one was decided at least once, so a lower sum
  // means a decision did not reach the queue.
  EXPECT_EQ(approved + dismissed, THREADS * PER_THREAD + 1);
  const auto counts = totals();
  EXPECT_EQ(counts.at("approved"), approved);
  EXPECT_EQ(counts.at("dismissed"), dismissed);
  EXPECT_GT(scans.load(), 0);
}

TEST_F(ApiTest, TaskDetailAddsTheItemAndTheLearnersView) {
  add("a", {.due_at = at("2024-05-11T17:00:00+00:00"),
            .intent_keys = {"deadline"},
            .plan_score = 0.4,
            .why = "asks for a form",
            .certainty = 0.8,
            .title = "Send the form",
            .link = ""});
  Context ctx(options());
  // This approval is the one example the learner has, which is where trained_on 1 and the verdict
  // still at learning come from.
  api::decide(ctx, post({{"guid", "a"}, {"status", "approved"}}));

  const Json detail = api::task(ctx, post({{"guid", "a"}}));
  // The list is in answer order. verdict, why and trained_on come at the end and are the learner's
  // part.
  EXPECT_EQ(
      keys_of(detail),
      (std::vector<std::string>{
          "title",     "who",        "due_at",  "source",      "quote",        "intents",   "steps",
          "note",      "plan_score", "sent_at", "from_me",     "kept_because", "certainty", "event_title",
          "scheduled", "status",     "link",    "source_link", "verdict",      "why",       "trained_on"}));
  EXPECT_EQ(detail["quote"], "can you send the form by friday?");
  // There is no web page to link to for an iMessage item, so the field is present but null.
  EXPECT_EQ(detail["source_link"], nullptr);
  add("gm:ann@example.com:18c2f", {.due_at = at("2024-05-11T17:00:00+00:00")}, "gmail");
  EXPECT_EQ(api::task(ctx, post({{"guid", "gm:ann@example.com:18c2f"}, {"source", "gmail"}}))["source_link"],
            "https://mail.google.com/mail/u/ann@example.com/#all/18c2f");
  EXPECT_EQ(detail["kept_because"], "asks for a form");
  EXPECT_EQ(detail["event_title"], "Send the form");
  EXPECT_EQ(detail["status"], "approved");
  EXPECT_EQ(detail["scheduled"], Json::object());
  // A single example is not enough for an opinion: the score stays in the middle at 0.5 and
  // confident is false.
  EXPECT_EQ(detail["verdict"].dump(), R"({"label":"learning","score":0.5,"confident":false})");
  EXPECT_EQ(detail["trained_on"], 1);

  auto o = options();
  o.learn_path.reset();
  Context bare(o);
  // Without a learner the verdict is left out altogether, rather than sent as null, so a reader
  // has to test for the key.
  EXPECT_FALSE(api::task(bare, post({{"guid", "a"}})).contains("verdict"));
  // The guid exists, but under imessage. Looking it up under another source must not find it.
  EXPECT_EQ(api::task(ctx, post({{"guid", "a"}, {"source", "gmail"}})).dump(), R"({"error":"not found"})");
}

TEST_F(ApiTest, TaskDoneNeedsAFiledTaskAndAnAccountThatFilesTasks) {
  add("plain", {}, "canvas");
  add("filed", {}, "canvas");
  // Being on a task list is recorded under the key tasks on the item; this is what tells filed
  // from plain.
  stores::Queue(queue_path).mark_scheduled("canvas", "filed", "tasks", Json{{"id", "t1"}});
  Context ctx(options());
  // The request names no source although the items are canvas ones, so the route has to look under
  // canvas by itself. An item without a record and an item that does not exist get the same
  // answer.
  EXPECT_EQ(api::task_done(ctx, post({{"guid", "plain"}})).dump(),
            R"({"error":"That one is not on a task list."})");
  EXPECT_EQ(api::task_done(ctx, post({{"guid", "missing"}})).dump(),
            R"({"error":"That one is not on a task list."})");
  EXPECT_EQ(api::task_done(ctx, post({{"guid", "filed"}})).dump(),
            R"({"error":"No Google account can change tasks right now. Reconnect it under Accounts."})");
  // The refusal must leave the record as it was. Marked done here, the item would look finished
  // while the task is still open on the list.
  EXPECT_FALSE(item("filed", "canvas")->scheduled["tasks"].contains("done"));
}

TEST_F(ApiTest, FocusIsHandedOutOnceAndItsMembersBecomeText) {
  Context ctx(options());
  EXPECT_EQ(api::focus(ctx, get("/api/focus")).dump(), R"({"focus":null})");
  EXPECT_EQ(api::set_focus(ctx, post({{"guid", "g1"}})).dump(), R"({"ok":true})");
  // Values that are not text are written out as text: 42 becomes 42, true becomes True, 1.5 stays
  // 1.5. The request g1 was not collected in time, and the next read shows just the newer one.
  api::set_focus(ctx, post({{"guid", 42}, {"source", true}, {"action", 1.5}}));  // replaces the unread one
  EXPECT_EQ(api::focus(ctx, get("/api/focus")).dump(),
            R"({"focus":{"guid":"42","source":"True","action":"1.5"}})");
  // Reading takes the request away, so a page that polls acts on it once.
  EXPECT_EQ(api::focus(ctx, get("/api/focus")).dump(), R"({"focus":null})");
  // null and the empty array count as not given, so guid falls back to empty text and source to
  // imessage. The large number keeps its exponent, 1e+16, instead of being spelled out in digits.
  api::set_focus(ctx, post({{"guid", nullptr}, {"source", json::array()}, {"action", 1e16}}));
  EXPECT_EQ(api::focus(ctx, get("/api/focus")).dump(),
            R"({"focus":{"guid":"","source":"imessage","action":"1e+16"}})");
}

TEST_F(ApiTest, OnlyKnownLinksReachTheBrowser) {
  // A link becomes known by being stored on a queue item, and the whole link has to match:
  // assignment 7 opens and assignment 8 on the same site does not. The http link below is stored
  // as well and is still refused, so https is required on top.
  add("assignment", {.link = "https://school.example/courses/1/assignments/7"}, "canvas");
  add("plain-http", {.link = "http://school.example/a/1"}, "canvas");
  Context ctx(options());
  struct Case {
    json link;
    bool opens;
  };
  // The Google entries are accepted by prefix. The host must be complete:
  // calendar.google.com.evil.example starts with the same letters but is a different site. The
  // number 12 must be answered like any unknown link and not raise a type error. The last row
  // shows that text outside ASCII is fine as such; it is control and direction characters that are
  // refused.
  const std::vector<Case> cases{
      {"https://school.example/courses/1/assignments/7", true},
      {"https://calendar.google.com/calendar/r/eventedit", true},
      {"https://www.google.com/calendar/event?eid=x", true},
      {"https://mail.google.com/mail/u/0/#inbox", true},
      {"https://school.example/courses/1/assignments/8", false},
      {"https://calendar.google.com.evil.example/", false},
      {"http://school.example/a/1", false},
      {"https://", false},
      {"", false},
      {12, false},
      // Allowed prefixes followed by what could split the opener's argument or disguise the link.
      {"https://mail.google.com/\nhttps://evil.example/", false},
      {"https://mail.google.com/\r", false},
      {"https://mail.google.com/\t", false},
      {"https://mail.google.com/\u007f", false},
      {"https://mail.google.com/\u0085", false},
      {"https://mail.google.com/\u202egpj.exe", false},
      {"https://mail.google.com/\u2066x\u2069", false},
      {"https://mail.google.com/caf\u00e9", true},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the check below sees what this link did and not what an earlier
    // one opened.
    opened.clear();
    const Json answer = api::open_link(ctx, post({{"link", c.link}}));
    if (c.opens) {
      EXPECT_EQ(answer.dump(), R"({"ok":true})") << c.link;
      // The browser gets the link exactly as it was sent, once.
      EXPECT_EQ(opened, std::vector<std::string>{c.link.get<std::string>()});
    } else {
      EXPECT_EQ(answer.dump(), R"({"error":"Unknown link."})") << c.link;
      EXPECT_TRUE(opened.empty()) << c.link;
    }
  }
}

TEST_F(ApiTest, SetupPagesOpenByNameAndABrowserFailureIsSaid) {
  Context ctx(options());
  EXPECT_EQ(api::open_url(ctx, post({{"name", "google-console"}})).dump(), R"({"ok":true})");
  EXPECT_EQ(api::open_url(ctx, post({{"name", "telegram-api"}})).dump(), R"({"ok":true})");
  // The route takes a name and not an address, so even the very address that telegram-api stands
  // for is turned down.
  EXPECT_EQ(api::open_url(ctx, post({{"name", "https://my.telegram.org/apps"}})).dump(),
            R"({"error":"Unknown link."})");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://console.cloud.google.com/apis/credentials",
                                              "https://my.telegram.org/apps"}));
  // The opener reads this flag when it is called, so the Context built above is affected too. The
  // link used next is an allowed one, which leaves the browser as the one thing that can fail.
  browser_works = false;
  EXPECT_EQ(api::open_link(ctx, post({{"link", "https://mail.google.com/"}})).dump(),
            R"({"error":"The browser would not open it."})");

  bool asked = false;
  auto o = options();
  o.open_settings_fn = [&] { asked = true; };
  Context with_pane(o);
  EXPECT_EQ(api::open_settings(with_pane, post(json::object())).dump(), R"({"ok":true})");
  EXPECT_TRUE(asked);
  // ctx was built without open_settings_fn, and the route still answers ok rather than calling an
  // empty function.
  EXPECT_EQ(api::open_settings(ctx, post(json::object())).dump(), R"({"ok":true})");
}

TEST_F(ApiTest, ChangingSettingsWritesReloadsAndRescans) {
  pass = [] {
    core::Scan s;
    s.added = 2;
    s.rescanned = true;
    s.skip("groups", 3);
    return s;
  };
  Context ctx(options());
  // 0 is below the smallest lookback and is raised to 1, and applied reports the value that was
  // stored, not the one that was sent. The unknown key colour is dropped without spoiling the rest
  // of the request.
  const Json answer = api::change_settings(ctx, post({{"lookback_days", 0}, {"colour", "blue"}}));
  EXPECT_EQ(answer.dump(), R"({"ok":true,"applied":{"lookback_days":1},"added":2,"rescanned":true})");
  EXPECT_EQ(scans.load(), 1);
  // The running settings and the file are checked apart, since a change could reach one and not
  // the other.
  EXPECT_EQ(ctx.config()->lookback_days, 1);
  EXPECT_EQ(core::Config::load(config_path).lookback_days, 1);
  EXPECT_TRUE(ctx.state().checked_at().has_value());
  EXPECT_EQ(api::settings(ctx, get("/api/settings"))["skipped"].dump(), R"({"groups":3})");

  // With no known key left there is nothing to write, so no new pass starts and the scan count
  // stays at 1.
  EXPECT_EQ(api::change_settings(ctx, post({{"colour", "blue"}})).dump(),
            R"({"ok":false,"error":"Nothing to change."})");
  EXPECT_EQ(scans.load(), 1);

  pass = []() -> core::Scan { throw std::runtime_error("mail went away"); };
  // The settings are saved before the pass runs, so a pass that throws does not undo them: the
  // answer keeps ok and applied and carries the error beside them.
  EXPECT_EQ(api::change_settings(ctx, post({{"include_groups", false}})).dump(),
            R"({"ok":true,"applied":{"include_groups":false},"error":"mail went away"})");
  EXPECT_FALSE(ctx.config()->include_groups);
}

TEST_F(ApiTest, SettingsChangesNeedSettingsAndAWritableFile) {
  Context bare(options(false));
  EXPECT_EQ(api::change_settings(bare, post({{"include_groups", false}})).dump(),
            R"({"error":"No configuration loaded."})");
  auto o = options(false);
  // Set by hand, so this Context gets past the check for a loaded configuration and the failure
  // comes from writing the file.
  o.cfg = core::Config{};
  fs::create_directories(config_path);  // a folder where the file should be
  Context blocked(o);
  const Json answer = api::change_settings(blocked, post({{"include_groups", false}}));
  // The words come from the system and vary, so the test asks for some text and not for a
  // particular one.
  ASSERT_TRUE(answer.contains("error"));
  EXPECT_FALSE(answer["error"].get<std::string>().empty());
  EXPECT_EQ(scans.load(), 0);
}

TEST_F(ApiTest, ASettingsFileTheWriterCannotChangeIsAnErrorAndStaysAsItWas) {
  const std::string mine = "scope = { lookback_days = 7 } # mine\n";
  sandbox.write("config.toml", mine);
  Context ctx(options());
  // The message gives the path and the line number, 1 here, so the user can find the table to
  // rewrite by hand.
  EXPECT_EQ(api::change_settings(ctx, post({{"lookback_days", 14}})).dump(),
            Json({{"error",
                   config_path.string() +
                       ":1: scope is written as an inline table (scope = { ... }), which cannot be changed "
                       "here; write it as a [scope] table. The file is unchanged."}})
                .dump());
  EXPECT_EQ(sandbox.read("config.toml"), mine);
  // The settings in memory must stay in step with the file, so the refused 14 must not show up
  // here either.
  EXPECT_EQ(ctx.config()->lookback_days, 7);
  EXPECT_EQ(scans.load(), 0);
}

TEST_F(ApiTest, ScanRecordsThePassOrSaysWhyItFailed) {
  pass = [] {
    core::Scan s;
    s.added = 1;
    s.skip("outbound", 2);
    s.problem("Gmail", "token expired");
    return s;
  };
  Context ctx(options());
  EXPECT_EQ(api::scan(ctx, post(json::object())).dump(),
            R"({"added":1,"skipped":{"outbound":2},"rescanned":false,"problems":{"Gmail":"token expired"}})");
  // The second pass skips two more messages. The skipped counts add up over passes, 2 plus 2,
  // while the answer to one scan lists that pass alone.
  api::scan(ctx, post(json::object()));
  const auto checked = ctx.state().checked_at();
  EXPECT_TRUE(checked.has_value());
  EXPECT_EQ(ctx.state().skipped().dump(), R"({"outbound":4})") << "each pass read two more";

  pass = []() -> core::Scan { throw std::runtime_error("database is locked"); };
  ::testing::internal::CaptureStderr();
  const Json failed = api::scan(ctx, post(json::object()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "scan failed: database is locked\n");
  EXPECT_EQ(failed.dump(), R"({"error":"database is locked"})");
  // A failed pass leaves no trace in the state: the time of the last good check and the skipped
  // total are what they were before it.
  EXPECT_EQ(ctx.state().checked_at(), checked);
  EXPECT_EQ(ctx.state().skipped().dump(), R"({"outbound":4})");
}

// The status answer's counters: each moves when what it names changed, whoever changed it, and stays
// put otherwise, so a page that polls the status draws again only what moved.
TEST_F(ApiTest, StatusCountsWhatChanged) {
  add("a");
  Context ctx(options());
  const auto counters = [&] { return api::status(ctx, get("/api/status"))["changes"]; };
  // The counters are compared with each other and not with fixed numbers, because add has already
  // written to the queue before the Context existed.
  const Json first = counters();
  EXPECT_EQ(counters(), first) << "nothing changed between two looks";

  struct Step {
    const char* what;
    const char* moves;
    std::function<void()> change;
  };
  // Each row names the one counter its change must move. The commit through add uses a connection
  // of its own that the Context knows nothing about, so the queue counter has to follow the file
  // and cannot just count decisions made through the routes.
  const std::vector<Step> steps{
      {"a decision", "queue",
       [&] {
         api::decide(ctx, post({{"guid", "a"}, {"status", "approved"}}));
       }},
      {"another connection's commit", "queue", [&] { add("b"); }},
      {"a focus request", "focus",
       [&] {
         api::set_focus(ctx, post({{"guid", "a"}}));
       }},
      {"a pass", "pass", [&] { api::scan(ctx, post(json::object())); }},
      {"settings read again", "settings", [&] { ctx.reload(); }},
  };
  Json before = first;
  for (const auto& step : steps) {
    step.change();
    const Json after = counters();
    // Goes over all the counters and not just the expected one, so a change that stirs an
    // unrelated counter fails as well.
    for (const auto& [name, value] : after.items()) {
      // A pass may write the queue as well.
      const bool pass_writes = std::string(step.moves) == "pass" && name == "queue";
      if (name == step.moves) {
        EXPECT_GT(value.get<std::uint64_t>(), before[name].get<std::uint64_t>()) << step.what;
      } else if (!pass_writes) {
        EXPECT_EQ(value, before[name]) << step.what << ": " << name;
      }
    }
    // The next step is measured from here, so moves from earlier steps do not count for later
    // ones.
    before = after;
  }
}

TEST_F(ApiTest, StatusSettingsAndSourcesWithAndWithoutSettings) {
  // Without settings the routes still answer with a full set of fields, so a page can draw itself.
  // sources alone has nothing to list and gives an empty array.
  Context bare(options(false));
  EXPECT_EQ(
      api::status(bare, get("/api/status")).dump(),
      R"({"access":true,"app":"","checked_at":null,"checking":false,"every":300,"update":null,"version":")" +
          std::string(build::VERSION) +
          R"(","remote":false,"changes":{"pass":0,"settings":0,"focus":0,"queue":0}})");
  EXPECT_EQ(
      api::settings(bare, get("/api/settings")).dump(),
      R"({"include_groups":false,"include_outbound":false,"include_undated":false,"read_imessage":true,)"
      R"("read_gmail":true,"read_canvas":true,"mail_include_sent":false,"mail_include_undated":false,)"
      R"("lookback_days":30,"skipped":{},"problems":{},"notes":[]})");
  EXPECT_EQ(api::sources(bare, get("/api/sources")), Json::array());

  // Messages named in the settings: only then is there a database whose access the status reports.
  sandbox.write("config.toml", "[source]\ndb_path = \"" + sandbox.path("chat.db").string() + "\"\n");
  // Has to follow the write above, since options() reads the file.
  auto o = options();
  o.status_fn = [] { return Json{{"access", false}, {"app", "Terminal"}}; };
  o.auto_check_seconds = 60;
  Context ctx(o);
  // Built by hand to set the last field, which comes back as remote.
  const Json status = api::status(ctx, Call{"/api/status", json::object(), true});
  EXPECT_EQ(status["access"], false);
  EXPECT_EQ(status["app"], "Terminal");
  EXPECT_EQ(status["every"], 60);
  EXPECT_EQ(status["remote"], true);
  // The file does not mention groups, so true is the default of loaded settings, whereas the
  // answer without settings says false.
  EXPECT_EQ(api::settings(ctx, get("/api/settings"))["include_groups"], true);
  const Json listed = api::sources(ctx, get("/api/sources"));
  ASSERT_TRUE(listed.is_array());
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(keys_of(listed[0]), (std::vector<std::string>{"key", "label", "ready", "note", "broken"}));

  // What the last pass could not read shows as not working, with its reason, until a pass reads it.
  ctx.state().finish_pass(core::failed("imessage", "no Messages database at /nowhere/chat.db"),
                          util::now_utc());
  const Json broken = api::sources(ctx, get("/api/sources"));
  EXPECT_EQ(broken[0]["key"], "imessage");
  EXPECT_EQ(broken[0]["ready"], false);
  EXPECT_EQ(broken[0]["broken"], true);
  EXPECT_EQ(broken[0]["note"], "no Messages database at /nowhere/chat.db");
  // An empty pass reports no failures, which clears the old one: the note goes back to what it was
  // before the failure.
  ctx.state().finish_pass(core::Scan{}, util::now_utc());
  EXPECT_EQ(api::sources(ctx, get("/api/sources"))[0]["note"], listed[0]["note"]);

  // A mailbox that failed puts Gmail among the broken sources, naming the mailbox; a note about the
  // course feed, which was read, does not make Canvas broken, and the settings say it is a note.
  core::Scan remote = core::failed("gmail (ann@example.com)", "Google has ended this account's grant.");
  remote.note("canvas", "2 new task(s) on Varnet.");
  ctx.state().finish_pass(remote, util::now_utc());
  // Returns null when the key is not listed. Indexing null gives null, so a missing source fails
  // the comparison instead of passing unnoticed.
  const auto source = [&](const std::string& key) {
    for (const auto& s : api::sources(ctx, get("/api/sources")))
      if (s["key"] == key) return s;
    return Json();
  };
  EXPECT_EQ(source("gmail")["broken"], true);
  // The mailbox named in brackets in the failure's key moves to the front of the note, while the
  // key itself is matched to plain gmail.
  EXPECT_EQ(source("gmail")["note"], "ann@example.com: Google has ended this account's grant.");
  EXPECT_EQ(source("canvas")["broken"], false);
  const Json settings = api::settings(ctx, get("/api/settings"));
  // problems holds the failure and the note together, hence 2; notes then names the keys that are
  // mere remarks, so the page can tell them apart.
  EXPECT_EQ(settings["problems"].size(), 2u);
  EXPECT_EQ(settings["notes"], Json::array({"canvas"}));
}

// The page draws its source names, kinds and switches from the program's tables, handed over with the
// page itself so nothing waits for a request.
TEST_F(ApiTest, PageTablesComeFromTheProgramsTables) {
  const std::string script = api::page_tables_script();
  const std::string head = "<script>const FERROWIN_TABLES = ", tail = ";</script>";
  ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
  // The lengths can be subtracted without running below zero because the ASSERT above has
  // established both ends.
  const std::string body = script.substr(head.size(), script.size() - head.size() - tail.size());
  // The data sits inside a script element, and a closing script tag in a label would end the
  // element early and cut the table off.
  EXPECT_EQ(body.find("</"), std::string::npos);
  const Json tables = Json::parse(body);
  ASSERT_EQ(tables["sources"].size(), core::SOURCES.size());
  EXPECT_EQ(tables["sources"][0], (Json{{"key", "imessage"}, {"label", "iMessage"}, {"kind", "chat"}}));
  std::vector<std::string> groups, masters, first_rows;
  for (const auto& group : tables["scope"]) {
    groups.push_back(group["group"]);
    masters.push_back(group["master"]);
    first_rows.push_back(group["rows"][0][0]);
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"iMessage", "School", "Mail"}));
  EXPECT_EQ(masters, (std::vector<std::string>{"read_imessage", "read_canvas", "read_gmail"}));
  // The first row of a group is its master switch, so the name in master has to match the setting
  // in that row. A row is an array of setting, label and explanation, in that order.
  EXPECT_EQ(first_rows, masters);
  EXPECT_EQ(tables["scope"][0]["rows"][1],
            Json::array({"include_groups", "Group chats",
                         "Where plans usually get made — and the noisiest thing here."}));
}

TEST_F(ApiTest, NotchSummarisesUpcomingItems) {
  // Taken from the clock, because the route lists what is still to come and a fixed date would one
  // day fall behind.
  const util::Instant soon = util::now_utc() + std::chrono::hours(3);
  const std::string long_text(200, 'x');
  add("soon", {.due_at = soon, .time_known = true, .title = "Hand in form"});
  add("later", {.due_at = soon + std::chrono::hours(24), .all_day = true}, "gmail");
  add("undated");
  stores::Queue(queue_path).mark_scheduled("imessage", "soon", "calendar", Json{{"how", "ics"}});
  {
    auto s = signal("imessage", "wordy");
    // 201 characters long, with the accented letter at the very end. The text is cut at 160, so
    // the answer is 160 times x and neither the rest nor the accent remains.
    s.body = long_text + "é";
    s.summary = "";
    stores::Queue(queue_path).add(s, {.due_at = soon + std::chrono::hours(48)});
  }
  Context bare(options(false));
  const Json answer = Json::parse(*api::notch(bare, get("/api/notch")));
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"pending", "chat", "mail", "calendar", "items"}));
  // The undated item counts as pending but is not listed, so there are 4 pending and 3 items. By
  // kind that is three chat items, soon, undated and wordy, and one mail item.
  EXPECT_EQ(answer["pending"], 4);
  EXPECT_EQ(answer["chat"], 3);
  EXPECT_EQ(answer["mail"], 1);
  EXPECT_EQ(answer["calendar"], "mac") << "without settings only this computer takes items";
  ASSERT_EQ(guids_of(answer["items"]), (std::vector<std::string>{"soon", "later", "wordy"}));
  const Json& first = answer["items"][0];
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"guid", "source", "who", "title", "text", "due_at",
                                                      "time_known", "all_day", "on_calendar"}));
  EXPECT_EQ(first["title"], "Hand in form");
  EXPECT_EQ(first["text"], "can you send the form by friday?");
  EXPECT_EQ(first["due_at"], soon.iso());
  EXPECT_EQ(first["time_known"], true);
  EXPECT_EQ(first["on_calendar"], true);
  EXPECT_EQ(answer["items"][1]["all_day"], true);
  EXPECT_EQ(answer["items"][1]["on_calendar"], false);
  EXPECT_EQ(answer["items"][2]["text"], std::string(160, 'x'));

  // The setting names no calendar by itself: it is resolved against the accounts that are connected.
  const fs::path accounts_path = sandbox.path("data/accounts.json");
  // Connect and the options of each Context share this one store, so a token remembered through
  // one is found by the other.
  auto secrets = std::make_shared<accounts::MemoryStore>();
  auto connect = std::make_shared<accounts::Connect>(secrets);
  const std::vector<std::string> scopes{"https://www.googleapis.com/auth/calendar.events"};
  struct Case {
    std::string setting;
    bool linked;
    std::string shown;
  };
  // google means the first connected account, and a named account means itself. Without accounts
  // google falls back to this computer, and auto stays with this computer in both of its rows.
  for (const auto& c : std::vector<Case>{{"google", false, "mac"},
                                         {"auto", false, "mac"},
                                         {"auto", true, "mac"},
                                         {"google", true, "first@example.com"},
                                         {"second@example.com", true, "second@example.com"},
                                         {"mac", true, "mac"}}) {
    SCOPED_TRACE(c.setting + (c.linked ? " with accounts" : " without accounts"));
    // The list of linked accounts lives in this file, so removing it starts each case with none.
    // Otherwise the accounts from an earlier linked case would still be there.
    fs::remove(accounts_path);
    sandbox.write("config.toml", "[source]\naccounts_path = \"" + accounts_path.string() +
                                     "\"\n[run]\ncalendar_target = \"" + c.setting + "\"\n");
    // The settings just written are loaded here, and the accounts below are stored through o.cfg,
    // so they go to the file this case named.
    auto o = options();
    if (c.linked) {
      for (const char* email : {"first@example.com", "second@example.com"})
        connect->store(*o.cfg).remember("google", email, "refresh", scopes);
    }
    o.secrets = secrets;
    o.calendar = std::make_shared<calendar::SchedulingService>(calendar::ServiceSetup{.connect = connect});
    Context ctx(o);
    EXPECT_EQ(Json::parse(*api::notch(ctx, get("/api/notch")))["calendar"], c.shown);
  }
}

TEST_F(ApiTest, ContextReadsTheConversationAroundAnIMessageItem) {
  const fs::path chat_db = sandbox.path("chat.db");
  {
    bench::ChatDbBuilder builder(chat_db);
    const auto handle = builder.add_handle("+15550001");
    const auto chat = builder.add_chat("chat42", std::nullopt, bench::DIRECT_STYLE, {handle});
    int rows = 0;
    // Numbers the messages m1 to m3 in the order they are added. The guid of the queue item has to
    // be one of these for the route to find its place in the conversation.
    const auto message = [&](const char* text, const char* iso, bool from_me) {
      bench::MessageSpec m;
      m.guid = "m" + std::to_string(++rows);
      m.text = text;
      m.date = bench::apple_nanos_of_unix_micros(at(iso).unix_micros());
      m.is_from_me = from_me;
      m.handle_id = from_me ? 0 : handle;
      m.chats = {chat};
      builder.add_message(m);
    };
    message("are we still on?", "2024-05-10T08:50:00+00:00", false);
    message("yes", "2024-05-10T08:55:00+00:00", true);
    message("can you send the form by friday?", "2024-05-10T09:00:00+00:00", false);
    // The builder has to finish the database before a route opens it, and the block ends its life
    // here as well.
    builder.close();
  }
  sandbox.write("config.toml", "[source]\ndb_path = \"" + chat_db.string() + "\"\n");
  // m3 is the third message above, so the two before it are the context and it is the target
  // itself.
  add("m3");
  add("mail", {}, "gmail");
  Context ctx(options());

  const Json answer = api::context(ctx, post({{"guid", "m3"}}));
  ASSERT_EQ(answer["messages"].size(), 3u);
  EXPECT_EQ(keys_of(answer["messages"][0]),
            (std::vector<std::string>{"guid", "body", "sent_at", "from_me", "handle", "is_target", "who"}));
  // A number without a name is shortened to its last four digits, +15550001 to 0001 behind an
  // ellipsis.
  EXPECT_EQ(answer["messages"][0]["who"], "…0001");
  EXPECT_EQ(answer["messages"][1]["who"], "You");
  EXPECT_EQ(answer["messages"][2]["is_target"], true);

  // The item is in the queue but is a mail, which has no chat to show. A guid that is not in the
  // queue gets the same empty list.
  EXPECT_EQ(api::context(ctx, post({{"guid", "mail"}, {"source", "gmail"}})).dump(), R"({"messages":[]})");
  EXPECT_EQ(api::context(ctx, post({{"guid", "nothing"}})).dump(), R"({"messages":[]})");
  // With the database gone the route gives an empty list rather than an error.
  fs::remove(chat_db);
  EXPECT_EQ(api::context(ctx, post({{"guid", "m3"}})).dump(), R"({"messages":[]})");
}

TEST_F(ApiTest, ContextReadsTheConversationAroundAnExportItemFromTheExport) {
  const fs::path file =
      sandbox.write("wa/WhatsApp Chat with Climbing.txt",
                    "25/04/2026, 06:00 - Ana: too early to count\n"
                    "25/04/2026, 09:50 - Ben: who is in for sunday?\n"
                    "25/04/2026, 10:00 - Ana: can you get the ropes by saturday?\n"
                    "25/04/2026, 10:05 - \xC3\x89LODIE: I'll book the wall for Sunday at 7pm\n"
                    "25/04/2026, 13:30 - Ben: and long after\n");
  // The setting names the folder and not the file. The display name is in lower case while the
  // export spells it in capitals, so the user's own message is recognised only if case is ignored
  // for the accented letter too.
  sandbox.write("config.toml", "[source]\nwhatsapp_export = \"" + file.parent_path().string() +
                                   "\"\ndisplay_name = \"\xC3\xA9lodie\"\n");
  // Read with the same reader and name as the settings give, so that the guids put in the queue
  // match the ones the route finds when it reads the export again.
  const auto signals = sources::exports::read_all(sources::exports::read_whatsapp, file, "\xC3\xA9lodie");
  ASSERT_EQ(signals.size(), 5u);
  {
    stores::Queue queue(queue_path);
    ASSERT_TRUE(queue.add(signals[2]));
    ASSERT_TRUE(queue.add(signals[3]));
  }
  Context ctx(options());

  const Json answer = api::context(ctx, post({{"guid", signals[2].guid}, {"source", "whatsapp"}}));
  // The target is at 10:00. The messages at 09:50 and 10:05 are close enough to belong to it; the
  // ones at 06:00 and 13:30, four and three and a half hours away, are not.
  ASSERT_EQ(answer["messages"].size(), 3u) << answer.dump();
  EXPECT_EQ(keys_of(answer["messages"][0]),
            (std::vector<std::string>{"guid", "body", "sent_at", "from_me", "handle", "is_target", "who"}));
  std::vector<std::string> who;
  for (const auto& m : answer["messages"]) who.push_back(m["who"]);
  EXPECT_EQ(who, (std::vector<std::string>{"Ben", "Ana", "You"})) << "each member by name, never the group";
  EXPECT_EQ(answer["messages"][1]["is_target"], true);
  EXPECT_EQ(answer["messages"][1]["sent_at"], "2026-04-25T10:00:00+00:00");
  EXPECT_EQ(answer["messages"][2]["from_me"], true);
  // The user's own message carries no handle, and who turns that into You.
  EXPECT_EQ(answer["messages"][2]["handle"], nullptr);

  // The list and the detail name the member who asked, and know the user's own message as theirs.
  const Json ask = api::task(ctx, post({{"guid", signals[2].guid}, {"source", "whatsapp"}}));
  EXPECT_EQ(ask["who"], "Ana");
  EXPECT_EQ(ask["from_me"], false);
  EXPECT_EQ(api::task(ctx, post({{"guid", signals[3].guid}, {"source", "whatsapp"}}))["from_me"], true);

  // The conversation is read from the export for each request and is not kept, so without the file
  // there is nothing to show.
  fs::remove(file);
  EXPECT_EQ(api::context(ctx, post({{"guid", signals[2].guid}, {"source", "whatsapp"}})).dump(),
            R"({"messages":[]})");
}

TEST_F(ApiTest, AccountRoutesWithoutSettingsSaySoAndLinkNothing) {
  Context bare(options(false));
  EXPECT_EQ(api::accounts(bare, get("/api/accounts")).dump(),
            R"({"accounts":[],"google_ready":false,"telegram_ready":false})");
  // The three routes share a signature and one body that holds the fields for all of them, so what
  // is missing is the configuration and not a field.
  for (auto route : {api::connect, api::connect_setup, api::disconnect}) {
    EXPECT_EQ(
        route(bare,
              post({{"provider", "google"}, {"client_id", "a"}, {"client_secret", "b"}, {"ident", "x"}}))
            .dump(),
        R"({"error":"No configuration loaded."})");
  }
  // This route answers a browser and not the page's script, so it returns HTML. Even with both
  // state and code in the link it has no sign-in to finish.
  EXPECT_THAT(api::oauth_callback(bare, get("/oauth/callback?state=s&code=c")),
              ::testing::HasSubstr(
                  "<h1>Nothing to do</h1>\n<p>That link was incomplete. You can close this tab.</p>"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(ApiTest, SetupNeedsBothHalvesAndConnectNeedsAClient) {
  Context ctx(options());
  // The first row names no provider and gets the message about the client, so google is the
  // default. A lone space counts as empty, and a number such as 12345 is accepted as api_id, so
  // the complaint there is about the hash.
  const std::pair<Json, std::string> cases[] = {
      {{{"client_id", "id"}, {"client_secret", " "}}, "Both the client ID and the client secret are needed."},
      {{{"provider", "google"}, {"client_secret", "s"}},
       "Both the client ID and the client secret are needed."},
      {{{"provider", "telegram"}, {"api_id", 12345}}, "Both the api_id and the api_hash are needed."},
      {{{"provider", "telegram"}, {"api_id", ""}, {"api_hash", "h"}},
       "Both the api_id and the api_hash are needed."},
  };
  for (const auto& [body, error] : cases)
    EXPECT_EQ(api::connect_setup(ctx, post(body))["error"], error) << body.dump();
  // Without a client the sign-in cannot start, and no browser is opened.
  EXPECT_THAT(api::connect(ctx, post({}))["error"].get<std::string>(),
              ::testing::StartsWith("This copy of Ferrowin shipped without a Google client"));
  // With the null secret store a complete setup is refused in words, not pretended.
  EXPECT_EQ(api::connect_setup(ctx, post({{"client_id", "id"}, {"client_secret", "secret"}}))["error"],
            std::string(platform::wording::NO_SECRET_STORE_SAVED));
  // Covers the whole test: neither the incomplete setups nor the sign-in without a client got as
  // far as the browser.
  EXPECT_TRUE(opened.empty());
}

// The sidebar's "Start when I log in" switch writes the desktop session's autostart entry naming this
// program, and removes it; "Tell me when something new arrives" is `notify` under [run].
TEST_F(ApiTest, TheDesktopSwitchesWriteTheAutostartEntryAndTheNoticeSetting) {
  // Points the desktop's configuration folder into the sandbox, so that the test does not touch
  // the autostart entries of whoever runs it.
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", sandbox.path("xdg-config").c_str());
  const fs::path entry = sandbox.path("xdg-config/autostart/ferrowin.desktop");
  Context ctx(options());
  EXPECT_EQ(api::desktop(ctx, get("/api/desktop")), (Json{{"notify", true}, {"autostart", false}}));

  const Json on = api::change_desktop(ctx, post({{"autostart", true}}));
  EXPECT_EQ(on["ok"], true) << on.dump();
  EXPECT_EQ(on["applied"], (Json{{"autostart", true}}));
  // Exactly read and write for the owner: the mask keeps all permission bits, so any extra one
  // fails the comparison.
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = util::read_file(entry).value_or("");
  // /proc/self/exe resolves to the running program, which here is the test binary, so the expected
  // path is worked out and not written down.
  EXPECT_THAT(text,
              ::testing::HasSubstr("Exec=\"" + fs::canonical("/proc/self/exe").string() + "\" --app\n"));
  EXPECT_EQ(api::desktop(ctx, get("/api/desktop"))["autostart"], true);
  EXPECT_EQ(scans, 0) << "neither switch reads anything again";

  // Ordered objects compare in order, so notify has to come first in the answer even though the
  // request, a sorted json, holds autostart first.
  EXPECT_EQ(api::change_desktop(ctx, post({{"autostart", false}, {"notify", false}}))["applied"],
            (Json{{"notify", false}, {"autostart", false}}));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(api::desktop(ctx, get("/api/desktop")), (Json{{"notify", false}, {"autostart", false}}));
  // Read from the file again, which shows that the switch was saved and not just changed in
  // memory.
  EXPECT_FALSE(core::Config::load(config_path).notify);
  EXPECT_EQ(api::change_desktop(ctx, post({{"volume", 11}}))["error"], "Nothing to change.");
  EXPECT_EQ(scans, 0);
}

}  // namespace
}  // namespace ferrowin::web
