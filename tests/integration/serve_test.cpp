// The app as a person runs it: the real ferrowin binary reads a generated Messages database, serves the
// review page and its API on loopback, and stops cleanly on Control-C.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench/generators/chatdb_generator.hpp"
#include "tests/support/http.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sandbox.hpp"
#include "util/fd.hpp"
#include "util/process.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::http_get;
using testing::http_post;
using testing::Sandbox;

// The app runs as a separate process, so a test sees it only through printed lines, HTTP answers
// and files in the sandbox. SetUp builds the database, config() writes the settings, start()
// launches the binary, and get() and post() talk to it over the port. The order matters: settings
// must be written before start(), and requests can come only after it returned true.
class ServeTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  // Chosen before the app exists, passed to it as --port, and used again by get() and post(). A
  // test that lets the app choose its own port must overwrite this member before it makes a
  // request.
  int port = testing::free_port();
  // Empty until start() fills it. A test that has ended the app itself resets it, so TearDown
  // finds nothing to kill.
  std::optional<util::Child> app;
  // Holds standard output up to and including the "open at" line; later lines come from
  // rest_of_output(). start() appends without clearing, so repeated starts in one test add up
  // here.
  std::vector<std::string> printed;

  void SetUp() override {
    bench::GeneratorOptions options;
    options.out = sandbox.path("chat.db");
    options.messages = 1500;
    options.conversations = 20;
    options.days = 10;
    options.dated_share = 0.4;
    options.seed = 5;
    // The seed is fixed but the clock is not: the generated messages lie relative to the time of
    // the run, so they stay recent enough for the app whenever the test is run.
    options.now = util::now_utc();
    bench::generate_chatdb(options);
    // Stands in for the desktop's opener: records exactly the arguments it was given.
    sandbox.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                      sandbox.path("opened.txt").string() + "\"; done\n");
    // A lookup on PATH passes over a file that cannot be executed. Without this bit the search
    // could go on to a real opener in /usr/bin, and opened.txt would stay empty.
    std::filesystem::permissions(sandbox.path("bin/xdg-open"), std::filesystem::perms::owner_all);
  }

  // Runs after a failed ASSERT as well, so a test that stops halfway does not leave its server
  // behind on the port.
  void TearDown() override {
    if (app) app->kill();
  }

  // Writes config.toml and returns its path; a second call replaces the settings written by the
  // first. The text in extra lands after the [decide] table, so settings for another table must
  // bring their own header, as "[run]\n..." does. The db name is taken relative to the sandbox and
  // need not exist, which the tests for a missing database use.
  std::string config(const std::string& extra = "", const std::string& db = "chat.db") {
    return sandbox
        .write("config.toml", "[source]\ndb_path = \"" + sandbox.path(db).string() + "\"\nstate_path = \"" +
                                  sandbox.path("data/state.db").string() + "\"\nqueue_path = \"" +
                                  sandbox.path("data/review.db").string() + "\"\nlearn_path = \"" +
                                  sandbox.path("data/learned.db").string() +
                                  "\"\n[decide]\non_device_model = false\n" + extra)
        .string();
  }

  // Starts the app and waits for its "open at" line; false when it ended first.
  bool start(std::vector<std::string> args) {
    std::vector<std::string> argv{FERROWIN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    util::SpawnOptions spawn;
    // Only standard output is read here. A test that checks error messages runs the binary through
    // util::run_process instead, which captures both streams.
    spawn.discard_stderr = true;
    // HOME and XDG_DATA_HOME point into the sandbox, so default paths do not reach the folders of
    // the person running the tests. The sandbox's bin comes first on PATH so that the recording
    // xdg-open is found before a real one.
    spawn.env = testing::with_test_clock({"HOME=" + sandbox.root().string(), "TZ=UTC", "FERROWIN_NO_MODEL=1",
                                          "PATH=" + sandbox.path("bin").string() + ":/usr/bin:/bin",
                                          "XDG_DATA_HOME=" + sandbox.path("xdg").string()});
    app.emplace(util::Child::spawn(argv, spawn));
    // One deadline covers the whole startup and is not renewed for each line: an app that keeps
    // printing without ever opening still fails after 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (auto line = app->read_line(deadline)) {
      // Stored before the check, so after a successful start printed.back() is the "open at" line
      // itself.
      printed.push_back(*line);
      if (line->starts_with("Ferrowin is open at ")) return true;
    }
    return false;
  }

  // Reads until there are no more lines, so call it once the app has been told to stop. With an
  // app that keeps running it would sit out the full 20 seconds.
  std::vector<std::string> rest_of_output() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines;
    while (auto line = app->read_line(deadline)) lines.push_back(*line);
    return lines;
  }

  // Drops the HTTP status and throws when the body is not JSON. Tests that need the status, or
  // expect the server to vanish under them, call http_post directly.
  json get(const std::string& target) { return json::parse(http_get(port, target).body); }
  json post(const std::string& target, const json& body) {
    return json::parse(http_post(port, target, body.dump()).body);
  }
};

TEST_F(ServeTest, ServesTheQueueAfterTheStartupPassAndStopsOnControlC) {
  ASSERT_TRUE(start({"--config", config(), "--no-browser", "--port", std::to_string(port)}));
  EXPECT_EQ(printed.back(), "Ferrowin is open at http://127.0.0.1:" + std::to_string(port));
  // The result of the first pass is printed before the address, which shows that the queue was
  // filled before the page was offered. That is why the items can be read at once below, without
  // polling.
  EXPECT_THAT(printed.front(), HasSubstr("new item(s) to review"));

  auto items = get("/api/items");
  ASSERT_FALSE(items["items"].empty());
  EXPECT_TRUE(items["items"][0].contains("who"));
  EXPECT_GT(items["counts"]["pending"].get<int>(), 0);
  auto status = get("/api/status");
  EXPECT_EQ(status["access"], true);
  EXPECT_EQ(status["version"], "0.1.0");
  EXPECT_TRUE(status["update"].is_null());
  EXPECT_EQ(status["remote"], false);
  auto live = json::parse(sandbox.read("data/live.json"));
  // live.json names the process and port that serve now; the demo and second-start tests further
  // down depend on the same file.
  EXPECT_EQ(live["pid"], app->pid());
  EXPECT_EQ(live["port"], port);
  EXPECT_EQ(http_get(port, "/").headers["content-type"], "text/html; charset=utf-8");

  ::kill(app->pid(), SIGINT);
  // Drains the output until the process closes it, and only then asks for the exit code. An
  // interrupt handled cleanly ends with 0; death by the signal itself would not.
  auto after = rest_of_output();
  EXPECT_THAT(after, ::testing::Contains("Stopped."));
  EXPECT_EQ(app->wait(), 0);
  app.reset();
  // The file must go on a clean stop, or it would go on naming a process that has ended.
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("data/live.json")));
}

// Opening a FIFO for reading normally blocks until a writer opens the other end, and no writer
// ever comes here. The 20 second limit turns such a hang into timed_out, so the test fails instead
// of hanging itself.
TEST_F(ServeTest, SpecialFilesAreRefusedNotWaitedOn) {
  ASSERT_EQ(::mkfifo(sandbox.path("fifo.db").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(sandbox.path("chat-fifo.txt").c_str(), 0600), 0);
  const std::vector<std::string> env =
      testing::with_test_clock({"HOME=" + sandbox.root().string(), "TZ=UTC", "PATH=/usr/bin:/bin"});
  // Written once, ahead of the cases, since both commands read the same config.toml.
  const auto fifo_db = config("", "fifo.db");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"check on a FIFO database", {FERROWIN_BIN, "--config", fifo_db, "check"}},
      {"scan on a FIFO database", {FERROWIN_BIN, "--config", fifo_db, "scan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = util::run_process(c.args, std::chrono::seconds(20), {}, env);
    EXPECT_FALSE(result.timed_out) << "waited on a special file";
    EXPECT_NE(result.exit_code, 0);
    EXPECT_THAT(result.out + result.err, HasSubstr("not a regular file"));
  }
  // The settings name a FIFO as the WhatsApp export.
  const auto exported =
      sandbox.write("export-fifo.toml",
                    "[source]\ndb_path = \"" + sandbox.path("nowhere.db").string() + "\"\nstate_path = \"" +
                        sandbox.path("data/state.db").string() + "\"\nqueue_path = \"" +
                        sandbox.path("data/review.db").string() + "\"\nlearn_path = \"" +
                        sandbox.path("data/learned.db").string() + "\"\nwhatsapp_export = \"" +
                        sandbox.path("chat-fifo.txt").string() + "\"\n[decide]\non_device_model = false\n");
  // For the export only the absence of a hang is checked; the exit code and the message are left
  // open, unlike for the database above.
  const auto scan = util::run_process({FERROWIN_BIN, "--config", exported.string(), "scan"},
                                      std::chrono::seconds(20), {}, env);
  EXPECT_FALSE(scan.timed_out) << "waited on a FIFO export";
}

// Deeply nested input can exhaust the stack of a parser that recurses, which would end the whole
// process and not just one request. The last request, after the three bodies, shows that the
// process is still there.
TEST_F(ServeTest, NoBodyCanBringTheServerDown) {
  ASSERT_TRUE(start({"--config", config(), "--no-browser", "--port", std::to_string(port)}));
  const std::size_t depth = 100000;
  std::string deep;
  for (std::size_t i = 0; i < depth; ++i) deep += "{\"a\":";
  // The three bodies differ in kind: 100,000 unclosed objects at 5 bytes apiece (500,000 bytes),
  // 100,000 unclosed arrays, and a well-formed but empty array padded to 600,002 bytes. The last
  // one parses in principle, yet it is no object and names no item.
  const std::string bodies[] = {deep, std::string(depth, '['), "[" + std::string(600000, ' ') + "]"};
  for (const auto& body : bodies) {
    const auto reply = testing::http_post(port, "/api/decide", body);
    // The refusal is carried by "ok" in the body and not by the HTTP status, so a change to an
    // error status would break this.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(json::parse(reply.body)["ok"], false) << "an unreadable body reads as {}";
  }
  EXPECT_EQ(get("/api/status").contains("access"), true) << "still serving";
}

TEST_F(ServeTest, OnlyKnownLinksAreOpenedAndNeverThroughAShell) {
  ASSERT_TRUE(start({"--config", config(), "--no-browser", "--port", std::to_string(port)}));
  // The host is one that may be opened, so the text does reach the opener. Were it passed through
  // a shell, the semicolon would end the command and $(touch ...) would create the file "pwned".
  const std::string tricky =
      "https://mail.google.com/mail/u/0/#inbox;$(touch " + sandbox.path("pwned").string() + ")";
  EXPECT_EQ(post("/api/open-link", {{"link", tricky}}), (json{{"ok", true}}));
  // Each entry fails for another reason: a foreign host, http in place of https, a local file,
  // text an opener would take for an option, and a host that merely begins with the permitted
  // name. The last one catches a prefix check that does not include the slash after the host.
  for (const std::string refused : {"https://evil.example/", "http://mail.google.com/", "file:///etc/passwd",
                                    "--help", "https://mail.google.com.evil.example/"}) {
    EXPECT_EQ(post("/api/open-link", {{"link", refused}}), (json{{"error", "Unknown link."}})) << refused;
  }
  // A number where text is expected must get the ordinary refusal, not a type error from the JSON
  // library.
  EXPECT_EQ(post("/api/open-link", {{"link", 42}}), (json{{"error", "Unknown link."}}));
  // This route takes a name and looks up the address itself, so the caller cannot supply one. The
  // address that belongs to "telegram-api" shows up in opened.txt below.
  EXPECT_EQ(post("/api/open-url", {{"name", "telegram-api"}}), (json{{"ok", true}}));
  EXPECT_EQ(post("/api/open-url", {{"name", "../../etc"}}), (json{{"error", "Unknown link."}}));
  // The opener ran twice, each time with exactly one argument, the text as given; each answer came
  // after its opener returned.
  EXPECT_EQ(sandbox.read("opened.txt"), tricky + "\nhttps://my.telegram.org/apps\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("pwned")));
}

TEST_F(ServeTest, ConcurrentDecisionsDuringBackgroundPassesAreAllKept) {
  // With a pass every second in the background, and more asked for by the scanner thread, passes
  // and decisions write to the queue at the same time.
  ASSERT_TRUE(start({"--config", config("[run]\nauto_check_seconds = 1\n"), "--no-browser", "--port",
                     std::to_string(port)}));
  auto pending = get("/api/items")["items"];
  // The clients index the items 0 to 23 without checking, so a shorter list has to stop the test
  // here.
  ASSERT_GE(pending.size(), 24u);
  std::atomic<bool> decided{false};
  std::atomic<int> failures{0};
  // Asks for passes back to back until the flag is set. Failures in the threads are counted in an
  // atomic and checked once after the joins.
  std::thread scanner([&] {
    while (!decided) {
      if (post("/api/scan", json::object()).contains("error")) ++failures;
    }
  });
  // Each of four clients approves its items, changes its mind on every third, and dismisses the rest.
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    // The client number is captured by value because the loop changes c while earlier threads are
    // still running; the rest is shared by reference and outlives the joins.
    clients.emplace_back([&, c] {
      // Steps of four keep the clients apart: client 1 takes items 1, 5, 9, 13, 17 and 21. No item
      // is decided by two clients, so its final status depends on one thread's order alone.
      for (int i = c; i < 24; i += 4) {
        const auto& item = pending[static_cast<std::size_t>(i)];
        json body{
            {"guid", item["guid"]}, {"source", item["source"]}, {"status", i % 2 ? "approved" : "dismissed"}};
        if (post("/api/decide", body)["ok"] != true) ++failures;
        // Item 3 is first approved and then dismissed, item 6 first dismissed and then approved.
        // Eight of the 24 items (0, 3, up to 21) are decided twice, which makes 32 requests in
        // all.
        if (i % 3 == 0) {
          body["status"] = i % 2 ? "dismissed" : "approved";
          if (post("/api/decide", body)["ok"] != true) ++failures;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  // Set only after the clients have finished, so that passes overlap the decisions to the end.
  // Joining the scanner before this would wait forever.
  decided = true;
  scanner.join();
  EXPECT_EQ(failures.load(), 0);

  auto approved = get("/api/items?status=approved")["items"];
  auto dismissed = get("/api/items?status=dismissed")["items"];
  // A lost decision would leave an item pending and make the sum too small.
  EXPECT_EQ(approved.size() + dismissed.size(), 24u);
  auto detail = post("/api/task", {{"guid", pending[0]["guid"]}, {"source", pending[0]["source"]}});
  // The 32 requests must count as 24 examples: a changed mind has to replace the earlier example,
  // not add another.
  EXPECT_EQ(detail["trained_on"], 24) << "one learner example per decided item, whatever the changes of mind";
}

// A decision touches two databases, the queue and the learner, and a kill can fall between the
// two. The rounds share one data folder, so damage from an earlier kill would carry on into the
// later ones.
TEST_F(ServeTest, KillsDuringDecisionsLeaveTheLearnerInStepWithTheQueueAfterARestart) {
  const std::string settings = config();
  json keys = json::array();
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(start({"--config", settings, "--no-browser", "--port", std::to_string(port)})) << round;
    // Fetched in the first round only. Later rounds decide the same items again, although many are
    // no longer pending and would be missing from a fresh list.
    if (keys.empty()) keys = get("/api/items")["items"];
    ASSERT_GE(keys.size(), 10u);
    std::atomic<int> answered{0};
    // Decides until the server is gone, changing its mind as it goes so withdrawals are cut too.
    std::thread decider([&, round] {
      for (std::size_t i = 0;; ++i) {
        const auto& item = keys[i % keys.size()];
        static constexpr std::array<const char*, 3> STATUSES{"approved", "dismissed", "pending"};
        // Adding the round shifts the cycle: item 0 is first approved in round 0, dismissed in
        // round 1 and set back to pending in round 2. Repeated runs over the items thus meet old
        // statuses from before the kill.
        json body{{"guid", item["guid"]},
                  {"source", item["source"]},
                  {"status", STATUSES[(i + static_cast<std::size_t>(round)) % 3]}};
        if (http_post(port, "/api/decide", body.dump()).status != 200) return;
        ++answered;
      }
    });
    while (answered < 3 + round * 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // At least 3 + round * 2 decisions have been answered by now, 3 in round 0 and 13 in round 5,
    // and the decider is still posting. The kill therefore falls at a different depth in each
    // round.
    app->kill();
    app->wait();
    app.reset();
    // The decider loops until the server stops answering, so it can be joined only after the kill.
    decider.join();
  }

  // This last start gives the app its chance to settle what the sixth kill left behind; the counts
  // are read from it before it stops.
  ASSERT_TRUE(start({"--config", settings, "--no-browser", "--port", std::to_string(port)}));
  const json counts = get("/api/items")["counts"];
  ::kill(app->pid(), SIGINT);
  // The process must have ended before learned.db is opened below, so that the file is read with
  // no writer left.
  EXPECT_EQ(app->wait(), 0);
  app.reset();
  std::map<std::string, long long> learned;
  auto db = util::Db::open(sandbox.path("data/learned.db").string(), util::Db::Mode::ReadOnly);
  auto labels = db.prepare("SELECT label, n FROM label_counts");
  while (labels.step()) learned[labels.text(0)] = labels.int64(1);
  // A label without a row reads as 0 through the map's operator[], so a missing row matches a
  // count of zero instead of failing the lookup.
  EXPECT_EQ(learned["approved"], counts["approved"].get<long long>());
  EXPECT_EQ(learned["dismissed"], counts["dismissed"].get<long long>());
}

TEST_F(ServeTest, OpensThePageInTheBrowserUnlessAskedNotTo) {
  ASSERT_TRUE(start({"--config", config(), "--port", std::to_string(port)}));
  // The opener is a process of its own and may write after the address was printed. The loop polls
  // for at most 250 times 20 ms, 5 seconds, and ends as soon as there is text.
  for (int i = 0; i < 250 && sandbox.read("opened.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sandbox.read("opened.txt"), "http://127.0.0.1:" + std::to_string(port) + "\n");
}

// The same missing database has two outcomes: a terminal run ends with 1 and an error, while
// --windowed goes on to serve and reports the lack of access through its status.
TEST_F(ServeTest, WithoutTheDatabaseATerminalRunStopsAndAWindowedRunWaits) {
  auto missing = config("", "nowhere/chat.db");
  // Run through run_process and not start(), because this run is expected to end by itself and its
  // error text is checked.
  auto terminal = util::run_process(
      {FERROWIN_BIN, "--config", missing, "--no-browser", "--port", std::to_string(port)},
      std::chrono::seconds(30), {},
      std::vector<std::string>{"HOME=" + sandbox.root().string(), "TZ=UTC", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(terminal.exit_code, 1);
  EXPECT_THAT(terminal.err, HasSubstr("no Messages database at"));

  ASSERT_TRUE(start({"--config", missing, "--windowed", "--no-browser", "--port", std::to_string(port)}));
  EXPECT_THAT(printed.front(), HasSubstr("waiting on access: no Messages database at"));
  EXPECT_EQ(get("/api/status")["access"], false);
}

// The usual Linux case: no Messages database, one WhatsApp export with a group chat.
TEST_F(ServeTest, WithoutMessagesASettingsChangeReadsAgainAndSkipsAreThoseOfTheLastPass) {
  const std::string iso = (util::now_utc() - std::chrono::hours(1)).iso();
  // Month first, as the reader takes a file whose dates could be read either way (every day up to the 12th).
  const std::string at = "[" + iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4) + ", " +
                         iso.substr(11, 8) + "] ";
  // Two senders besides "Me", the display name set below, make this a group chat, which
  // include_groups = false then skips.
  sandbox.write("wa/Team/_chat.txt", at + "Me: hi\n" + at + "Sam: hello\n" + at + "Kim: yo\n");
  auto cfg = config("[scope]\ninclude_groups = false\n", "nowhere/chat.db");
  std::string text = sandbox.read("config.toml");
  // The two keys belong to [source], the table that stands directly before [decide]. Appended
  // through config()'s extra text they would fall into a later table.
  text.insert(text.find("[decide]"),
              "whatsapp_export = \"" + sandbox.path("wa").string() + "\"\ndisplay_name = \"Me\"\n");
  cfg = sandbox.write("config.toml", text).string();
  ASSERT_TRUE(start({"--config", cfg, "--no-browser", "--port", std::to_string(port)}));

  const json sources = get("/api/sources");
  ASSERT_TRUE(sources.is_array());
  EXPECT_EQ(sources[0]["key"], "imessage");
  EXPECT_EQ(sources[0]["ready"], false);
  EXPECT_EQ(sources[0]["broken"], true);
  EXPECT_THAT(sources[0]["note"].get<std::string>(), HasSubstr("no Messages database at"));

  const json first = get("/api/settings")["skipped"];
  ASSERT_TRUE(first.contains("groups")) << first.dump();
  // With the startup pass these make three passes. If the skips were added up from pass to pass,
  // the counts would now be three times those in first.
  for (int pass = 0; pass < 2; ++pass) post("/api/scan", json::object());
  EXPECT_EQ(get("/api/settings")["skipped"], first) << "the same export skips the same messages each pass";

  const json changed = post("/api/settings", {{"include_groups", true}});
  EXPECT_EQ(changed["ok"], true) << changed.dump();
  // Saving the setting runs a pass by itself, so no scan is requested before the skips are read
  // again. They come back as an empty object, not as a zero under "groups".
  EXPECT_EQ(changed["rescanned"], true) << changed.dump();
  EXPECT_EQ(get("/api/settings")["skipped"], json::object());
}

// A person's first start from the menu: no settings file anywhere and no display to open a window on.
TEST_F(ServeTest, StartedFromTheMenuBeforeAnySettingsItServesOnTheDefaults) {
  ASSERT_TRUE(start({"--app"})) << ::testing::PrintToString(printed);
  const std::string& open = printed.back();
  port = std::stoi(open.substr(open.rfind(':') + 1));
  // Messages never set up is no fault to wait on: the start-up pass reads nothing and says so.
  EXPECT_THAT(printed.front(), HasSubstr("Found 0 new item(s) to review."));
  // Nor is it a database the page should ask to be given access to.
  EXPECT_EQ(get("/api/status")["access"], true);
  // Running on the defaults must not write a settings file.
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("xdg/ferrowin/config.toml")));
}

TEST_F(ServeTest, TheDemoLeavesTheFolderOfARunningAppAlone) {
  ASSERT_TRUE(start({"--config", config(), "--no-browser", "--port", std::to_string(port)}));
  ASSERT_TRUE(std::filesystem::exists(sandbox.path("data/live.json")));
  // Points the demo at the very folder the running app keeps its data in, where live.json names a
  // living process.
  const std::vector<std::string> env{"HOME=" + sandbox.root().string(), "PATH=/usr/bin:/bin",
                                     "FERROWIN_DEMO_DIR=" + sandbox.path("data").string()};
  auto second = util::run_process({"/bin/bash", DEMO_SCRIPT}, std::chrono::seconds(30), {}, env);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_THAT(second.err, HasSubstr("demo: a demo is still running from " + sandbox.path("data").string() +
                                    " (process "));
  // The queue file must survive: a demo that cleared its folder before looking for a running app
  // would have deleted it.
  EXPECT_TRUE(std::filesystem::exists(sandbox.path("data/review.db")));
  EXPECT_EQ(get("/api/status")["checking"].is_boolean(), true) << "the running app still answers";
}

// The demo reads its own --port, and a port that is taken, or not a port, is said before anything is
// built, naming --port and whether Ferrowin holds it.
TEST_F(ServeTest, TheDemoNamesATakenPortBeforeBuilding) {
  ASSERT_TRUE(start({"--config", config(), "--no-browser", "--port", std::to_string(port)}));
  const std::vector<std::string> env{"HOME=" + sandbox.root().string(), "PATH=/usr/bin:/bin",
                                     "FERROWIN_DEMO_DIR=" + sandbox.path("demo").string()};
  const std::string p = std::to_string(port);
  struct Case {
    std::vector<std::string> args;
    // The exit status tells the two kinds of refusal apart: 1 for a port that is taken, 2 for a
    // command line that makes no sense.
    int status;
    std::string said;
  };
  // The taken port is given in both spellings, "--port N" and "--port=N", and the second time
  // behind another option, so the script has to search all its arguments.
  const Case cases[] = {
      {{"--port", p},
       1,
       "demo: port " + p + " is in use by another Ferrowin (http://127.0.0.1:" + p +
           "); stop it, or choose another port with --port N\n"},
      {{"--no-browser", "--port=" + p},
       1,
       "demo: port " + p + " is in use by another Ferrowin (http://127.0.0.1:" + p +
           "); stop it, or choose another port with --port N\n"},
      {{"--port", "abc"}, 2, "demo: --port abc: a port is a number from 1 to 65535\n"},
      {{"--port", "9100", "--port", "9200"}, 2, "demo: --port is given more than once; give it once\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"/bin/bash", DEMO_SCRIPT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto demo = util::run_process(argv, std::chrono::seconds(30), {}, env);
    EXPECT_EQ(demo.exit_code, c.status) << c.args.back();
    EXPECT_EQ(demo.err, c.said);
    EXPECT_EQ(demo.out, "") << "nothing was built";
  }
  // The refusals must come before the demo folder is created, not just before the build.
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("demo")));
}

// A taken port is found before the first pass, and named with the way out; another Ferrowin (on
// other settings, since one on the same queue is handed over to) is told from any other program.
TEST_F(ServeTest, ATakenPortIsReportedNotCrashedOn) {
  ASSERT_TRUE(start({"--config", config(), "--no-browser", "--port", std::to_string(port)}));
  std::string other = sandbox.read("config.toml");
  // Moves the state, queue and learner files from data/ to other/, so the second start has a queue
  // of its own and is not handed over. The search may resume at the same position because
  // "/other/" does not contain "/data/"; 6 is the length of the text replaced.
  for (auto at = other.find("/data/"); at != std::string::npos; at = other.find("/data/", at))
    other.replace(at, 6, "/other/");
  const auto other_config = sandbox.write("other.toml", other).string();
  const auto second_start = [&](int on) {
    return util::run_process(
        {FERROWIN_BIN, "--config", other_config, "--no-browser", "--port", std::to_string(on)},
        std::chrono::seconds(30), {},
        std::vector<std::string>{"HOME=" + sandbox.root().string(), "TZ=UTC", "PATH=/usr/bin:/bin",
                                 "FERROWIN_NO_MODEL=1"});
  };
  auto second = second_start(port);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_THAT(second.err, HasSubstr("could not listen on 127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(second.err,
            "ferrowin: could not listen on 127.0.0.1:" + std::to_string(port) +
                ": another Ferrowin (0.1.0) is serving there, at http://127.0.0.1:" + std::to_string(port) +
                ", with other settings. Stop it, or choose another port with --port N.\n");
  EXPECT_EQ(second.out, "") << "said before the first pass";

  // A plain listening socket plays the other program. It never accepts or answers, so the app can
  // connect but learns nothing that would name a Ferrowin.
  const int busy = testing::free_port();
  // Closed when the test ends, so the port stays taken throughout the second start. SOCK_CLOEXEC
  // keeps the started process from inheriting the socket.
  const util::Fd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(busy));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held.get(), 4), 0);
  second = second_start(busy);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "ferrowin: could not listen on 127.0.0.1:" + std::to_string(busy) +
                            ": another program is using that port. Choose another port with --port N.\n");
  EXPECT_EQ(second.out, "");
}

// A second start on the same queue, from a terminal or the menu, hands over to the running app and
// ends with 0: the running app opens its page (it has no window here), nothing else serves, and
// live.json still names the first.
TEST_F(ServeTest, ASecondStartHandsOverToTheRunningApp) {
  ASSERT_TRUE(start({"--config", config(), "--no-browser", "--port", std::to_string(port)}));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // The second start gets a free port, so it gives way because of the shared queue and not because
  // the port is taken.
  const int elsewhere = testing::free_port();
  const std::vector<std::string> env{"HOME=" + sandbox.root().string(), "TZ=UTC", "FERROWIN_NO_MODEL=1",
                                     "PATH=" + sandbox.path("bin").string() + ":/usr/bin:/bin",
                                     "XDG_DATA_HOME=" + sandbox.path("xdg").string()};
  // config() writes the same text again, so both runs name the same queue. Leaving out
  // --no-browser is what asks for the page to be opened.
  auto second = util::run_process({FERROWIN_BIN, "--config", config(), "--port", std::to_string(elsewhere)},
                                  std::chrono::seconds(30), {}, env);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "Ferrowin is already running at " + url + " (process " + std::to_string(app->pid()) +
                            "); it has been brought forward.\n");
  for (int i = 0; i < 250 && sandbox.read("opened.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sandbox.read("opened.txt"), url + "\n") << "the running app opened its own page";
  EXPECT_THROW(http_get(elsewhere, "/api/status"), std::exception) << "nothing serves on the second's port";
  EXPECT_EQ(json::parse(sandbox.read("data/live.json"))["pid"], app->pid());

  // Asked not to open a browser, it only says where the app is.
  second = util::run_process({FERROWIN_BIN, "--config", config(), "--no-browser"}, std::chrono::seconds(30),
                             {}, env);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out,
            "Ferrowin is already running at " + url + " (process " + std::to_string(app->pid()) + ").\n");
  // Nothing is expected to happen, so there is nothing to poll for. The pause gives a wrongly
  // started opener time to write its line before the file is compared again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sandbox.read("opened.txt"), url + "\n");
  EXPECT_EQ(get("/api/status")["version"], "0.1.0") << "the running app goes on";
}

// Two starts at the same moment on a fresh folder: one serves, the other hands over to it.
TEST_F(ServeTest, TwoStartsAtOnceMakeOneApp) {
  const std::string cfg = config();
  // start() holds one child and waits for it to open, so it cannot make two starts overlap; both
  // are spawned here before either is read.
  util::SpawnOptions spawn;
  spawn.discard_stderr = true;
  spawn.env = {"HOME=" + sandbox.root().string(), "TZ=UTC", "FERROWIN_NO_MODEL=1",
               "PATH=" + sandbox.path("bin").string() + ":/usr/bin:/bin",
               "XDG_DATA_HOME=" + sandbox.path("xdg").string()};
  // Different ports, so that the shared queue decides which one serves and not a clash over the
  // port.
  const int ports[2] = {port, testing::free_port()};
  std::vector<util::Child> starts;
  for (const int p : ports)
    starts.push_back(util::Child::spawn(
        {FERROWIN_BIN, "--config", cfg, "--no-browser", "--port", std::to_string(p)}, spawn));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int serving = -1;
  int handed_over = -1;
  // The children are read one after the other, and what the second prints meanwhile waits in its
  // pipe. Reading stops at the "open at" line for the one that serves, since it does not end; the
  // other is read until its output closes.
  for (int i = 0; i < 2; ++i) {
    while (auto line = starts[i].read_line(deadline)) {
      if (line->starts_with("Ferrowin is open at ")) {
        serving = i;
        break;
      }
      if (line->starts_with("Ferrowin is already running at http://127.0.0.1:")) handed_over = i;
    }
  }
  ASSERT_NE(serving, -1);
  // Also fails when neither line was seen, as handed_over is then still -1.
  ASSERT_EQ(handed_over, 1 - serving);
  EXPECT_EQ(starts[handed_over].wait(), 0);
  EXPECT_EQ(json::parse(sandbox.read("data/live.json"))["pid"], starts[serving].pid());
  // These children are not in app, so TearDown does not know of them.
  starts[serving].kill();
}

}  // namespace
}  // namespace ferrowin
