// The HTTP client against real servers on loopback: what it sends, what it returns, and every way an
// exchange can end without an answer.
#include "util/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"

namespace ferrowin::util {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A cpp-httplib server on an ephemeral loopback port, served on its own thread for one test.
template <class Server = httplib::Server>
class Loopback {
 public:
  // Passes its arguments to the server's constructor: none for plain HTTP, the certificate and key
  // paths for SSLServer.
  template <class... Args>
  explicit Loopback(Args&&... args) : server_(std::forward<Args>(args)...) {}
  // Stopping makes listen_after_bind return, so the join can finish. Destroying a thread that is
  // still joinable would end the program; if start was not called or failed to bind, there is
  // nothing to join.
  ~Loopback() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  Server& server() { return server_; }
  // Register handlers before calling this. Binding happens on the calling thread, so the port is
  // known by the time the call returns and url can be used.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // In a helper, ASSERT leaves only this function and not the test that called it; it also
    // requires a void return type.
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);  // a stop before listening is lost
  }
  // Usable only after start, since port_ is 0 until then. The scheme is a parameter because an
  // SSLServer is reached through the same class.
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Sets the address and method and leaves the other request fields at their defaults, which several
// tests below rely on.
HttpRequest to(std::string url, std::string method = "GET") {
  HttpRequest r;
  r.url = std::move(url);
  r.method = std::move(method);
  return r;
}

TEST(HttpClient, SendsMethodBodyAndHeadersAndReturnsTheAnswer) {
  Loopback<> site;
  // Handlers run on the server's threads while the test reads what they recorded, so both sides
  // take this lock.
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  // Flattens what arrived into one line, so a single comparison covers method, body and three
  // headers. Status 201 differs from the usual 200 and shows that the real status is returned.
  auto echo = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(req.method + " " + req.body + " agent=" + req.get_header_value("User-Agent") +
                   " x=" + req.get_header_value("X-Test") + " type=" + req.get_header_value("Content-Type"));
    res.status = 201;
    res.set_header("X-Answer", "yes");
    res.set_content("answer to " + req.method, "text/plain");
  };
  // Leaves room for the 3 MiB post at the end of this test.
  site.server().set_payload_max_length(8 * 1024 * 1024);
  site.server().Get("/r", echo).Post("/r", echo).Put("/r", echo).Patch("/r", echo).Delete("/r", echo);
  site.start();

  struct Case {
    std::string method;
    // An absent body differs from an empty one: the second POST is sent without any.
    std::optional<std::string> body;
  };
  for (const Case& c : std::vector<Case>{{"GET", {}},
                                         {"POST", "a=1"},
                                         {"POST", {}},
                                         {"PUT", "{}"},
                                         {"PATCH", "{\"x\":1}"},
                                         {"DELETE", {}}}) {
    SCOPED_TRACE(c.method);
    HttpRequest request = to(site.url("/r"), c.method);
    request.body = c.body;
    request.headers = {{"X-Test", "42"}, {"Content-Type", "application/json"}};
    const HttpResponse answer = http_request(request);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "answer to " + c.method);
    // Header names are matched without regard to case, and a missing header gives nullopt, not an
    // empty string.
    EXPECT_EQ(answer.header("x-answer"), "yes");
    EXPECT_EQ(answer.header("X-ANSWER"), "yes");
    EXPECT_EQ(answer.header("x-missing"), std::nullopt);
    // Taken only after the request has returned. The handler needs the same lock, so holding it
    // during http_request would stall the answer. It is released at the end of each round for the
    // same reason.
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen.back(),
              c.method + " " + c.body.value_or("") + " agent=Ferrowin/0.1.0 x=42 type=application/json");
  }
  EXPECT_EQ(user_agent(), "Ferrowin/0.1.0");

  // A large body arrives whole.
  HttpRequest large = to(site.url("/r"), "POST");
  large.body = std::string(3 * 1024 * 1024, 'b');
  large.headers = {{"Content-Type", "application/octet-stream"}};
  const HttpResponse large_answer = http_request(large);
  EXPECT_EQ(large_answer.status, 201) << large_answer.body;
  std::lock_guard lock(seen_mutex);
  // "POST " is 5 characters, so the prefix covers method and body and leaves out the headers
  // recorded after them.
  EXPECT_EQ(seen.back().substr(0, 5 + large.body->size()), "POST " + *large.body);
}

TEST(HttpClient, HttpErrorStatusesAreAnswersNotExceptions) {
  Loopback<> site;
  // An error answer often explains itself in its body, so the caller must get both status and
  // body. HttpError is kept for exchanges that brought no usable answer.
  site.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 410;
    res.set_content(R"({"error":{"code":410,"message":"Resource has been deleted","status":"GONE"}})",
                    "application/json");
  });
  site.start();
  const HttpResponse answer = http_request(to(site.url("/gone")));
  EXPECT_EQ(answer.status, 410);
  EXPECT_THAT(answer.body, HasSubstr("Resource has been deleted"));
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  Loopback<> site;
  site.server().Get("/from",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 302); });
  site.server().Get("/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("arrived", "text/plain");
  });
  site.server().Get("/loop",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  site.start();

  // Redirects are not followed by default; the caller sees the 302 and its location.
  const HttpResponse kept = http_request(to(site.url("/from")));
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("location"), "/to");

  HttpRequest follow = to(site.url("/from"));
  follow.follow_redirects = true;
  const HttpResponse followed = http_request(follow);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(followed.header("location"), std::nullopt) << "only the final answer's headers are kept";

  // This address redirects to itself without end, so following has to stop at some bound and
  // throw.
  HttpRequest loop = to(site.url("/loop"));
  loop.follow_redirects = true;
  EXPECT_THROW(http_request(loop), HttpError);
}

TEST(HttpClient, RefusesAnswersLargerThanTheCapWithOrWithoutALength) {
  Loopback<> site;
  // The query parameter n chooses the size, so one handler serves answers just at the cap and just
  // over it. The length is announced up front here.
  site.server().Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
  });
  site.server().Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.get_param_value("n"));
    // A chunked answer announces no length, so the client has to count bytes as they arrive. The
    // provider is called repeatedly with the offset reached so far: for n=5001 it sends five
    // pieces of 1000, then one of 1 byte, then ends the answer.
    res.set_chunked_content_provider("text/plain", [n](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= n) {
        sink.done();
        return true;
      }
      const std::string piece(std::min<std::size_t>(1000, n - offset), 'x');
      return sink.write(piece.data(), piece.size());
    });
  });
  site.start();

  for (const std::string path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    // The cap is inclusive: 5000 bytes pass with a cap of 5000, and 5001 fail.
    HttpRequest at_cap = to(site.url(path + "?n=5000"));
    at_cap.max_answer_bytes = 5000;
    EXPECT_EQ(http_request(at_cap).body.size(), 5000u);

    HttpRequest over = to(site.url(path + "?n=5001"));
    over.max_answer_bytes = 5000;
    try {
      http_request(over);
      ADD_FAILURE() << "an answer over the cap was accepted";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), HttpError::Kind::too_large);
    }
  }
  // The default cap takes a 16 MiB answer whole.
  EXPECT_EQ(http_request(to(site.url("/sized?n=" + std::to_string(MAX_ANSWER_BYTES)))).body.size(),
            MAX_ANSWER_BYTES);
}

TEST(HttpClient, GivesUpAtTheTimeLimit) {
  Loopback<> site;
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  site.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    // Holds the answer back far beyond the client's 300 ms. The predicate covers spurious wakeups
    // and a release that comes before the wait; the 20 s bound keeps a broken test from hanging
    // forever.
    released.wait_for(lock, 20s, [&] { return done; });
    res.set_content("late", "text/plain");
  });
  site.start();
  HttpRequest request = to(site.url("/slow"));
  request.timeout = 300ms;
  try {
    http_request(request);
    ADD_FAILURE() << "a stalled answer was waited for";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::timed_out);
  }
  {
    std::lock_guard lock(mutex);
    // Lets the handler finish now, or stopping the server would have to wait out the rest of its
    // 20 s.
    done = true;
  }
  released.notify_all();
}

TEST(HttpClient, ReportsWhyThereWasNoAnswer) {
  const int closed = ferrowin::testing::free_port();
  struct Case {
    std::string url;
    HttpError::Kind kind;
  };
  // An address that cannot be connected to is told apart from one the client refuses to try. The
  // file scheme is refused even though the path may well be readable, so an address from outside
  // cannot make the client read local files.
  for (const Case& c : std::vector<Case>{
           {"http://127.0.0.1:" + std::to_string(closed) + "/", HttpError::Kind::unreachable},
           {"file:///etc/passwd", HttpError::Kind::refused_request},
           {"not a url", HttpError::Kind::refused_request},
       }) {
    SCOPED_TRACE(c.url);
    try {
      http_request(to(c.url));
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_STRNE(error.what(), "");
    }
  }
}

TEST(HttpClient, RefusesAServerWhoseCertificateIsNotTrusted) {
  ferrowin::testing::Sandbox sandbox;
  const auto key = sandbox.path("key.pem");
  const auto cert = sandbox.path("cert.pem");
  const auto made = run_process(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
       cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      30s);
  ASSERT_TRUE(made.ok()) << made.err;
  Loopback<httplib::SSLServer> site(cert.c_str(), key.c_str());
  // False when the certificate or key could not be loaded; without this check the test could fail
  // later for an unrelated reason.
  ASSERT_TRUE(site.server().is_valid());
  site.server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  site.start();
  try {
    http_request(to(site.url("/", "https")));
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::unreachable);
    EXPECT_THAT(std::string(error.what()), HasSubstr("certificate"));
  }
}

// A certificate for 127.0.0.1 signed by an authority of the test's own, which a request may name.
struct TestAuthority {
  // Must stay the first member: members are initialised in order of declaration, and the three
  // paths below are built from it.
  ferrowin::testing::Sandbox sandbox;
  std::filesystem::path ca = sandbox.path("ca.pem");
  std::filesystem::path cert = sandbox.path("cert.pem");
  std::filesystem::path key = sandbox.path("key.pem");

  TestAuthority() {
    const auto ca_key = sandbox.path("ca-key.pem");
    const auto csr = sandbox.path("cert.csr");
    const auto ext = sandbox.write("ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    // The order matters, as each step uses files of earlier ones: first the authority's own
    // certificate and key, then the server's key and signing request, then the authority's
    // signature on that request. The ext.cnf file adds the address that the client checks.
    const std::vector<std::vector<std::string>> steps{
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key.string(), "-out",
         ca.string(), "-days", "1", "-subj", "/CN=Test authority"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", csr.string(),
         "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", ca_key.string(),
         "-CAcreateserial", "-out", cert.string(), "-days", "1", "-extfile", ext.string()},
    };
    for (const auto& step : steps) {
      const auto made = run_process(step, 30s);
      // EXPECT is used because ASSERT returns from the function, which a constructor does not
      // allow.
      EXPECT_TRUE(made.ok()) << made.err;
    }
  }
};

TEST(HttpClient, AnHttpsAddressIsNeverFollowedToPlainHttp) {
  TestAuthority authority;
  Loopback<> plain;
  plain.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("in the clear", "text/plain");
  });
  plain.start();
  Loopback<httplib::SSLServer> site(authority.cert.c_str(), authority.key.c_str());
  ASSERT_TRUE(site.server().is_valid());
  // Needs the plain server running already, since the address contains its port.
  const std::string down = plain.url("/");
  site.server().Get("/down",
                    [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(down, 302); });
  site.server().Get("/across",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/here", 302); });
  site.server().Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("still encrypted", "text/plain");
  });
  site.start();

  // Shows first that an allowed redirect works with this authority. Otherwise the refusal below
  // might come from the certificate and not from the downgrade.
  HttpRequest across = to(site.url("/across", "https"));
  across.follow_redirects = true;
  across.ca_file = authority.ca.string();
  EXPECT_EQ(http_request(across).body, "still encrypted") << "https to https is followed";

  HttpRequest downgrade = to(site.url("/down", "https"));
  downgrade.follow_redirects = true;
  // Without the authority the connection would fail before any redirect was seen, and the error
  // would be of another kind.
  downgrade.ca_file = authority.ca.string();
  try {
    const HttpResponse answer = http_request(downgrade);
    ADD_FAILURE() << "followed to plain http and got: " << answer.body;
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::insecure_redirect);
  }

  // Plain http may still be sent on to https, and to plain http.
  Loopback<> relay;
  const std::string up = site.url("/here", "https");
  relay.server().Get("/up",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(up, 302); });
  relay.server().Get("/side",
                     [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(down, 302); });
  relay.start();
  // Both hops start on plain http, so neither gives up encryption. The authority is named for
  // both, though only /up reaches the https server.
  for (const auto& [path, body] : {std::pair{"/up", "still encrypted"}, std::pair{"/side", "in the clear"}}) {
    HttpRequest hop = to(relay.url(path));
    hop.follow_redirects = true;
    hop.ca_file = authority.ca.string();
    EXPECT_EQ(http_request(hop).body, body) << path;
  }
}

TEST(HttpClient, GoesThroughTheProxyTheEnvironmentNames) {
  Loopback<> proxy;
  std::mutex mutex;
  std::string asked;
  // The pattern matches any target, because a client sends a proxy the full address and not just a
  // path.
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    asked = req.target + " host=" + req.get_header_value("Host");
    res.set_content("from the proxy", "text/plain");
  });
  proxy.start();
  // Either spelling of this variable could exempt the host from the proxy if the surrounding
  // environment sets it.
  ferrowin::testing::ScopedEnv no_proxy("no_proxy", nullptr);
  ferrowin::testing::ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  ferrowin::testing::ScopedEnv http_proxy("http_proxy", proxy.url("").c_str());
  // The name cannot resolve anywhere: an answer can only have come through the proxy.
  const HttpResponse answer = http_request(to("http://ferrowin.invalid/feed?x=1"));
  EXPECT_EQ(answer.body, "from the proxy");
  std::lock_guard lock(mutex);
  // The target is the absolute address with its query, and Host names the final server, not the
  // proxy.
  EXPECT_EQ(asked, "http://ferrowin.invalid/feed?x=1 host=ferrowin.invalid");
}

TEST(HttpClient, FormEncodingKeepsOrderAndEscapesReservedCharacters) {
  EXPECT_EQ(form_encode({}), "");
  // A space becomes a plus sign, reserved characters are escaped in names as well as values, and
  // an empty value keeps its equals sign. Pairs stay in the order given.
  EXPECT_EQ(form_encode(
                {{"scope", "openid email https://x/y"}, {"a&b", "c=d"}, {"empty", ""}, {"safe", "A-z_0.9~"}}),
            "scope=openid+email+https%3A%2F%2Fx%2Fy&a%26b=c%3Dd&empty=&safe=A-z_0.9~");
  // Escaping works on bytes: this one letter is two bytes in UTF-8 and gives two escapes.
  EXPECT_EQ(form_encode({{"u", "\xC3\xA9"}}), "u=%C3%A9");
}

}  // namespace
}  // namespace ferrowin::util
