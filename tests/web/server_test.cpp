// The review server over real HTTP on loopback: who is let in, how requests are framed and bounded,
// which files are ever served, the add-on gate, and the background rescans.

#include "web/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/http.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sandbox.hpp"
#include "util/files.hpp"

namespace ferrowin::web {
namespace {

using ::testing::HasSubstr;
using testing::http_get;
using testing::http_post;
using testing::http_raw;
using testing::http_text;
using testing::HttpReply;
using testing::Sandbox;

// Runs a real server on its own thread for each test, with the database, config and static files
// in a sandbox of that test's own. A test must call start() before port(), host() or send(), since
// these go through server, which is null until then. A test that builds its own listeners can skip
// start() and use the sandbox alone.
class ServerTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so being declared first keeps the sandbox alive longer
  // than the server whose paths lie in it.
  Sandbox sandbox;
  // Atomic because a pass may run on a thread other than the one that reads the count.
  std::atomic<int> passes{0};
  std::unique_ptr<Server> server;
  // Has to be joined before the fixture goes: destroying a std::thread that is still joinable ends
  // the whole process.
  std::thread loop;

  // Writes the files before the server is built, then returns only once serving() is true, so a
  // test can send its first request at once. With the default of 0 seconds the tests count on no
  // pass starting by itself: one of them expects checked_at to be empty after start() and exactly
  // one pass after asking for one.
  void start(std::int64_t auto_check_seconds = 0) {
    sandbox.write("static/index.html", "<!doctype html><title>review page</title>");
    sandbox.write("static/hub.css", "body{}");
    sandbox.write("static/icon-180.png", "PNG");
    // On disk but not among the names served, so an empty answer for it shows that the name
    // decides, not whether the file exists.
    sandbox.write("static/secret.txt", "not for anyone");
    sandbox.write("config.toml", "");
    ServeOptions options;
    options.queue_path = sandbox.path("data/review.db");
    // Stands in for the real scan. Each pass reports two skipped "groups", the figure the
    // background pass test later looks for in the settings.
    options.scan_fn = [this] {
      ++passes;
      core::Scan scan;
      scan.skip("groups", 2);
      return scan;
    };
    // Port 0 lets the system choose a free port, so tests can run side by side. The real number is
    // known only from server->port().
    options.port = 0;
    options.auto_check_seconds = auto_check_seconds;
    options.cfg = core::Config{};
    options.config_path = sandbox.path("config.toml");
    options.static_dir = sandbox.path("static");
    options.open_url = [](const std::string&) { return true; };
    server = std::make_unique<Server>(std::move(options));
    loop = std::thread([this] { server->run(); });
    while (!server->serving()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The order matters: stop() lets run() return, join() waits for that, and only then is the
  // server destroyed, as the loop thread uses it until it ends. Both checks are needed for tests
  // that never called start().
  void TearDown() override {
    if (server) server->stop();
    if (loop.joinable()) loop.join();
    server.reset();
  }

  int port() const { return server->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // Sends host_header just as given, so a test can claim any name; an empty one sends no Host
  // line. Extra header lines must each end in \r\n, because they are put into the request as they
  // are.
  HttpReply send(const std::string& method, const std::string& target, const std::string& host_header,
                 const std::string& headers = "", const std::string& body = "") {
    return http_raw(port(), http_text(method, target, host_header, headers, body));
  }
};

TEST_F(ServerTest, TrustRuleOverRealHttp) {
  start();
  const std::string p = std::to_string(port());
  struct Case {
    const char* what;
    std::string method, host, headers;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"read with our address", "GET", "127.0.0.1:" + p, "", true},
      {"read with localhost, any case", "GET", "LocalHost:" + p, "", true},
      {"read under a foreign name (rebinding)", "GET", "evil.example:" + p, "", false},
      {"read with our host on another port", "GET", "127.0.0.1:1", "", false},
      {"read without Host", "GET", "", "", false},
      {"write from our own page", "POST", "127.0.0.1:" + p, "Origin: http://localhost:" + p + "\r\n", true},
      {"write from a tool (no Origin, no Sec-Fetch-Site)", "POST", "127.0.0.1:" + p, "", true},
      {"write with Origin null", "POST", "127.0.0.1:" + p, "Origin: null\r\n", true},
      {"write from another site", "POST", "127.0.0.1:" + p, "Origin: http://evil.example\r\n", false},
      {"write from our host on another port", "POST", "127.0.0.1:" + p, "Origin: http://127.0.0.1:1\r\n",
       false},
      {"write marked cross-site", "POST", "127.0.0.1:" + p,
       "Origin: http://127.0.0.1:" + p + "\r\nSec-Fetch-Site: cross-site\r\n", false},
      {"write marked same-site", "POST", "127.0.0.1:" + p, "Sec-Fetch-Site: same-site\r\n", false},
      {"write typed by hand in the address bar", "POST", "127.0.0.1:" + p, "Sec-Fetch-Site: none\r\n", true},
      {"write under a foreign Host", "POST", "evil.example:" + p, "", false},
      {"write with an empty Origin", "POST", "127.0.0.1:" + p, "Origin: \r\n", false},
      {"write with an Origin of spaces", "POST", "127.0.0.1:" + p, "Origin:   \r\n", false},
      {"write with an empty Sec-Fetch-Site", "POST", "127.0.0.1:" + p, "Sec-Fetch-Site:\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Path and body follow from the method, so each row differs only in what the trust rule looks
    // at.
    auto reply = send(c.method, c.method == "GET" ? "/api/status" : "/api/focus", c.host, c.headers,
                      c.method == "POST" ? "{}" : "");
    if (c.accepted) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.headers["content-type"], "application/json");
    } else {
      EXPECT_EQ(reply.status, 403);
      // A refusal carries no explanation: the length is stated as zero and the body is empty.
      EXPECT_EQ(reply.headers["content-length"], "0");
      EXPECT_EQ(reply.body, "");
    }
  }
}

// The library percent-decodes header values; the rule must judge the bytes the client sent, and a
// header sent twice leaves it to each reader which line counts.
TEST_F(ServerTest, TrustHeadersAreJudgedAsSentAndOnlyOnce) {
  start();
  const std::string p = std::to_string(port());
  struct Case {
    const char* what;
    std::string method, host, headers;
    bool accepted;
  };
  // %3A stands for a colon and %31%32%37 for 127, so these rows would pass if the decoded values
  // were compared. A repeated header is refused even when both lines are right. The last row
  // leaves host empty and writes its only Host line itself, to control the case of the name and
  // the spaces around the value.
  const std::vector<Case> cases{
      {"Host with its colon encoded", "GET", "127.0.0.1%3A" + p, "", false},
      {"Host with its name encoded", "GET", "%31%32%37.0.0.1:" + p, "", false},
      {"Origin with its colon encoded", "POST", host(), "Origin: http://127.0.0.1%3A" + p + "\r\n", false},
      {"Sec-Fetch-Site encoded", "POST", host(), "Sec-Fetch-Site: same%2Dorigin\r\n", false},
      {"two Host lines, both ours", "GET", host(), "Host: " + host() + "\r\n", false},
      {"ours, then a foreign Host", "GET", host(), "Host: evil.example:" + p + "\r\n", false},
      {"two Origin lines, both ours", "POST", host(),
       "Origin: http://" + host() + "\r\nOrigin: http://" + host() + "\r\n", false},
      {"one of each, as a browser sends them", "POST", host(),
       "Origin: http://" + host() + "\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"a name in another case, spaces around the value", "GET", "", "host:   LOCALHOST:" + p + "  \r\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = send(c.method, c.method == "GET" ? "/api/status" : "/api/focus", c.host, c.headers,
                      c.method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, c.accepted ? 200 : 403);
  }
}

// Whatever answers, and whoever asked, the answer says it may not be shown inside another site's page.
TEST_F(ServerTest, NoAnswerMayBeFramed) {
  start();
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // Each row holds the whole request as bytes, because the last one has a version that no ordinary
  // request carries. The statuses show that the rows end in different places: served, refused by
  // the trust rule, stopped by the add-on gate, unserved method, and rejected by the library.
  const std::vector<Case> cases{
      {"the review page", http_text("GET", "/", host()), 200},
      {"an API answer", http_text("GET", "/api/status", host()), 200},
      {"a static file", http_text("GET", "/static/hub.css", host()), 200},
      {"a POST", http_text("POST", "/api/focus", host(), "", "{}"), 200},
      {"a refusal", http_text("GET", "/", "evil.example"), 403},
      {"a switched-off add-on", http_text("GET", "/api/orvel", host()), 404},
      {"an unserved method", http_text("PUT", "/", host()), 501},
      {"a request the library itself turns away", "GET / HTTP/9\r\nHost: " + host() + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = http_raw(port(), c.bytes);
    EXPECT_EQ(reply.status, c.status);
    // The reply is const, so the header is looked up with count and at. A missing header compares
    // as an empty string and fails the check instead of throwing.
    EXPECT_EQ(
        reply.headers.count("content-security-policy") ? reply.headers.at("content-security-policy") : "",
        "frame-ancestors 'none'");
    EXPECT_EQ(reply.headers.count("x-frame-options") ? reply.headers.at("x-frame-options") : "", "DENY");
  }
}

TEST_F(ServerTest, BodiesThatAreNotObjectsReadAsEmpty) {
  start();
  // The array, the string and null are valid JSON but not objects, and the fifth is cut off. All
  // of them are answered as a decision without a guid: status 200 with ok false, not an error.
  for (const std::string body : {"", "not json", "[1, 2]", "\"text\"", "{\"guid\": ", "null"}) {
    SCOPED_TRACE(body);
    auto reply = http_post(port(), "/api/decide", body);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(nlohmann::json::parse(reply.body),
              (nlohmann::json{{"ok", false}, {"was", nullptr}, {"unscheduled", nullptr}}));
  }
  // An unknown POST path gets a JSON error, whereas an unknown GET path gets the review page.
  EXPECT_EQ(http_post(port(), "/api/nowhere", "{}").body, R"({"error":"not found"})");
}

TEST_F(ServerTest, APostWithoutALengthHasAnEmptyBody) {
  start();
  for (const std::string target : {"/api/decide", "/api/scan"}) {
    // Written out by hand so that neither Content-Length nor Transfer-Encoding is sent. The server
    // must answer at once and not wait for a body that was never announced.
    const auto reply = http_raw(port(), "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    EXPECT_EQ(reply.status, 200) << target << reply.body;
    EXPECT_TRUE(reply.body.starts_with("{")) << target;
  }
  EXPECT_EQ(http_raw(port(), "POST /api/decide HTTP/1.1\r\nHost: " + host() + "\r\n\r\n").body,
            R"({"ok":false,"was":null,"unscheduled":null})");
}

TEST_F(ServerTest, OversizedAndDishonestRequestsAreBounded) {
  start();
  // A body over the cap is refused from its declared length, before any of it is read.
  auto huge = http_raw(port(), http_text("POST", "/api/decide", host(), "Content-Length: 5000000000\r\n"));
  // Only the headers are sent, so an answer at all shows that the server did not wait for the
  // body. The length is also too big for 32 bits, where 5000000000 would wrap round to 705032704.
  EXPECT_EQ(huge.status, 413);
  // The text around the filler adds 12 bytes, so this body is just over the cap and, unlike the
  // one before, is really sent.
  auto big = http_post(port(), "/api/decide", "{\"guid\": \"" + std::string(MAX_BODY_BYTES, 'x') + "\"}");
  EXPECT_EQ(big.status, 413);
  // A body sent in chunks is never read: the request counts as having none.
  std::string chunked =
      "POST /api/decide HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 10000 is 65536 bytes, so twenty chunks make 1310720 bytes. The
  // chunk of size 0 added below ends the body.
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  auto unread = http_raw(port(), chunked + "0\r\n\r\n");
  EXPECT_EQ(unread.status, 200);
  EXPECT_EQ(unread.body, R"({"ok":false,"was":null,"unscheduled":null})");

  // A body shorter than promised, and clients that stall mid-request, hold only their own connection.
  testing::StalledClient short_body(
      port(), "POST /api/decide HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 100\r\n\r\n{\"guid\":");
  // Keeps all forty connections open until the test ends, each stopped in the middle of its Host
  // header. Together with short_body, which sent 8 of its 100 promised bytes, they are still
  // waiting when the next request is made.
  std::vector<std::unique_ptr<testing::StalledClient>> stalled;
  for (int i = 0; i < 40; ++i)
    stalled.push_back(std::make_unique<testing::StalledClient>(port(), "GET /api/status HTTP/1.1\r\nHo"));
  auto meanwhile = http_get(port(), "/api/status");
  EXPECT_EQ(meanwhile.status, 200);
  // The server must give up on both kinds of stall by itself, in the body and in the headers. The
  // three extra seconds allow for a slow machine.
  EXPECT_TRUE(short_body.closed_by_server(std::chrono::seconds(READ_TIMEOUT_SECONDS + 3)));
  EXPECT_TRUE(stalled.front()->closed_by_server(std::chrono::seconds(READ_TIMEOUT_SECONDS + 3)));
}

TEST_F(ServerTest, OnlyGetAndPostAreServed) {
  start();
  for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH", "HEAD"}) {
    SCOPED_TRACE(method);
    // The Host is a valid one, so the 501 comes from the method and not from the trust rule.
    EXPECT_EQ(send(method, "/api/status", host()).status, 501);
  }
}

TEST_F(ServerTest, OnlyListedStaticNamesAreEverServed) {
  start();
  // The query is left out when a static name is looked up, so a page can change v to get past an
  // old copy.
  auto css = http_get(port(), "/static/hub.css?v=4");
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.headers["content-type"], "text/css; charset=utf-8");
  EXPECT_EQ(css.headers["cache-control"], "no-cache");
  auto icon = http_get(port(), "/static/icon-180.png");
  EXPECT_EQ(icon.headers["content-type"], "image/png");
  EXPECT_FALSE(icon.has("cache-control"));

  // Names are compared as sent: %68ub.css would decode to hub.css, which is served, yet it is
  // refused here. The other rows try real files that are not listed, names with no file, and ways
  // of climbing out of the folder with plain, encoded and backslash separators.
  for (const std::string target :
       {"/static/unknown.js", "/static/secret.txt", "/static/index.html", "/static/../static/secret.txt",
        "/static/..%2fsecret.txt", "/static/%2e%2e/config.toml", "/static/hub.js", "/static/%68ub.css",
        "/static/..\\config.toml", "/static/hub.css%00.txt"}) {
    SCOPED_TRACE(target);
    auto reply = http_get(port(), target);
    // An unlisted name gets an empty answer with status 200, the same whether or not such a file
    // exists.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["content-type"], "text/plain");
    EXPECT_EQ(reply.body, "");
  }
  // Anything else is the review page, unknown API paths included.
  for (const std::string target : {"/", "/api/nothing", "/anything/at/all?x=1", "/api/status?x=1"}) {
    SCOPED_TRACE(target);
    auto reply = http_get(port(), target);
    // /api/status?x=1 lands here because API paths, unlike static names, are matched with their
    // query included.
    EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_THAT(reply.body, HasSubstr("review page"));
  }
}

TEST_F(ServerTest, SwitchedOffAddOnsAreNotThere) {
  start();
  EXPECT_EQ(http_get(port(), "/api/orvel").status, 404);
  EXPECT_EQ(http_get(port(), "/static/orvel.js").status, 404);
  EXPECT_EQ(http_get(port(), "/gantrey/lib/geo.js").status, 404);
  EXPECT_EQ(http_post(port(), "/api/orvel/profile", "{}").status, 404);
  EXPECT_EQ(http_get(port(), "/api/hub").status, 200);
  // The gate matches whole path parts, not leading letters: orvelish merely starts like orvel, so
  // it passes and gets the review page.
  EXPECT_EQ(http_get(port(), "/api/orvelish").status, 200);

  // Not delivered by this build: listed as such, and refused without a word written.
  auto listed = nlohmann::json::parse(http_get(port(), "/api/addons").body);
  // Availability depends on the add-on's script being in the static folder; start() does not write
  // orvel.js, so the first add-on is listed as missing.
  EXPECT_EQ(listed["addons"][0]["available"], false);
  EXPECT_EQ(listed["addons"][0]["ready"], false);
  EXPECT_EQ(listed["addons"][0]["note"], "Not available in this build.");
  auto refused = nlohmann::json::parse(http_post(port(), "/api/addons", R"({"orvel": true})").body);
  EXPECT_EQ(
      refused,
      (nlohmann::json{{"error", "Orvel is not available in this build, so it cannot be switched on."}}));
  // The refusal has to come before any write, so the config file is still as empty as start() left
  // it.
  EXPECT_EQ(sandbox.read("config.toml"), "");
  EXPECT_EQ(http_get(port(), "/api/orvel").status, 404);
  EXPECT_FALSE(
      nlohmann::json::parse(http_post(port(), "/api/addons", R"({"gantrey": false})").body).contains("error"))
      << "switching off is always allowed";

  // Makes the add-on available to the server already running; the next request sees it without a
  // restart.
  sandbox.write("static/orvel.js", "// the pane");
  auto switched =
      nlohmann::json::parse(http_post(port(), "/api/addons", R"({"orvel": 1, "other": true})").body);
  // The number 1 counts as on in the request, and the unknown name "other" is ignored without an
  // error.
  EXPECT_EQ(switched["addons"][0]["available"], true);
  EXPECT_EQ(switched["addons"][0]["id"], "orvel");
  EXPECT_EQ(switched["addons"][0]["enabled"], true);
  EXPECT_EQ(switched["addons"][1]["enabled"], false);
  EXPECT_EQ(http_get(port(), "/api/orvel").status, 200);
  EXPECT_EQ(http_get(port(), "/gantrey/lib/geo.js").status, 404);
  // An edit made in an editor applies from the next request on.
  sandbox.write("config.toml", "[addons]\norvel = \"true\"\n");
  // The config now holds the text "true", not a TOML boolean, and that reads as off. The same
  // request got 200 just before the edit, so the file is looked at again and not remembered.
  EXPECT_EQ(http_get(port(), "/api/orvel").status, 404);
}

TEST_F(ServerTest, PostsThatChangeThingsWakeTheRelayEvenWhenRefused) {
  start();
  auto& wake = server->context().relay_wake();
  // Cleared first so that whatever is seen later was set by the requests below and not during
  // startup.
  wake.clear();
  http_post(port(), "/api/task", "{}");
  http_post(port(), "/api/focus", "{}");
  EXPECT_FALSE(wake.is_set());
  send("POST", "/api/decide", host(), "Origin: http://evil.example\r\n", "{}");
  // Read straight after the reply with no waiting, so the flag has to be set before the answer
  // goes out, and before the trust rule turns the request away.
  EXPECT_TRUE(wake.is_set());
  // Without this the next check would pass on the flag left by the refused request.
  wake.clear();
  http_post(port(), "/api/decide", "{}");
  EXPECT_TRUE(wake.is_set());
}

TEST_F(ServerTest, ABackgroundPassIsRecordedWithItsSkips) {
  start();
  ASSERT_FALSE(server->context().state().checked_at().has_value());
  // Called directly on the test's thread. The checks below do not wait, so the pass must be
  // finished and recorded when the call returns.
  server->context().background_pass();
  EXPECT_EQ(passes.load(), 1);
  EXPECT_TRUE(server->context().state().checked_at().has_value());
  auto settings = nlohmann::json::parse(http_get(port(), "/api/settings").body);
  EXPECT_EQ(settings["skipped"], (nlohmann::json{{"groups", 2}}));
}

// A server running on its own thread for as long as the object lives.
struct Running {
  Server server;
  std::thread loop;
  // Returns only once the server is serving, so its port can be used at once. The thread keeps a
  // pointer to this object, which therefore must stay where it was built.
  Running(std::shared_ptr<Context> ctx, Listener listener) : server(std::move(ctx), std::move(listener)) {
    loop = std::thread([this] { server.run(); });
    while (!server.serving()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // stop() must come first, or join() would wait for a run() that never returns.
  ~Running() {
    server.stop();
    loop.join();
  }
  std::string host(const std::string& name = "127.0.0.1") const {
    return name + ":" + std::to_string(server.port());
  }
  HttpReply get(const std::string& target, const std::string& host_header) const {
    return http_raw(server.port(), http_text("GET", target, host_header));
  }
  HttpReply post(const std::string& target, const std::string& host_header, const std::string& body) const {
    return http_raw(server.port(), http_text("POST", target, host_header, "", body));
  }
};

// The same route table and the same shared state behind two listeners, each with its own trust rule.
// The second stands in for the phone's: it believes only its own name, and it is remote.
TEST_F(ServerTest, TwoListenersAnswerOneRouteTableEachUnderItsOwnRule) {
  sandbox.write("static/index.html", "<!doctype html><title>review page</title>");
  ServeOptions options;
  options.queue_path = sandbox.path("data/review.db");
  options.static_dir = sandbox.path("static");
  options.open_url = [](const std::string&) { return true; };
  // Both listeners hold this context through a shared pointer, so they answer from one state.
  // start() is not used here, as it would build a server with a context of its own.
  const auto ctx = make_context(std::move(options));
  Running own(ctx, Listener::loopback(0));
  Listener home;
  home.ports = {0};
  home.remote = true;
  home.trust = [](const TrustRequest& request) {
    // The port is part of the comparison: when listening on 5000, only phone.local:5000 passes.
    // The rule must also refuse repeated headers itself, since a listener relies on the rule it is
    // given.
    return request.headers.host == "phone.local:" + std::to_string(request.port) && !request.headers.repeated;
  };
  Running phone(ctx, home);
  EXPECT_EQ(ctx->port(), own.server.port()) << "only the loopback listener names the app's port";
  EXPECT_NE(phone.server.port(), own.server.port());

  const auto status = [](const HttpReply& reply) { return nlohmann::json::parse(reply.body); };
  EXPECT_EQ(status(own.get("/api/status", own.host()))["remote"], false);
  EXPECT_EQ(status(phone.get("/api/status", phone.host("phone.local")))["remote"], true);
  EXPECT_EQ(own.get("/api/status", own.host("phone.local")).status, 403)
      << "each listener keeps its own rule";
  EXPECT_EQ(phone.get("/api/status", phone.host()).status, 403);
  const auto page = phone.get("/", phone.host("phone.local"));
  EXPECT_THAT(page.body, HasSubstr("review page"));
  EXPECT_EQ(page.headers.count("x-frame-options") ? page.headers.at("x-frame-options") : "", "DENY")
      << "no listener's answers may be framed";

  // What one listener changes, the other sees: they share one context.
  EXPECT_EQ(own.post("/api/focus", own.host(), R"({"guid": "g1"})").status, 200);
  EXPECT_EQ(status(phone.get("/api/focus", phone.host("phone.local")))["focus"]["guid"], "g1");

  // Paths that act on this computer are refused remotely, however trusted; at home they answer.
  for (const std::string path : {"/api/open-link", "/api/open-url", "/api/open-settings",
                                 "/api/connect/setup", "/api/disconnect", "/api/phone", "/api/update"}) {
    SCOPED_TRACE(path);
    // The Host is one the phone's rule accepts, so this 403 comes from the path being closed to
    // remote listeners and not from the trust rule.
    const auto refused = phone.post(path, phone.host("phone.local"), "{}");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(own.post(path, own.host(), "{}").status, 200);
  }
  EXPECT_EQ(phone.get("/oauth/callback?state=x", phone.host("phone.local")).status, 403);
  // No GET route has this path, so the answer is the review page, which a remote caller may have.
  EXPECT_EQ(phone.get("/api/decide", phone.host("phone.local")).status, 200) << "only the prefixes listed";
  EXPECT_EQ(phone.get("/api/phone", phone.host("phone.local")).status, 403);
}

TEST_F(ServerTest, AListenerTakesTheFirstPortThatBindsAndSaysWhichItTried) {
  start();
  const auto ctx = server->shared_context();
  Listener next;
  // The first server already holds port(), so that attempt fails and the listener moves on to 0, a
  // free port chosen by the system.
  next.ports = {port(), 0};
  next.remote = true;  // the app's own port stays the first server's
  Running second(ctx, next);
  EXPECT_NE(second.server.port(), port());
  EXPECT_EQ(second.server.url(), "http://127.0.0.1:" + std::to_string(second.server.port()));

  Listener taken;
  taken.ports = {port()};
  try {
    // The port is bound in the constructor, so the failure shows here without run() or a thread.
    // With a single port listed there is nothing to fall back on.
    Server refused(ctx, taken);
    ADD_FAILURE() << "bound a port already listened on";
  } catch (const ServeError& error) {
    EXPECT_EQ(std::string(error.what()),
              "could not listen on 127.0.0.1:" + std::to_string(port()) + " (is another program using it?)");
  }
  Listener secure;
  secure.ports = {0};
  // Neither file has been written to the sandbox, so the listener must fail to open and not carry
  // on without TLS.
  secure.tls = TlsFiles{sandbox.path("cert.pem"), sandbox.path("key.pem")};
  EXPECT_THROW(Server(ctx, secure), ServeError);

  // Until phone access exists, its rule lets nothing through.
  Listener home;
  home.ports = {0};
  home.remote = true;
  home.trust = phone_trust();
  Running phone(ctx, home);
  // The same kind of Host passes on a loopback listener, so the refusal comes from phone_trust()
  // alone.
  EXPECT_EQ(phone.get("/api/status", phone.host()).status, 403);
  // Remote listeners have opened on this context since, yet the port it reports is still the first
  // server's.
  EXPECT_EQ(ctx->port(), port());
}

TEST(ServerStateTest, SkipTotalsGrowUntilARescanStartsThemOver) {
  ServerState state(core::failed("imessage", "gone"));
  EXPECT_EQ(state.skipped().dump(), "{}");
  // Feeds the state one finished pass. skipped holds the pass's counts, reread the share of them
  // that comes from sources read whole every time, and rescanned says that everything was read
  // afresh.
  auto pass = [&](std::vector<std::pair<std::string, std::int64_t>> skipped,
                  std::vector<std::pair<std::string, std::int64_t>> reread = {}, bool rescanned = false) {
    core::Scan scan;
    for (const auto& [reason, count] : skipped) scan.skip(reason, count);
    scan.reread = std::move(reread);
    scan.rescanned = rescanned;
    state.finish_pass(scan, util::now_utc());
  };
  pass({{"groups", 3}});
  pass({{"groups", 2}, {"outbound", 1}});
  EXPECT_EQ(state.skipped().dump(), R"({"groups":5,"outbound":1})");
  pass({});
  EXPECT_EQ(state.skipped().dump(), R"({"groups":5,"outbound":1})") << "a quiet pass forgets nothing";

  // An export read whole on every pass skips the same four messages each time: four, not eight.
  pass({{"groups", 4}}, {{"groups", 4}});
  pass({{"groups", 4}, {"outbound", 1}}, {{"groups", 4}});
  // Groups is 5 from before plus 4, as the second pass's reread 4 replaces the first's instead of
  // adding to it. Outbound is not reread, so it adds up: 1 and 1 make 2.
  EXPECT_EQ(state.skipped().dump(), R"({"groups":9,"outbound":2})");

  pass({{"thread", 4}}, {}, true);
  // The rescan drops the older groups and outbound totals, because it has counted everything again
  // from the start.
  EXPECT_EQ(state.skipped().dump(), R"({"thread":4})");
  EXPECT_EQ(state.problems().dump(), "{}");
  ServerState seeded([] {
    core::Scan first;
    first.skip("groups", 2);
    first.skip("outbound", 1);
    // These are the same two groups skips counted above, marked as reread; they must not be
    // counted a second time.
    first.reread = {{"groups", 2}};
    return first;
  }());
  // Groups stays at 2, not 4. The text is compared exactly, so the order counts too: outbound,
  // which adds up, comes before the reread groups.
  EXPECT_EQ(seeded.skipped().dump(), R"({"outbound":1,"groups":2})");
}

}  // namespace
}  // namespace ferrowin::web
