// The phone's listener as a phone on the home network meets it: the real ferrowin binary serves, and
// the client sits in a network namespace of its own, joined to this one by a veth pair, with addresses
// in the home range (192.168.0.0/16), Tailscale's (100.64.0.0/10) and just outside it (100.128.0.1).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/generators/chatdb_generator.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

namespace ferrowin {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Sandbox;

// The same value goes into phone.json, the link's query and the cookie. None of its characters
// needs escaping in a URL.
constexpr const char* KEY = "Abcdefghijklmnopqrstuvwxyz012-_9";  // 32 URL-safe characters
// Serves as the Host, as the name curl dials over TLS, and as the content expected in
// phone-cert.name.
constexpr const char* PHONE_NAME = "box.tail1234.ts.net";

// The 20 seconds here exceed curl's own limit of 10, so a stalled request ends as a curl failure
// with its status still printed.
util::ProcessResult run(const std::vector<std::string>& argv) {
  return util::run_process(argv, std::chrono::seconds(20));
}

// A namespace with one veth pair to this one, removed again whatever happens.
class Namespace {
 public:
  // The octet is the third part of the 192.168 address. The names carry the process id so that
  // test processes running at once do not collide, and they stay within Linux's 15-character limit
  // for interface names. A failure does not throw: it leaves ready() false and the reason in
  // why_not().
  explicit Namespace(int octet)
      : name_("fwphone" + std::to_string(::getpid())),
        host_if_("fwp" + std::to_string(::getpid()) + "h"),
        ns_if_("fwp" + std::to_string(::getpid()) + "n"),
        home_("192.168." + std::to_string(octet) + ".") {
    // Clears a namespace left by an earlier process with the same id. The result is ignored
    // because there is usually nothing to delete.
    run({"ip", "netns", "del", name_});
    const auto made = run({"ip", "netns", "add", name_});
    if (!made.ok()) {
      why_not_ = made.err;
      return;
    }
    // Set before the steps below, so the destructor removes the namespace even when one of them
    // fails.
    made_ = true;
    const std::vector<std::vector<std::string>> steps{
        {"ip", "link", "add", host_if_, "type", "veth", "peer", "name", ns_if_},
        {"ip", "link", "set", ns_if_, "netns", name_},
        {"ip", "addr", "add", home_ + "1/24", "dev", host_if_},
        {"ip", "addr", "add", "100.101.102.1/24", "dev", host_if_},
        {"ip", "addr", "add", "100.128.0.254/24", "dev", host_if_},
        {"ip", "link", "set", host_if_, "up"},
        {"ip", "netns", "exec", name_, "ip", "addr", "add", home_ + "20/24", "dev", ns_if_},
        {"ip", "netns", "exec", name_, "ip", "addr", "add", "100.101.102.103/24", "dev", ns_if_},
        {"ip", "netns", "exec", name_, "ip", "addr", "add", "100.128.0.1/24", "dev", ns_if_},
        {"ip", "netns", "exec", name_, "ip", "link", "set", ns_if_, "up"},
        {"ip", "netns", "exec", name_, "ip", "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
      const auto done = run(step);
      if (!done.ok()) {
        // The third word exists in every step above. It is "add" or "set" for steps run here and
        // "exec" for those run in the namespace.
        why_not_ = step[2] + ": " + done.err;
        return;
      }
    }
    ready_ = true;
  }
  // The link is deleted separately for the case where setup stopped before the move and both ends
  // are still here. Deleting one end of a veth pair removes the other too, so a failure of this
  // second command is expected and ignored.
  ~Namespace() {
    if (made_) run({"ip", "netns", "del", name_});
    run({"ip", "link", "del", host_if_});
  }
  // A copy's destructor would delete the namespace while the original still uses it.
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;

  bool ready() const { return ready_; }
  const std::string& why_not() const { return why_not_; }
  const std::string& name() const { return name_; }
  // This machine's address as the namespace reaches it, and the phone's own.
  std::string computer() const { return home_ + "1"; }
  std::string phone() const { return home_ + "20"; }

 private:
  std::string name_, host_if_, ns_if_, home_;
  // made_ means there is a namespace to delete, ready_ that every setup step worked. After a
  // failed step the first is true and the second false.
  bool made_ = false;
  bool ready_ = false;
  std::string why_not_;
};

// A status of 0 means no HTTP response arrived: curl then prints 000 as the code.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // The name must be given in lower case. A missing header and an empty one both come back as an
  // empty string, which is how the tests check that no cookie was set.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// The tests fill this with designated initializers, which must follow the order of declaration, so
// moving a field breaks their compilation.
struct Ask {
  std::string target = "/";
  std::string host{};  // the Host header
  std::string from{};  // the client's own address
  std::string method = "GET";
  std::string cookie{};  // the Cookie header, none when empty
  std::string origin{};  // the Origin header, none when empty
  std::string body{};
  bool tls = false;
  bool in_namespace = true;
};

class PhoneTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  int port = testing::free_port();
  std::optional<util::Child> app;
  std::unique_ptr<Namespace> ns;
  // Stays 0 until a test stores the result of find_phone_port. ask() and home_host() fall back on
  // it, so it has to be set before they are called without a port.
  int phone_port = 0;

  void SetUp() override {
    // Gives an octet from 100 to 199. Process id 1234, for instance, puts the phone at
    // 192.168.134.20.
    ns = std::make_unique<Namespace>(100 + ::getpid() % 100);
    // Skipping here also skips the test body, but TearDown still runs, which is why it checks that
    // app holds a process.
    if (!ns->ready())
      GTEST_SKIP() << "a network namespace cannot be made here (needs root): " << ns->why_not();
    bench::GeneratorOptions options;
    options.out = sandbox.path("chat.db");
    options.messages = 600;
    options.conversations = 10;
    options.days = 10;
    options.dated_share = 0.5;
    // A fixed seed, while the time below is the real clock's, so the generated messages are recent
    // whenever the test runs.
    options.seed = 7;
    options.now = util::now_utc();
    bench::generate_chatdb(options);
    // Written before the app starts, so that the phone access is already on and its key is the one
    // the requests send.
    sandbox.write("data/phone.json", std::string(R"({"enabled": true, "key": ")") + KEY + "\"}");
    sandbox.write("config.toml", "[source]\ndb_path = \"" + sandbox.path("chat.db").string() +
                                     "\"\nstate_path = \"" + sandbox.path("data/state.db").string() +
                                     "\"\nqueue_path = \"" + sandbox.path("data/review.db").string() +
                                     "\"\nlearn_path = \"" + sandbox.path("data/learned.db").string() +
                                     "\"\n[decide]\non_device_model = false\n");
    // Stays empty unless with_fake_tailscale() is called. start() puts this folder first on the
    // PATH.
    std::filesystem::create_directories(sandbox.path("bin"));
  }

  void TearDown() override {
    if (app) app->kill();
  }

  // Call it before start(), so the app finds this program ahead of one in /usr/bin. The
  // permissions make sure that the copy can be executed.
  void with_fake_tailscale() {
    std::filesystem::copy_file(FAKE_TAILSCALE, sandbox.path("bin/tailscale"));
    std::filesystem::permissions(sandbox.path("bin/tailscale"), std::filesystem::perms::owner_all);
  }

  // Returns true once the app prints that its own page is open, and false if its output ends or 60
  // seconds pass first. That line says nothing about the phone's listener, which find_phone_port()
  // waits for separately.
  bool start() {
    util::SpawnOptions spawn;
    spawn.discard_stderr = true;
    // Home and data folders point into the sandbox, which keeps the user's own settings out of the
    // run.
    spawn.env = {"HOME=" + sandbox.root().string(), "TZ=UTC", "FERROWIN_NO_MODEL=1",
                 "PATH=" + sandbox.path("bin").string() + ":/usr/bin:/bin",
                 "XDG_DATA_HOME=" + sandbox.path("xdg").string()};
    // This port is for the computer's page. The phone's listener takes another, from the range
    // find_phone_port() searches.
    app.emplace(util::Child::spawn({FERROWIN_BIN, "--config", sandbox.path("config.toml").string(),
                                    "--no-browser", "--port", std::to_string(port)},
                                   spawn));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (auto line = app->read_line(deadline)) {
      if (line->starts_with("Ferrowin is open at ")) return true;
    }
    return false;
  }

  // curl in the namespace (or here), every header as asked and nothing added but what curl always sends.
  Answer ask(const Ask& what, int on_port = 0) {
    // An explicit port is needed while the listener is still being looked for and phone_port is 0.
    const int to = on_port != 0 ? on_port : phone_port;
    const std::string scheme = what.tls ? "https://" : "http://";
    const std::string address = what.in_namespace ? ns->computer() : "127.0.0.1";
    std::vector<std::string> argv;
    if (what.in_namespace) argv = {"ip", "netns", "exec", ns->name()};
    const auto head = sandbox.path("head.txt");
    const auto body = sandbox.path("body.txt");
    // Both files are reused by every request. Without removing them, a request that got no
    // response would read the headers and body of the one before.
    std::filesystem::remove(head);
    std::filesystem::remove(body);
    // Headers and body go to files, so standard output holds only the status code from -w. The
    // Host header is set by hand, which lets a request name a host other than the address it
    // connects to.
    for (const std::string& part :
         {std::string("curl"), std::string("-s"), std::string("--max-time"), std::string("10"),
          std::string("-X"), what.method, std::string("-D"), head.string(), std::string("-o"), body.string(),
          std::string("-w"), std::string("%{http_code}"), std::string("-H"), "Host: " + what.host})
      argv.push_back(part);
    if (what.tls) {
      // The certificate is the fake's self-signed one; the name is what the phone would dial.
      for (const std::string& part : {std::string("-k"), std::string("--resolve"),
                                      std::string(PHONE_NAME) + ":" + std::to_string(to) + ":" + address})
        argv.push_back(part);
    }
    // Binding curl to one of the namespace's three addresses lets the same namespace act as a
    // home, Tailscale or outside client.
    if (!what.from.empty()) {
      argv.push_back("--interface");
      argv.push_back(what.from);
    }
    if (!what.cookie.empty()) argv.insert(argv.end(), {"-H", "Cookie: " + what.cookie});
    if (!what.origin.empty()) argv.insert(argv.end(), {"-H", "Origin: " + what.origin});
    // A POST with no body given sends an empty JSON object.
    if (what.method == "POST")
      argv.insert(argv.end(), {"--data-binary", what.body.empty() ? "{}" : what.body});
    const std::string where = what.tls ? std::string(PHONE_NAME) : address;
    argv.push_back(scheme + where + ":" + std::to_string(to) + what.target);
    const auto done = run(argv);
    Answer answer;
    answer.status = std::atoi(done.out.c_str());
    std::istringstream head_in(std::filesystem::exists(head) ? sandbox.read("head.txt") : std::string());
    std::string line;
    while (std::getline(head_in, line)) {
      // The status line and the blank line at the end have no colon and are skipped. Only the
      // first colon splits, so a value that contains colons stays whole.
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      // A header sent twice keeps its last value only.
      answer.headers[name] = value;
    }
    if (std::filesystem::exists(body)) answer.body = sandbox.read("body.txt");
    return answer;
  }

  // Without an argument it uses phone_port, so 8788 there gives "ferrowin.local:8788".
  std::string home_host(int on_port = 0) {
    return "ferrowin.local:" + std::to_string(on_port ? on_port : phone_port);
  }
  std::string cookie() { return std::string("ferrowin_phone=") + KEY; }

  // Which port of the range this app's listener took (another program may hold the first).
  int find_phone_port(bool tls) {
    // Goes over the range again and again, because the listener may come up after the computer's
    // page. The time is checked between rounds only, so a slow round can run past the 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (int candidate = 8788; candidate <= 8797; ++candidate) {
        Ask probe;
        probe.target = "/api/status";
        probe.host = tls ? std::string(PHONE_NAME) + ":" + std::to_string(candidate) : home_host(candidate);
        probe.from = ns->phone();
        probe.cookie = cookie();
        probe.tls = tls;
        // Only a 200 to a request with the right cookie counts. With tls set, a listener still
        // speaking plain HTTP fails the handshake and yields 0, so the search goes on until it
        // answers over HTTPS.
        if (ask(probe, candidate).status == 200) return candidate;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Zero is not a usable port, and the tests assert against it.
    return 0;
  }
};

TEST_F(PhoneTest, TheKeyIsTheWholeBoundaryAndOnlyFromInsideTheHouse) {
  ASSERT_TRUE(start());
  phone_port = find_phone_port(false);
  ASSERT_NE(phone_port, 0) << "the phone listener did not answer on any port of the range";

  // The link's key is granted and kept as a cookie; the cookie alone is enough from then on.
  Ask grant{.target = std::string("/?k=") + KEY, .host = home_host(), .from = ns->phone()};
  // This request carries the key in the link and no cookie, as on the phone's first visit.
  const Answer granted = ask(grant);
  EXPECT_EQ(granted.status, 200);
  // The age is one year in seconds, 365 × 86400. Over plain HTTP there is no Secure attribute,
  // since a browser would not send such a cookie back over HTTP.
  EXPECT_EQ(granted.header("set-cookie"), cookie() + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax");
  Ask items{.target = "/api/items", .host = home_host(), .from = ns->phone(), .cookie = cookie()};
  const Answer listed = ask(items);
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(json::parse(listed.body).contains("items"));
  EXPECT_EQ(listed.header("set-cookie"), "") << "only the grant sets the cookie";
  EXPECT_EQ(
      json::parse(ask({.target = "/api/status", .host = home_host(), .from = ns->phone(), .cookie = cookie()})
                      .body)["remote"],
      true);
  // Tailscale's range counts as the house.
  EXPECT_EQ(ask({.target = "/api/items", .host = home_host(), .from = "100.101.102.103", .cookie = cookie()})
                .status,
            200);

  struct Refusal {
    const char* what;
    Ask request;
  };
  // Each case breaks one rule and keeps the rest of the request valid, so a 403 points to that
  // rule. The hosts are built here from phone_port, which must already be known.
  const std::vector<Refusal> refusals{
      {"a client on this machine",
       {.target = std::string("/?k=") + KEY, .host = home_host(), .in_namespace = false}},
      {"a Host of 127.0.0.1",
       {.target = std::string("/?k=") + KEY,
        .host = "127.0.0.1:" + std::to_string(phone_port),
        .from = ns->phone()}},
      {"a Host naming an outside domain",
       {.target = std::string("/?k=") + KEY,
        .host = "rebound.example.com:" + std::to_string(phone_port),
        .from = ns->phone()}},
      {"a client just outside Tailscale's range",
       {.target = "/api/items", .host = home_host(), .from = "100.128.0.1", .cookie = cookie()}},
      {"a path of this computer with a valid cookie",
       {.target = "/api/phone", .host = home_host(), .from = ns->phone(), .cookie = cookie()}},
      {"opening a link on this computer with a valid cookie",
       {.target = "/api/open-link",
        .host = home_host(),
        .from = ns->phone(),
        .method = "POST",
        .cookie = cookie()}},
      {"a wrong key",
       {.target = "/?k=Xbcdefghijklmnopqrstuvwxyz012-_9", .host = home_host(), .from = ns->phone()}},
      {"a write from another origin",
       {.target = "/api/decide",
        .host = home_host(),
        .from = ns->phone(),
        .method = "POST",
        .cookie = cookie(),
        .origin = "http://evil.example"}},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const Answer answer = ask(refusal.request, phone_port);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.header("set-cookie"), "") << "a refusal never sets the cookie";
  }
  // Index 5 is the open-link case, counting from 0. A case inserted before it would shift this to
  // another request.
  const Answer link_refused = ask(refusals[5].request);
  EXPECT_EQ(link_refused.body, "") << "a refused API path is an empty 403";

  // A page opened without the key says where the key comes from, and hands out no cookie.
  const Answer page = ask({.target = "/?k=wrong", .host = home_host(), .from = ns->phone()});
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("Open the link from your computer"));
  EXPECT_EQ(page.header("set-cookie"), "");
  // Refused despite the valid cookie. As the path is not under /api/, the answer is the explaining
  // page and not an empty body.
  const Answer callback = ask(
      {.target = "/oauth/callback?state=x", .host = home_host(), .from = ns->phone(), .cookie = cookie()});
  EXPECT_EQ(callback.status, 403);
  EXPECT_THAT(callback.body, HasSubstr("Open the link from your computer"));

  // A write from the phone's own page passes.
  const Answer own_write = ask({.target = "/api/sync",
                                .host = home_host(),
                                .from = ns->phone(),
                                .method = "POST",
                                .cookie = cookie(),
                                .origin = "http://" + home_host(),
                                .body = R"({"changes":[]})"});
  // The origin matches the Host header, which sets this apart from the refused write above. An
  // empty list of changes gives an empty list of results.
  EXPECT_EQ(own_write.status, 200);
  EXPECT_EQ(own_write.body, R"({"results":[]})");
}

TEST_F(PhoneTest, WithATailscaleCertificateTheListenerComesBackOverHttps) {
  with_fake_tailscale();
  ASSERT_TRUE(start());
  // Passing true makes the search wait out a time when the listener still answers in plain HTTP.
  phone_port = find_phone_port(true);
  ASSERT_NE(phone_port, 0) << "the phone listener never came back with TLS";
  const std::string host = std::string(PHONE_NAME) + ":" + std::to_string(phone_port);

  const Answer granted =
      ask({.target = std::string("/?k=") + KEY, .host = host, .from = ns->phone(), .tls = true});
  EXPECT_EQ(granted.status, 200);
  // The same cookie as over HTTP, with Secure added.
  EXPECT_EQ(granted.header("set-cookie"),
            cookie() + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax; Secure");
  const Answer write = ask({.target = "/api/sync",
                            .host = host,
                            .from = ns->phone(),
                            .method = "POST",
                            .cookie = cookie(),
                            .origin = "https://" + host,
                            .body = R"({"changes":[]})",
                            .tls = true});
  EXPECT_EQ(write.status, 200) << "the page's own origin is https now";
  // The origin differs from the accepted one in its scheme alone, so http against an https page
  // counts as another origin.
  EXPECT_EQ(ask({.target = "/api/sync",
                 .host = host,
                 .from = ns->phone(),
                 .method = "POST",
                 .cookie = cookie(),
                 .origin = "http://" + host,
                 .tls = true})
                .status,
            403);
  // Plain HTTP to the same port is a failed handshake that ends only that connection.
  EXPECT_EQ(
      ask({.target = "/api/status", .host = home_host(), .from = ns->phone(), .cookie = cookie()}).status, 0);
  // Asked after the failed handshake, to show that the listener still serves.
  EXPECT_EQ(ask({.target = "/api/status", .host = host, .from = ns->phone(), .cookie = cookie(), .tls = true})
                .status,
            200);

  // Asked from this machine on the computer's own port. The phone's listener refuses this path
  // even with a valid cookie.
  const json info = json::parse(testing::http_get(port, "/api/phone").body);
  EXPECT_EQ(info["enabled"], true);
  EXPECT_EQ(info["offline"], true);
  EXPECT_TRUE(info["tailscale"].is_null());
  // Stops before links[0] is read. With the certificate in place the only link offered is the
  // HTTPS one, under the certificate's name and with the key in its query.
  ASSERT_EQ(info["links"].size(), 1u) << info.dump();
  EXPECT_EQ(info["links"][0], "https://" + host + "/?k=" + KEY);
  EXPECT_EQ(sandbox.read("data/phone-cert.name"), PHONE_NAME);
}

}  // namespace
}  // namespace ferrowin
