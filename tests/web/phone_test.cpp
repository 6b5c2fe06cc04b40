// The phone's side of the server in the process: the home network's trust rule as a table, the
// changes a phone queued applied against this computer's queue, and the snapshot it keeps.
#include "phone/phone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "accounts/connect.hpp"
#include "calendar/calendar_service.hpp"
#include "judgement/learner.hpp"
#include "stores/review_queue.hpp"
#include "tests/accounts/memory_store.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "web/api.hpp"
#include "web/routes.hpp"
#include "web/server.hpp"
#include "web/trust.hpp"

namespace ferrowin::web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Thirty-two characters, with the dash and underscore among them. The rows on wrong keys lean on
// its exact text: one changes just the first letter, another keeps the first 31 characters, so a
// comparison that looked at part of the key would let one of them through.
constexpr const char* KEY = "Abcdefghijklmnopqrstuvwxyz012-_9";
// The Host values in the table spell this port out as text, so a change here has to be made there
// too. The row with 8789 shows that the right name on a different port is refused.
constexpr int PORT = 8788;

// The rows start from a request that passes and change one circumstance at a time, so a failing
// row points at a single condition. phone_trusted is tested directly first, then phone_trust,
// which wraps the same rule around shared keys.
TEST(PhoneTrust, TheKeyFromInsideTheHouseUnderThisMachinesName) {
  const phone::PhoneState on{true, KEY};
  const std::string cookie = std::string("ferrowin_phone=") + KEY;
  // The expected cookie text is compared whole, so the order of the attributes counts. Max-Age is
  // a year in seconds: 365 * 24 * 3600 = 31536000.
  const std::string grant = cookie + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax";
  struct Case {
    const char* what;
    phone::PhoneState state;
    TrustRequest request;
    bool trusted;
    std::optional<std::string> grant;
  };
  // Builds a plain read from a private address under this machine's name, without a cookie unless
  // one is passed. The members are filled by position, so reordering TrustRequest or TrustHeaders
  // changes what these values mean.
  const auto request = [&](std::string target, std::optional<std::string> with_cookie = std::nullopt) {
    return TrustRequest{TrustHeaders{"box.local:8788", std::nullopt, std::nullopt, false},
                        false,
                        PORT,
                        "192.168.1.20",
                        std::move(target),
                        std::move(with_cookie),
                        false};
  };
  // Takes the request by value and returns the altered copy, which lets a row state its one
  // difference inline and leaves the base request as it was for the other rows.
  const auto with = [](TrustRequest r, auto change) {
    change(r);
    return r;
  };
  const std::string k = std::string("/?k=") + KEY;
  const std::vector<Case> cases{
      {"the link's key is granted", on, request(k), true, grant},
      {"the key among other parameters", on, request(std::string("/?x=1&k=") + KEY), true, grant},
      {"the cookie alone", on, request("/api/items", cookie), true, std::nullopt},
      {"the cookie among others", on, request("/api/items", "a=b; " + cookie + "; c=d"), true, std::nullopt},
      {"the grant over TLS is Secure", on, with(request(k), [](TrustRequest& r) { r.secure = true; }), true,
       grant + "; Secure"},
      {"a MagicDNS name", on,
       with(request(k), [](TrustRequest& r) { r.headers.host = "box.tail1.ts.net:8788"; }), true, grant},
      {"a private address as Host", on,
       with(request(k), [](TrustRequest& r) { r.headers.host = "192.168.1.5:8788"; }), true, grant},
      {"Tailscale's range", on, with(request(k), [](TrustRequest& r) { r.client = "100.101.102.103"; }), true,
       grant},
      {"an IPv4-mapped private client", on,
       with(request(k), [](TrustRequest& r) { r.client = "::ffff:10.1.2.3"; }), true, grant},
      {"switched off", phone::PhoneState{false, KEY}, request(k), false, std::nullopt},
      {"no key", phone::PhoneState{true, std::nullopt}, request(k), false, std::nullopt},
      {"a loopback client", on, with(request(k), [](TrustRequest& r) { r.client = "127.0.0.1"; }), false,
       std::nullopt},
      {"a public client", on, with(request(k), [](TrustRequest& r) { r.client = "8.8.8.8"; }), false,
       std::nullopt},
      {"just outside Tailscale's range", on,
       with(request(k), [](TrustRequest& r) { r.client = "100.128.0.1"; }), false, std::nullopt},
      {"a Host of 127.0.0.1", on,
       with(request(k), [](TrustRequest& r) { r.headers.host = "127.0.0.1:8788"; }), false, std::nullopt},
      {"an outside domain", on,
       with(request(k), [](TrustRequest& r) { r.headers.host = "evil.example:8788"; }), false, std::nullopt},
      {"another port", on, with(request(k), [](TrustRequest& r) { r.headers.host = "box.local:8789"; }),
       false, std::nullopt},
      {"no Host", on, with(request(k), [](TrustRequest& r) { r.headers.host.reset(); }), false, std::nullopt},
      {"a repeated Host", on, with(request(k), [](TrustRequest& r) { r.headers.repeated = true; }), false,
       std::nullopt},
      {"a wrong key", on, request("/?k=Xbcdefghijklmnopqrstuvwxyz012-_9"), false, std::nullopt},
      {"a key cut short", on, request(std::string("/?k=") + std::string(KEY).substr(0, 31)), false,
       std::nullopt},
      {"a wrong cookie", on, request("/api/items", "ferrowin_phone=nope"), false, std::nullopt},
      {"no key at all", on, request("/api/items"), false, std::nullopt},
      {"a path of this computer with the cookie", on, request("/api/phone", cookie), false, std::nullopt},
      {"the sign-in callback with the cookie", on, request("/oauth/callback?code=x", cookie), false,
       std::nullopt},
      {"a path of this computer with the key", on, request(std::string("/api/open-link?k=") + KEY), false,
       std::nullopt},
      {"a write with the key in its query only", on,
       with(request(k), [](TrustRequest& r) { r.writing = true; }), false, std::nullopt},
      {"a write with the cookie", on,
       with(request("/api/decide", cookie), [](TrustRequest& r) { r.writing = true; }), true, std::nullopt},
      {"a write from the page's own origin", on,
       with(request("/api/decide", cookie),
            [](TrustRequest& r) {
              // The origin differs from the Host header in letter case alone, so this row passes
              // just when the two names are compared without regard to case.
              r.writing = true;
              r.headers.origin = "http://BOX.local:8788";
              r.headers.fetch_site = "same-origin";
            }),
       true, std::nullopt},
      {"a write naming http while TLS is spoken", on,
       with(request("/api/decide", cookie),
            [](TrustRequest& r) {
              // With secure set, the page's own origin begins with https, so the same host and
              // port under http counts as a different origin.
              r.writing = true;
              r.secure = true;
              r.headers.origin = "http://box.local:8788";
            }),
       false, std::nullopt},
      {"a write from another origin", on,
       with(request("/api/decide", cookie),
            [](TrustRequest& r) {
              // fetch_site stays unset here, so the refusal has to come from the Origin header by
              // itself.
              r.writing = true;
              r.headers.origin = "http://evil.example";
            }),
       false, std::nullopt},
      {"a write with Origin null", on,
       with(request("/api/decide", cookie),
            [](TrustRequest& r) {
              // This is the literal text null, which a browser sends for an opaque origin. It
              // differs from an absent header, which the row for a write with the cookie accepts.
              r.writing = true;
              r.headers.origin = "null";
            }),
       false, std::nullopt},
      {"a cross-site write", on,
       with(request("/api/decide", cookie),
            [](TrustRequest& r) {
              // The reverse of the origin rows: no Origin is given, and fetch_site has to be
              // enough to refuse the write.
              r.writing = true;
              r.headers.fetch_site = "cross-site";
            }),
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The checks below are EXPECTs, so one failing row does not hide the later ones, and this
    // trace puts the row's description into the failure message.
    SCOPED_TRACE(c.what);
    const Verdict verdict = phone_trusted(c.state, c.request);
    EXPECT_EQ(verdict.trusted, c.trusted);
    // Compares two optionals, so a grant handed out where nullopt is expected fails as surely as a
    // wrong cookie text.
    EXPECT_EQ(verdict.grant, c.grant);
  }
  EXPECT_FALSE(phone_trust()(request(k))) << "without a setting nothing is trusted";
  // The test keeps its own pointer to the keys the rule holds. The later set therefore reaches a
  // rule that is already built, which shows that the rule looks the key up when it is called and
  // keeps no copy from its creation.
  auto keys = std::make_shared<PhoneKeys>(on);
  const auto rule = phone_trust(keys);
  EXPECT_TRUE(rule(request(k)));
  keys->set(phone::PhoneState{true, std::string("Zbcdefghijklmnopqrstuvwxyz012-_9")});
  EXPECT_FALSE(rule(request(k))) << "a new key refuses the old link at once";
}

// Ticks any task off without reaching Google.
class AcceptingTasks final : public calendar::TasksService {
 public:
  // Returning without an exception stands for success. The count lets a test tell a change that
  // reached the task service from one settled against the queue alone.
  void set_done(const calendar::Session&, const std::string&, const std::string&, bool) override { ++calls; }
  int calls = 0;
};

// The helpers open the queue and the learner by path for each call, so what they read is what
// reached the files and not something held in memory by a Context.
class PhoneApiTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  fs::path queue_path = sandbox.path("data/review.db");
  fs::path learn_path = sandbox.path("data/learned.db");
  std::shared_ptr<AcceptingTasks> tasks = std::make_shared<AcceptingTasks>();

  // The config file has to be written before Config::load reads it. It points accounts_path into
  // the sandbox, which keeps the tests off the accounts of whoever runs them, and open_url is
  // replaced so that no browser starts.
  ServeOptions options() {
    sandbox.write("config.toml",
                  "[source]\naccounts_path = \"" + sandbox.path("data/accounts.json").string() + "\"\n");
    ServeOptions o;
    o.queue_path = queue_path;
    o.learn_path = learn_path;
    o.config_path = sandbox.path("config.toml");
    o.cfg = core::Config::load(*o.config_path);
    o.tasks = tasks;
    o.open_url = [](const std::string&) { return true; };
    return o;
  }

  // Returns void because ASSERT_TRUE needs that. A failure here ends the helper but not the test
  // that called it. The guid goes into the body so that items differ in text as well as in key.
  void add(const std::string& guid, const std::string& source = "imessage") {
    core::Signal s;
    s.source = source;
    s.guid = guid;
    s.sent_at = util::parse_iso("2024-05-10T09:00:00+00:00").value();
    s.body = "can you send the form by friday " + guid + "?";
    s.sender = "+15550001";
    s.thread_id = "chat42";
    ASSERT_TRUE(stores::Queue(queue_path).add(s));
  }
  // Empty when the queue has no such item. The tests dereference the result directly, so they ask
  // for guids they have added.
  std::optional<core::ReviewItem> item(const std::string& guid, const std::string& source = "imessage") {
    return stores::Queue(queue_path).get(source, guid);
  }
  std::map<std::string, long long> totals() { return judgement::Learner(learn_path.string()).totals(); }
};

// The starting states are set straight on the queue, as if decided at the computer after the phone
// took its copy. The phone's changes then carry the state it last saw as base.
TEST_F(PhoneApiTest, QueuedChangesGiveWayToThisComputersLaterDecisions) {
  for (const char* guid : {"fresh", "same", "same2", "contradicted", "task", "task-same", "task-moved"})
    add(guid);
  add("filed", "canvas");
  stores::Queue queue(queue_path);
  ASSERT_TRUE(queue.decide("imessage", "same", "approved"));
  ASSERT_TRUE(queue.decide("imessage", "contradicted", "dismissed"));  // at the computer, after the copy
  // Gives these three a place on a task list, which a change of type done needs. The item same2
  // gets none, and the last case relies on that.
  for (const char* guid : {"task", "task-same", "task-moved"})
    queue.mark_scheduled("imessage", guid, "tasks", Json{{"id", std::string("t-") + guid}, {"list", "L"}});
  ASSERT_TRUE(queue.mark_done("imessage", "task-same", true));
  ASSERT_TRUE(queue.mark_done("imessage", "task-moved", true));
  Context ctx(options());

  // The result is the exact JSON text, so the order of its keys counts, and the id must come back
  // in the type it was sent in, number or string.
  struct Case {
    json change;
    std::string result;
  };
  // The wanted state is compared with the present one before base matters: same is approved now
  // and wanted approved, so it is "already" although its base says dismissed. If they differ and
  // base is out of date, it is a conflict: contradicted was pending on the phone, is dismissed
  // now, and the answer carries that in "now".
  const std::vector<Case> cases{
      {{{"id", 1},
        {"type", "decide"},
        {"guid", "fresh"},
        {"source", "imessage"},
        {"status", "approved"},
        {"base", "pending"}},
       R"({"id":1,"outcome":"applied"})"},
      {{{"id", "a"},
        {"type", "decide"},
        {"guid", "same"},
        {"source", "imessage"},
        {"status", "approved"},
        {"base", "dismissed"}},
       R"({"id":"a","outcome":"already"})"},
      {{{"id", "b"}, {"type", "decide"}, {"guid", "same"}, {"source", "imessage"}, {"status", "approved"}},
       R"({"id":"b","outcome":"already"})"},
      {{{"id", 2},
        {"type", "decide"},
        {"guid", "contradicted"},
        {"source", "imessage"},
        {"status", "approved"},
        {"base", "pending"}},
       R"({"id":2,"outcome":"conflict","now":"dismissed"})"},
      {{{"id", 3},
        {"type", "decide"},
        {"guid", "nowhere"},
        {"source", "imessage"},
        {"status", "approved"},
        {"base", "pending"}},
       R"({"id":3,"outcome":"gone"})"},
      {{{"id", 4},
        {"type", "decide"},
        {"guid", "same2"},
        {"source", "imessage"},
        {"status", "archived"},
        {"base", "pending"}},
       R"({"id":4,"outcome":"failed","error":"bad status"})"},
      {{{"id", 5}, {"type", "rename"}, {"guid", "same2"}, {"source", "imessage"}},
       R"({"id":5,"outcome":"failed","error":"unknown change"})"},
      {{{"id", 6},
        {"type", "done"},
        {"guid", "task"},
        {"source", "imessage"},
        {"done", true},
        {"base", false}},
       R"({"id":6,"outcome":"applied"})"},
      {{{"id", 7},
        {"type", "done"},
        {"guid", "task-same"},
        {"source", "imessage"},
        {"done", true},
        {"base", false}},
       R"({"id":7,"outcome":"already"})"},
      {{{"id", 8},
        {"type", "done"},
        {"guid", "task-moved"},
        {"source", "imessage"},
        {"done", false},
        {"base", false}},
       R"({"id":8,"outcome":"conflict","now":true})"},
      {{{"id", 9},
        {"type", "done"},
        {"guid", "same2"},
        {"source", "imessage"},
        {"done", true},
        {"base", false}},
       R"({"id":9,"outcome":"failed","error":"That one is not on a task list."})"},
  };
  json changes = json::array();
  for (const auto& c : cases) changes.push_back(c.change);
  // An entry that is not an object gets no result at all, not even a failed one. It comes last
  // here, and the size check below would catch an extra answer.
  changes.push_back("not a change");  // skipped
  const Json answer = api::sync(ctx, Call{"/api/sync", {{"changes", changes}}, true});
  // An ASSERT, because the loop below pairs results with cases by index.
  ASSERT_EQ(answer["results"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answer["results"][i].dump(), cases[i].result) << i;

  EXPECT_EQ(item("fresh")->status, "approved");
  EXPECT_EQ(item("contradicted")->status, "dismissed") << "a conflict changes nothing";
  // Three cases aim at this item, with a bad status, an unknown type and no task list, and none of
  // them may leave a trace on it.
  EXPECT_EQ(item("same2")->status, "pending");
  EXPECT_EQ(item("task")->scheduled["tasks"]["done"], true);
  EXPECT_EQ(item("task-moved")->scheduled["tasks"]["done"], true);
  // Just the change with id 6 is applied to a task. The already, conflict and not-on-a-list cases
  // must be settled without calling the service, and the setup marked its tasks done on the queue
  // itself.
  EXPECT_EQ(tasks->calls, 1);
  // A value that is not a list is taken as no changes, not as an error.
  EXPECT_EQ(api::sync(ctx, Call{"/api/sync", {{"changes", "x"}}, true}).dump(), R"({"results":[]})");
}

TEST_F(PhoneApiTest, ADecisionFromThePhoneTrainsTheLearnerAsOneAtTheComputer) {
  add("asked");
  add("other");
  // Pairs the learner's totals with the verdict and reasons shown for the item, so the two routes
  // must agree in what was stored and in what the page would say.
  const auto learned = [&](Context& c) {
    const Json detail = api::task_detail(c, *item("asked"));
    return std::make_pair(totals(), detail["verdict"].dump() + detail["why"].dump());
  };
  // Declared outside the block so that it outlives the first Context, which is gone before the
  // learner's file is removed.
  std::pair<std::map<std::string, long long>, std::string> from_phone;
  {
    Context ctx(options());
    const Json answer = api::sync(ctx, Call{"/api/sync",
                                            {{"changes",
                                              {{{"id", 1},
                                                {"type", "decide"},
                                                {"guid", "asked"},
                                                {"source", "imessage"},
                                                {"status", "dismissed"},
                                                {"base", "pending"}}}}},
                                            true});
    ASSERT_EQ(answer["results"][0]["outcome"], "applied");
    from_phone = learned(ctx);
  }
  // The same decision made at the computer, from the same start.
  fs::remove(learn_path);
  // Puts the item back to pending on the queue itself, without api::decide, so that the second run
  // begins with the same undecided item and an empty learner.
  ASSERT_TRUE(stores::Queue(queue_path).decide("imessage", "asked", "pending"));
  Context ctx(options());
  ASSERT_TRUE(api::decide(ctx, Call{"", {{"guid", "asked"}, {"status", "dismissed"}}, false})["ok"]);
  EXPECT_EQ(learned(ctx), from_phone);
  // Equality alone would also hold if neither route had trained anything. This pins the count to
  // one decision.
  EXPECT_EQ(from_phone.first.at("dismissed"), 1);
}

TEST_F(PhoneApiTest, TheSnapshotHoldsWhatThePageAsksForAndNoSecret) {
  // Pending, approved and dismissed items are all present, so the later check on details shows
  // that the snapshot is not limited to what still waits.
  for (const char* guid : {"p1", "p2", "a1", "d1"}) add(guid);
  stores::Queue(queue_path).decide("imessage", "a1", "approved");
  stores::Queue(queue_path).decide("imessage", "d1", "dismissed");
  auto o = options();
  auto secrets = std::make_shared<accounts::MemoryStore>();
  auto connect = std::make_shared<accounts::Connect>(secrets);
  // Plants a recognisable token. The search for secrets at the end proves something only if the
  // secrets are there to be found, which is also why the phone key and the client secret are set
  // up below.
  connect->store(*o.cfg).remember("google", "ann@example.com", "REFRESH-TOKEN-SECRET",
                                  {"https://www.googleapis.com/auth/calendar.events"});
  o.secrets = secrets;
  o.calendar = std::make_shared<calendar::SchedulingService>(calendar::ServiceSetup{.connect = connect});
  sandbox.write("data/phone.json", std::string(R"({"enabled": true, "key": ")") + KEY + "\"}");
  auto ctx = make_context(o);
  EXPECT_FALSE(api::connect_setup(*ctx, Call{"",
                                             {{"client_id", "client-1.apps.googleusercontent.com"},
                                              {"client_secret", "CLIENT-SECRET-VALUE"}},
                                             false})
                   .contains("xx"));

  // The snapshot is taken once for each value of the remote flag, so its contents and the absence
  // of secrets are checked for the phone as well as for the page.
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "loopback");
    const Reply reply = answer_get(*ctx, Call{"/api/snapshot", json::object(), remote});
    ASSERT_EQ(reply.status, 200);
    const std::string text = *reply.shared_body;
    const Json snap = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : snap.items()) keys.push_back(key);
    // Json here is the ordered kind, so this fixes the order of the top-level keys as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"taken_at", "kinds", "answers", "details", "events"}));
    EXPECT_EQ(snap["kinds"]["mail"], Json::array({"gmail"}));
    ASSERT_EQ(snap["answers"].size(), SNAPSHOT_PATHS.size());
    for (const auto path : SNAPSHOT_PATHS) {
      SCOPED_TRACE(std::string(path));
      // Asks for the same path by itself, to show that the snapshot holds what a separate request
      // would get. A reply may carry its text in shared_body or in body, hence the choice on the
      // next line.
      const Reply alone = answer_get(*ctx, Call{std::string(path), json::object(), remote});
      const std::string& alone_text = alone.shared_body ? *alone.shared_body : alone.body;
      const Json captured = snap["answers"][std::string(path)];
      // The status answer is left out of the exact comparison and checked below by its remote
      // flag.
      if (path != "/api/status") {
        EXPECT_EQ(captured, Json::parse(alone_text));
      }
    }
    EXPECT_EQ(snap["answers"]["/api/status"]["remote"], remote) << "captured with the request's own flag";
    EXPECT_EQ(snap["answers"]["/api/items?status=dismissed"]["items"].size(), 1u);
    std::vector<std::string> details;
    for (const auto& [key, value] : snap["details"].items()) details.push_back(key);
    EXPECT_THAT(details,
                ::testing::UnorderedElementsAre("imessage:p1", "imessage:p2", "imessage:a1", "imessage:d1"));
    EXPECT_EQ(snap["details"]["imessage:d1"]["status"], "dismissed");
    EXPECT_TRUE(snap["details"]["imessage:p1"].contains("verdict"));
    const auto from = util::parse_iso(snap["events"]["from"].get<std::string>());
    const auto to = util::parse_iso(snap["events"]["to"].get<std::string>());
    ASSERT_TRUE(from && to);
    // The span has to exceed 75 + 28 = 103 days, compared in the clock's microseconds.
    EXPECT_GT((*to - *from).count(),
              std::chrono::duration_cast<util::Micros>(std::chrono::days(75 + 28)).count());
    EXPECT_TRUE(snap["events"]["data"].is_object());
    for (const char* secret : {"REFRESH-TOKEN-SECRET", "CLIENT-SECRET-VALUE", KEY}) {
      // Searches the raw text instead of parsed fields, so a secret under an unexpected key or
      // inside a longer string is found too. None of the three has a character that JSON would
      // escape.
      EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
    }
  }
}

// The home listener is the same server as the page's own: the request gate, the framing limits and
// the JSON reader hold on it, and over TLS a client that never finishes its handshake is dropped at
// the request deadline while others are answered.
class HomeListenerTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  std::shared_ptr<Context> ctx;
  std::unique_ptr<Server> server;
  std::thread loop;

  // Port 0 lets the system choose a free port, so the tests read the real one from the server. run
  // blocks, hence its own thread, and the wait keeps a test from connecting before the server
  // accepts.
  void start(std::optional<TlsFiles> tls) {
    ServeOptions o;
    o.queue_path = sandbox.path("data/review.db");
    o.open_url = [](const std::string&) { return true; };
    ctx = make_context(o);
    Listener home;
    home.ports = {0};
    home.remote = true;
    home.tls = std::move(tls);
    server = std::make_unique<Server>(ctx, home);
    loop = std::thread([this] { server->run(); });
    while (!server->serving()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Also runs after a failed ASSERT. stop must come before join, since the thread ends when run
  // returns, and a thread still joinable at destruction would end the whole process. The checks
  // cover a test that failed before the server was made.
  void TearDown() override {
    if (server) server->stop();
    if (loop.joinable()) loop.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

  // Uses EXPECT because a function that returns a value cannot use ASSERT.
  TlsFiles certificate() {
    const auto made =
        util::run_process({FAKE_TAILSCALE, "cert", "--cert-file", sandbox.path("cert.pem").string(),
                           "--key-file", sandbox.path("key.pem").string(), "box.tail1234.ts.net"},
                          std::chrono::seconds(60));
    EXPECT_TRUE(made.ok()) << made.err;
    return TlsFiles{sandbox.path("cert.pem"), sandbox.path("key.pem")};
  }

  // An HTTPS POST (or GET without a body file) through curl: status and body.
  std::pair<int, std::string> https(const std::string& target, const std::optional<std::string>& body = {}) {
    std::vector<std::string> argv{"curl",       "-sk",
                                  "--max-time", "15",
                                  "-H",         "Host: " + host(),
                                  "-o",         sandbox.path("out.txt").string(),
                                  "-w",         "%{http_code}"};
    if (body) {
      // The body travels through a file because the larger ones here exceed what one command-line
      // argument may hold on Linux. --data-binary sends it unchanged and makes the request a POST.
      sandbox.write("in.txt", *body);
      argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary",
                               "@" + sandbox.path("in.txt").string()});
    }
    argv.push_back("https://" + host() + target);
    // Clears the previous answer, which would otherwise be returned again if this request brings
    // none.
    std::filesystem::remove(sandbox.path("out.txt"));
    const auto done = util::run_process(argv, std::chrono::seconds(30));
    const std::string got = std::filesystem::exists(sandbox.path("out.txt")) ? sandbox.read("out.txt") : "";
    // curl prints 000 when it got no HTTP answer, which reads as status 0.
    return {std::atoi(done.out.c_str()), got};
  }
};

// Opens 100000 objects of five characters each, 500000 bytes in all, and closes none. A reader
// that recursed without a depth limit could exhaust its stack on this.
std::string deep_json() {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  return deep;
}

TEST_F(HomeListenerTest, PlainHttpIsBoundedAsOnLoopback) {
  start(std::nullopt);
  const int port = server->port();
  // The announced length is above 2^32 (4294967296), so it would wrap in a 32-bit count. No body
  // follows, so the 413 has to be decided from the header.
  EXPECT_EQ(testing::http_raw(
                port, testing::http_text("POST", "/api/decide", host(), "Content-Length: 5000000000\r\n"))
                .status,
            413);
  const auto deep = testing::http_post(port, "/api/decide", deep_json());
  EXPECT_EQ(deep.status, 200);
  EXPECT_EQ(json::parse(deep.body)["ok"], false) << "a body nested too deep reads as {}";
  // The vector keeps the forty connections open, each stopped in the middle of a header line,
  // while the ordinary request below must still be answered.
  std::vector<std::unique_ptr<testing::StalledClient>> stalled;
  for (int i = 0; i < 40; ++i)
    stalled.push_back(std::make_unique<testing::StalledClient>(port, "GET /api/status HTTP/1.1\r\nHo"));
  EXPECT_EQ(testing::http_get(port, "/api/status").status, 200);
  EXPECT_TRUE(stalled.front()->closed_by_server(std::chrono::seconds(READ_TIMEOUT_SECONDS + 3)));
}

TEST_F(HomeListenerTest, OverTlsAStalledHandshakeHoldsNothingForLong) {
  start(certificate());
  EXPECT_EQ(server->url(), "https://127.0.0.1:" + std::to_string(server->port()));
  const auto status = https("/api/status");
  ASSERT_EQ(status.first, 200);
  EXPECT_EQ(json::parse(status.second)["remote"], true);

  // Half a ClientHello, then nothing; and clients that connect and say nothing at all.
  std::vector<std::unique_ptr<testing::StalledClient>> stalled;
  // Even numbers connect in silence and odd ones send three bytes. The first client is thus a
  // silent one and the last, number 39, a half-begun handshake, and the two closing checks below
  // cover one of each.
  for (int i = 0; i < 40; ++i)
    stalled.push_back(std::make_unique<testing::StalledClient>(server->port(),
                                                               i % 2 ? std::string("\x16\x03\x01", 3) : ""));
  const auto start_at = std::chrono::steady_clock::now();
  EXPECT_EQ(https("/api/status").first, 200) << "answered while the handshakes stall";
  // Finishing sooner than the read timeout shows that the answer did not have to wait for the
  // stalled clients to be dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - start_at, std::chrono::seconds(READ_TIMEOUT_SECONDS));
  EXPECT_TRUE(stalled.front()->closed_by_server(std::chrono::seconds(READ_TIMEOUT_SECONDS + 3)));
  // A shorter wait is enough, because the clients connected at nearly the same time and the check
  // above has already sat through the deadline.
  EXPECT_TRUE(stalled.back()->closed_by_server(std::chrono::seconds(3)));

  const auto deep = https("/api/decide", deep_json());
  ASSERT_EQ(deep.first, 200) << deep.second;
  EXPECT_EQ(json::parse(deep.second)["ok"], false);
  // Ten bytes over the limit and nothing but spaces, so the size decides and not the content.
  EXPECT_EQ(https("/api/decide", std::string(MAX_BODY_BYTES + 10, ' ')).first, 413);
  // An answer of megabytes goes out whole over the non-blocking socket.
  {
    // Filled directly through the file while the server runs. The block closes this queue before
    // the snapshot is requested.
    stores::Queue queue(sandbox.path("data/review.db"));
    for (int i = 0; i < 3000; ++i) {
      core::Signal s;
      s.source = "imessage";
      // A distinct guid per item keeps the queue from treating them as one, and the count of 3000
      // details below depends on it.
      s.guid = "g" + std::to_string(i);
      s.sent_at = util::now_utc();
      s.body = "can you send the form by friday? " + std::string(400, 'x') + std::to_string(i);
      s.thread_id = "chat";
      queue.add(s);
    }
  }
  const auto listed = https("/api/snapshot");
  ASSERT_EQ(listed.first, 200);
  // 2u << 20 is 2097152 bytes. Parsing the text and counting its details then shows that the end
  // of the answer arrived too.
  EXPECT_GT(listed.second.size(), 2u << 20);
  EXPECT_EQ(json::parse(listed.second)["details"].size(), 3000u);
  // Plain HTTP to the TLS port ends only that connection.
  EXPECT_EQ(testing::http_get(server->port(), "/api/status").status, 0);
  // Repeated after the failed plain request to show that the listener is still serving.
  EXPECT_EQ(https("/api/status").first, 200);
}

}  // namespace
}  // namespace ferrowin::web
