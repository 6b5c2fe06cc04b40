// Connecting a Google account the way a person does it, over real HTTP: the real ferrowin binary, the
// fake Google on loopback standing in for Google, and a real Secret Service (GNOME Keyring on a private
// session bus). A browser is played by following the authorization address to the fake and its
// redirect back to the app.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "bench/generators/chatdb_generator.hpp"
#include "platform/wording.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/secret_service.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

namespace ferrowin {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::http_get;
using testing::http_post;
using ::testing::Not;
using ::testing::StartsWith;

// The client is known to both sides: SetUp() registers it with the fake Google, and the tests hand
// it to the app through the setup call or the settings file. PERSON is the account that the fake
// signs in.
constexpr const char* CLIENT_ID = "test-client.apps.googleusercontent.com";
constexpr const char* CLIENT_SECRET = "GOCSPX-test-client-secret";
constexpr const char* PERSON = "person@example.com";

class ConnectTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  std::optional<testing::FakeGoogle> google{std::in_place};
  std::optional<testing::SecretService> keyring;
  int port = testing::free_port();
  std::optional<util::Child> app;
  std::vector<std::string> output;   // the app's standard output
  std::vector<std::string> answers;  // every API answer and page, to look for secrets in

  void SetUp() override {
    google->add_client(CLIENT_ID, CLIENT_SECRET);
    bench::GeneratorOptions options;
    options.out = sandbox.path("chat.db");
    options.messages = 50;
    options.conversations = 3;
    options.days = 5;
    options.seed = 3;
    options.now = util::now_utc();
    bench::generate_chatdb(options);
    // The desktop's opener records what it was given; secret-tool records its arguments, then runs.
    sandbox.write("bin/xdg-open",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + sandbox.path("opened.txt").string() + "'\n");
    sandbox.write("bin/secret-tool", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                         sandbox.path("secret-tool-args.txt").string() +
                                         "'\nexec /usr/bin/secret-tool \"$@\"\n");
    for (const char* tool : {"bin/xdg-open", "bin/secret-tool"})
      std::filesystem::permissions(sandbox.path(tool), std::filesystem::perms::owner_all);
  }

  // Reached with a live app when a test ends early. After stop() the optional is empty and nothing
  // is left to kill.
  void TearDown() override {
    if (app) app->kill();
  }

  std::string config(const std::string& extra = "") {
    return sandbox
        .write("config.toml", "[source]\ndb_path = \"" + sandbox.path("chat.db").string() +
                                  "\"\nqueue_path = \"" + sandbox.path("data/review.db").string() +
                                  "\"\nstate_path = \"" + sandbox.path("data/state.db").string() +
                                  "\"\nlearn_path = \"" + sandbox.path("data/learned.db").string() +
                                  "\"\naccounts_path = \"" + sandbox.path("data/accounts.json").string() +
                                  "\"\n[run]\nauto_check_seconds = 0\ncheck_for_updates = false\n"
                                  "[decide]\non_device_model = false\n" +
                                  extra)
        .string();
  }

  // The folders programs are looked for in: the test's own stand-ins first, then the system's.
  std::string path = sandbox.path("bin").string() + ":/usr/bin:/bin";

  std::vector<std::string> env(const std::string& google_base) const {
    std::vector<std::string> out{"HOME=" + sandbox.root().string(),
                                 "TZ=UTC",
                                 "FERROWIN_NO_MODEL=1",
                                 "PATH=" + path,
                                 "XDG_DATA_HOME=" + sandbox.path("xdg").string(),
                                 "FERROWIN_GOOGLE_BASE=" + google_base};
    if (keyring) out.push_back(keyring->env());
    return testing::with_test_clock(std::move(out));
  }

  // Starts the app, its standard error going to a file, and waits until it serves.
  void start(const std::string& cfg) {
    util::SpawnOptions spawn;
    spawn.env = env(google->base());
    app.emplace(util::Child::spawn(
        {"/bin/sh", "-c", "exec \"$@\" 2>>'" + sandbox.path("stderr.txt").string() + "'", "sh", FERROWIN_BIN,
         "--config", cfg, "--no-browser", "--port", std::to_string(port)},
        spawn));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (auto line = app->read_line(deadline)) {
      output.push_back(*line);
      if (line->starts_with("Ferrowin is open at ")) return;
    }
    FAIL() << "ferrowin did not start: " << sandbox.read("stderr.txt");
  }

  // Stops the app with Control-C and keeps the rest of what it printed.
  void stop() {
    ::kill(app->pid(), SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (auto line = app->read_line(deadline)) output.push_back(*line);
    // Waiting comes after the output has been read, so output holds the last lines too when it is
    // searched for secrets. The reset tells TearDown() that nothing is left running.
    app->wait();
    app.reset();
  }

  util::ProcessResult check() {
    const auto result =
        util::run_process({FERROWIN_BIN, "--config", sandbox.path("config.toml").string(), "check"},
                          std::chrono::seconds(60), {}, env(google->base()));
    answers.push_back(result.out + result.err);
    return result;
  }

  json get(const std::string& target) {
    const auto reply = http_get(port, target);
    answers.push_back(reply.body);
    return json::parse(reply.body);
  }
  json post(const std::string& target, const json& body) {
    const auto reply = http_post(port, target, body.dump());
    answers.push_back(reply.body);
    return json::parse(reply.body);
  }
  // The browser's return from Google, as the app answers it.
  testing::HttpReply land(const std::string& location) {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_THAT(location, StartsWith(prefix + "/oauth/callback"));
    const auto reply = http_get(port, location.substr(prefix.size()));
    answers.push_back(reply.body);
    return reply;
  }
  // Clicking "Connect", approving at Google and landing back.
  testing::HttpReply connect_through_google() {
    const json started = post("/api/connect", {{"provider", "google"}});
    EXPECT_EQ(started["ok"], true) << started.dump();
    return land(google->consent(started["url"].get<std::string>()));
  }
  std::size_t refreshes() const {
    std::size_t n = 0;
    for (const auto& r : google->requests())
      n += r.path == "/token" && r.body.find("grant_type=refresh_token") != std::string::npos;
    return n;
  }

  // The page's heading and detail as its HTML holds them (apostrophes escaped).
  static std::string page_text(const std::string& heading, std::string detail) {
    for (auto at = detail.find('\''); at != std::string::npos; at = detail.find('\'', at))
      detail.replace(at, 1, "&#39;");
    return "<h1>" + heading + "</h1>\n<p>" + detail + "</p>";
  }

  // No secret the fake handed out or was sent may be anywhere a person or another program can read.
  void expect_no_secret_anywhere() {
    std::vector<std::pair<std::string, std::string>> places{
        {"accounts.json", sandbox.read("data/accounts.json")},
        {"standard output",
         [&] {
           std::string all;
           for (const auto& line : output) all += line + "\n";
           return all;
         }()},
        {"standard error", sandbox.read("stderr.txt")},
        {"secret-tool's arguments", sandbox.read("secret-tool-args.txt")},
        {"what the browser was given", sandbox.read("opened.txt")},
    };
    for (const auto& answer : answers) places.emplace_back("an answer", answer);
    const auto secrets = google->secrets();
    ASSERT_GE(secrets.size(), 4u);
    for (const auto& secret : secrets) {
      for (const auto& [where, text] : places)
        EXPECT_THAT(text, Not(HasSubstr(secret))) << "a secret in " << where;
    }
  }
};

TEST_F(ConnectTest, SetUpConnectUseAndDisconnectAGoogleAccount) {
  keyring.emplace(sandbox.path("keyring"));
  start(config());
  json listed = get("/api/accounts");
  EXPECT_EQ(listed, (json{{"accounts", json::array()}, {"google_ready", false}, {"telegram_ready", false}}));
  EXPECT_THAT(post("/api/connect", json::object())["error"].get<std::string>(),
              StartsWith("This copy of Ferrowin shipped without a Google client"));

  // The client entered in the app, kept in the keyring; the server reads its settings again at once.
  EXPECT_EQ(post("/api/connect/setup", {{"client_id", CLIENT_ID}, {"client_secret", "  "}}),
            (json{{"error", "Both the client ID and the client secret are needed."}}));
  EXPECT_EQ(keyring->lookup("client:google_id"), std::nullopt);
  EXPECT_EQ(post("/api/connect/setup",
                 {{"provider", "google"}, {"client_id", CLIENT_ID}, {"client_secret", CLIENT_SECRET}}),
            (json{{"ok", true}}));
  EXPECT_EQ(keyring->lookup("client:google_secret"), CLIENT_SECRET);
  EXPECT_EQ(get("/api/accounts")["google_ready"], true);

  // Connect: the address goes to the desktop's browser and back to the page, for copying.
  const json started = post("/api/connect", {{"provider", "google"}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["opened"], true);
  const std::string url = started["url"];
  EXPECT_THAT(
      url,
      StartsWith(
          google->base() +
          "/o/oauth2/v2/"
          "auth?client_id=test-client.apps.googleusercontent.com&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
          std::to_string(port)));
  EXPECT_EQ(sandbox.read("opened.txt"), url + "\n");

  const std::string back = google->consent(url);
  const auto page = land(back);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("<title>Ferrowin</title>"));
  EXPECT_THAT(
      page.body,
      HasSubstr(page_text(
          "Connected",
          std::string(PERSON) +
              " is linked. Ferrowin will read the last 30 days on the next check. You can close this tab.")));
  // The same return again is a used link.
  EXPECT_THAT(land(back).body,
              HasSubstr(page_text("Not connected", "That sign-in link has expired. Try connecting again.")));

  listed = get("/api/accounts");
  ASSERT_EQ(listed["accounts"].size(), 1u);
  const json account = listed["accounts"][0];
  EXPECT_EQ(account["ident"], PERSON);
  EXPECT_EQ(account["label"], PERSON);
  for (const char* flag : {"mail", "calendar", "tasks", "calendars"}) EXPECT_EQ(account[flag], true) << flag;
  EXPECT_EQ(account["needs_reconnect"], false);
  ASSERT_EQ(google->refresh_tokens().size(), 1u);
  EXPECT_EQ(keyring->lookup(std::string("google:") + PERSON), google->refresh_tokens()[0]);
  struct stat info {};
  ASSERT_EQ(::stat(sandbox.path("data/accounts.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // check refreshes the token; a grant ended at Google becomes the reconnect mark.
  auto checked = check();
  EXPECT_THAT(checked.out, HasSubstr("Secret store        Secret Service (secret-tool)\n  Answering\n"));
  EXPECT_THAT(checked.out,
              HasSubstr(std::string("  ") + PERSON + " (google) — mail, calendar, tasks — grant works\n"));
  EXPECT_EQ(refreshes(), 1u);
  google->end_grants_of(PERSON);
  checked = check();
  EXPECT_THAT(checked.out, HasSubstr(" — needs connecting again: Google has ended this account's grant. "
                                     "Connect it again to keep reading it.\n"));
  EXPECT_EQ(get("/api/accounts")["accounts"][0]["needs_reconnect"], true);

  // Connecting it again replaces the grant and clears the mark.
  EXPECT_THAT(connect_through_google().body, HasSubstr("<h1>Connected</h1>"));
  listed = get("/api/accounts");
  ASSERT_EQ(listed["accounts"].size(), 1u);
  EXPECT_EQ(listed["accounts"][0]["needs_reconnect"], false);
  const std::string second = google->refresh_tokens().back();
  EXPECT_EQ(keyring->lookup(std::string("google:") + PERSON), second);

  // Disconnecting revokes the grant at Google and removes the secret and the entry.
  EXPECT_EQ(post("/api/disconnect", {{"provider", "google"}, {"ident", PERSON}}),
            (json{{"ok", true}, {"error", nullptr}}));
  EXPECT_TRUE(google->revoked(second));
  EXPECT_EQ(keyring->lookup(std::string("google:") + PERSON), std::nullopt);
  EXPECT_EQ(sandbox.read("data/accounts.json"), "[]\n");
  EXPECT_EQ(post("/api/disconnect", {{"provider", "google"}, {"ident", PERSON}}),
            (json{{"ok", false}, {"error", "That account is not linked."}}));

  stop();
  expect_no_secret_anywhere();
  // Nothing secret in the app's own arguments either.
  EXPECT_THAT(sandbox.read("secret-tool-args.txt"), HasSubstr("client:google_id"));
}

TEST_F(ConnectTest, FailedSignInsLinkNothing) {
  keyring.emplace(sandbox.path("keyring"));
  start(config(std::string("[connect]\ngoogle_client_id = \"") + CLIENT_ID + "\"\ngoogle_client_secret = \"" +
               CLIENT_SECRET + "\"\n"));
  const auto nothing_linked = [&] {
    EXPECT_TRUE(get("/api/accounts")["accounts"].empty());
    EXPECT_EQ(keyring->lookup(std::string("google:") + PERSON), std::nullopt);
  };

  // Saying no at Google is told in words, with the way back to the app.
  google->deny_consent(true);
  const auto declined = connect_through_google().body;
  EXPECT_THAT(declined, HasSubstr(page_text("Not connected",
                                            "You did not allow Ferrowin at Google's screen, so nothing was "
                                            "linked. You can close this tab.")));
  EXPECT_THAT(declined, Not(HasSubstr("access_denied")));
  EXPECT_THAT(declined, HasSubstr("<a class=\"back\" href=\"/\">Back to Ferrowin</a>"));
  google->deny_consent(false);
  nothing_linked();

  google->omit_refresh_token(true);
  EXPECT_THAT(connect_through_google().body,
              HasSubstr(page_text("Not connected",
                                  "Google did not return a lasting grant. Try again, and make sure you "
                                  "approve every box on the consent screen.")));
  google->omit_refresh_token(false);
  nothing_linked();

  // A code with a state this app never issued is not exchanged at all.
  const std::size_t exchanges = google->count("/token");
  EXPECT_THAT(
      land("http://127.0.0.1:" + std::to_string(port) + "/oauth/callback?state=forged&code=4/0stolen").body,
      HasSubstr(page_text("Not connected", "That sign-in link has expired. Try connecting again.")));
  EXPECT_EQ(google->count("/token"), exchanges);
  EXPECT_THAT(land("http://127.0.0.1:" + std::to_string(port) + "/oauth/callback?state=x").body,
              HasSubstr(page_text("Nothing to do", "That link was incomplete. You can close this tab.")));
  EXPECT_THAT(
      land("http://127.0.0.1:" + std::to_string(port) + "/oauth/callback/more?error=%3Cscript%3E").body,
      HasSubstr("Google reported: &lt;script&gt;. Nothing was linked."));

  // The trust rule: another site's page cannot start a sign-in, and a callback under another host name
  // is refused.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  for (const std::string headers : {"Origin: http://evil.example\r\n", "Sec-Fetch-Site: cross-site\r\n"}) {
    for (const char* target : {"/api/connect", "/api/connect/setup", "/api/disconnect"})
      EXPECT_EQ(testing::http_raw(port, testing::http_text("POST", target, host, headers, "{}")).status, 403)
          << target;
  }
  EXPECT_EQ(testing::http_raw(port, testing::http_text("GET", "/oauth/callback?state=x&code=y",
                                                       "evil.example:" + std::to_string(port)))
                .status,
            403);
  nothing_linked();

  // Google unreachable when the browser comes back.
  const json started = post("/api/connect", json::object());
  const std::string back = google->consent(started["url"].get<std::string>());
  const auto secrets_before = google->secrets();
  google.reset();
  const auto page = land(back);
  EXPECT_THAT(page.body, HasSubstr("<h1>Not connected</h1>\n<p>Could not reach Google: "));
  // The transport's own words stay in the terminal.
  EXPECT_THAT(page.body,
              HasSubstr(page_text("Not connected",
                                  "Could not reach Google: check that this computer is online, then "
                                  "try connecting again.")));
  EXPECT_THAT(page.body, HasSubstr("Back to Ferrowin"));
  EXPECT_TRUE(get("/api/accounts")["accounts"].empty());
  stop();
  EXPECT_THAT(sandbox.read("stderr.txt"), HasSubstr("Google sign-in: Could not reach Google: "));
  for (const auto& secret : secrets_before) EXPECT_THAT(sandbox.read("stderr.txt"), Not(HasSubstr(secret)));
}

TEST_F(ConnectTest, WithoutASecretStoreNothingIsLinkedAndThePageSaysHowToStartOne) {
  // secret-tool is installed, but no Secret Service runs on any bus.
  start(config(std::string("[connect]\ngoogle_client_id = \"") + CLIENT_ID + "\"\ngoogle_client_secret = \"" +
               CLIENT_SECRET + "\"\n"));
  EXPECT_EQ(post("/api/connect/setup", {{"client_id", "other-id"}, {"client_secret", "other-secret"}}),
            (json{{"error", std::string(platform::wording::NO_SECRET_STORE_SAVED)}}));
  const auto page = connect_through_google();
  EXPECT_THAT(page.body,
              HasSubstr(page_text("Not connected", std::string(platform::wording::NO_SECRET_STORE_LINKED))));
  EXPECT_TRUE(get("/api/accounts")["accounts"].empty());
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("data/accounts.json")));
  ASSERT_EQ(google->refresh_tokens().size(), 1u);
  EXPECT_TRUE(google->revoked(google->refresh_tokens()[0]))
      << "a grant that could not be kept is ended at Google";
  const auto checked = check();
  EXPECT_THAT(checked.out, HasSubstr("  NOT ANSWERING — start GNOME Keyring (gnome-keyring-daemon) or "
                                     "KeePassXC's Secret Service to connect accounts\n"));
  stop();
  expect_no_secret_anywhere();
  // The terminal says what is missing in words, not in the bus library's.
  const std::string said = sandbox.read("stderr.txt");
  EXPECT_THAT(said, HasSubstr("secret store: the secret store could not keep the secret: no desktop session "
                              "bus (D-Bus) is running, so no secret store can be reached\n"));
  EXPECT_THAT(said, Not(HasSubstr("autolaunch")));
}

// A keyring runs, but secret-tool, the way to it, is not installed: the page says to install it
// rather than to start a keyring.
TEST_F(ConnectTest, WithoutSecretToolThePageSaysToInstallIt) {
  keyring.emplace(sandbox.path("keyring"));
  std::filesystem::remove(sandbox.path("bin/secret-tool"));
  path = sandbox.path("bin").string();
  start(config(std::string("[connect]\ngoogle_client_id = \"") + CLIENT_ID + "\"\ngoogle_client_secret = \"" +
               CLIENT_SECRET + "\"\n"));
  EXPECT_EQ(post("/api/connect/setup", {{"client_id", "other-id"}, {"client_secret", "other-secret"}}),
            (json{{"error", std::string(platform::wording::NO_SECRET_TOOL_SAVED)}}));
  const auto page = connect_through_google();
  EXPECT_THAT(page.body,
              HasSubstr(page_text("Not connected", std::string(platform::wording::NO_SECRET_TOOL_LINKED))));
  EXPECT_THAT(page.body, HasSubstr("libsecret-tools"));
  EXPECT_TRUE(get("/api/accounts")["accounts"].empty());
  EXPECT_EQ(keyring->lookup(std::string("google:") + PERSON), std::nullopt);
  stop();
}

TEST_F(ConnectTest, ABrokenIndexReadsAsNoAccountsAndTheNextLinkRewritesIt) {
  keyring.emplace(sandbox.path("keyring"));
  sandbox.write("data/accounts.json", "[{\"provider\": \"google\", \"ident\": ");
  start(config(std::string("[connect]\ngoogle_client_id = \"") + CLIENT_ID + "\"\ngoogle_client_secret = \"" +
               CLIENT_SECRET + "\"\n"));
  EXPECT_TRUE(get("/api/accounts")["accounts"].empty());
  EXPECT_THAT(connect_through_google().body, HasSubstr("<h1>Connected</h1>"));
  const json written = json::parse(sandbox.read("data/accounts.json"));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["ident"], PERSON);
  stop();
}

}  // namespace
}  // namespace ferrowin
