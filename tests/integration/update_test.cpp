// Updating the installed app as a person would: `cmake --install` into a fresh prefix with an update
// key made here, the site on loopback offering the same build as 0.2.0 with its signature, and the
// page's POST /api/update through the real program: it quits, the swap puts 0.2.0 in place and starts
// it, and nothing is left beside the installed folder. A forged build replaces nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/fake_site.hpp"
#include "tests/support/http.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/update_archive.hpp"
#include "updates/bundle.hpp"
#include "updates/install.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/process.hpp"

namespace ferrowin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls `f` about ten times a second until its result is truthy or the patience runs out, then
// returns that last result, so a false or empty value means time ran out. `f` runs at least once,
// and the clock is read only after it returns, so a slow `f` can overrun the limit.
template <typename F>
auto eventually(F f, std::chrono::seconds patience = std::chrono::seconds(60)) -> decltype(f()) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto got = f();
    if (got || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Sorted because directory_iterator gives no fixed order; callers compare the whole list with the
// names they expect.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Where a running app can be reached, as read from its live.json. The pid is what tells a
// restarted app from the one before it.
struct Live {
  int port = 0;
  pid_t pid = 0;
};

class UpdateTest : public ::testing::Test {
 protected:
  // Must stay first: `prefix` and `data` are built from it and `bundle` from `prefix`, and members
  // are initialised in the order they are declared.
  testing::Sandbox box;
  testing::FakeSite site;
  testing::KeyPair ours;
  // A script that left this path unquoted would split it at the space, so every install and swap
  // here also tests the quoting.
  fs::path prefix = box.path("prefix with space");
  fs::path bundle = prefix / "lib/ferrowin";
  // Has to agree with the XDG_DATA_HOME given in start() and with the place settings() writes
  // config.toml, or read_live() would look in the wrong folder.
  fs::path data = box.path("xdg/ferrowin");
  // Holds just the processes that start() spawned. One started by a swap is not in it, which is
  // why TearDown also looks in live.json.
  std::vector<pid_t> started;

  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // half-made install.
    const auto installed =
        util::run_process({"cmake", "--install", FERROWIN_BUILD_DIR, "--prefix", prefix.string(), "--strip"},
                          std::chrono::minutes(5));
    ASSERT_TRUE(installed.ok()) << installed.err;
    // Puts the public half of `ours` in the installed folder, so what `ours` signs matches the key
    // there and what another pair signs does not. publish() copies the folder afterwards, so the
    // key goes into the offered build too.
    util::write_file_atomic(bundle / "update-key", ours.public_base64() + "\n");
    ::chmod((bundle / "update-key").c_str(), 0644);
  }

  // Killing a pid that has already ended merely returns an error, which is ignored, so tests need
  // not keep track of which apps have quit.
  void TearDown() override {
    for (const pid_t pid : started) ::kill(pid, SIGKILL);
    if (const auto live = read_live()) ::kill(live->pid, SIGKILL);
  }

  // The site offers this very build, its version file saying 0.2.0, signed by `signer`.
  void publish(const testing::KeyPair& signer) {
    // Emptied first because a test may publish twice, and files from the earlier copy must not mix
    // with the new one.
    const fs::path folder = box.path("make/ferrowin-0.2.0");
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Links are copied as links instead of as the files they point to, so the offered tree has the
    // same shape as the installed one.
    fs::copy(bundle, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    util::write_file_atomic(folder / "version", "0.2.0\n");
    ::chmod((folder / "version").c_str(), 0644);
    testing::write_zip(box.path("make/ferrowin-0.2.0.zip"), testing::items_of(folder, "ferrowin-0.2.0"));
    // Read once, then both served and signed, so the signature covers exactly the bytes that the
    // site sends.
    const std::string archive = *util::read_file(box.path("make/ferrowin-0.2.0.zip"));
    site.set_file("/downloads/ferrowin-0.2.0.zip", archive, "application/zip");
    site.set_file("/downloads/ferrowin-0.2.0.zip.sig", signer.sign(archive) + "\n", "text/plain");
    offer("0.2.0");
  }

  // The version can be chosen, but the address names the 0.2.0 archive whatever it is. Called
  // alone, this announces a version without putting any archive on the site.
  void offer(const std::string& version) {
    site.set_file(
        "/version.json",
        json{{"version", version}, {"url", site.url() + "/downloads/ferrowin-0.2.0.zip"}, {"notes", "Faster"}}
            .dump(),
        "application/json");
  }

  // Call it before start(), so that the app finds the loopback site's address in its configuration
  // when it comes up.
  void settings(bool check_for_updates) {
    box.write("xdg/ferrowin/config.toml",
              "[source]\ndb_path = \"" + box.path("chat.db").string() + "\"\n[run]\nsite_url = \"" +
                  site.url() + "\"\ncheck_for_updates = " + (check_for_updates ? "true" : "false") +
                  "\n[decide]\non_device_model = false\n");
  }

  // An absent file, broken JSON and a missing member all give nullopt, so a polling caller takes
  // them as "not yet" and tries again.
  std::optional<Live> read_live() {
    try {
      const auto text = util::read_file(data / "live.json");
      if (!text) return std::nullopt;
      const json live = json::parse(*text);
      return Live{live.at("port").get<int>(), live.at("pid").get<pid_t>()};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The installed program started as its desktop entry starts it, with no display.
  Live start() {
    // `env -i` drops the test's own environment, so the app sees only the variables listed here.
    // env then replaces itself with the program instead of forking, so the pid stays the same.
    const pid_t pid = util::spawn_detached({"/usr/bin/env", "-i", "HOME=" + box.root().string(), "TZ=UTC",
                                            "FERROWIN_NO_MODEL=1", "PATH=/usr/bin:/bin",
                                            "XDG_DATA_HOME=" + box.path("xdg").string(),
                                            (prefix / "bin/ferrowin").string(), "--app"});
    // Recorded before the wait, so an app that never announces itself is still killed in TearDown.
    started.push_back(pid);
    const auto live = eventually([&]() -> std::optional<Live> {
      auto l = read_live();
      // The file alone is not enough: it must name a pid and its port must answer, so callers can
      // send requests as soon as start() returns.
      if (l && l->pid != 0 && status_at(l->port)) return l;
      return std::nullopt;
    });
    // ASSERT macros need a function returning void; an exception ends the test from here just as
    // well.
    if (!live) throw std::runtime_error("the installed app did not announce itself");
    return *live;
  }

  std::optional<json> status_at(int port) {
    const auto reply = testing::http_get(port, "/api/status");
    if (reply.status != 200) return std::nullopt;
    return json::parse(reply.body);
  }
};

TEST_F(UpdateTest, TheFooterOffersItAndOnePressSwapsInTheNewVersion) {
  publish(ours);
  settings(true);
  const Live old = start();
  const auto offered = eventually([&]() -> std::optional<json> {
    auto s = status_at(old.port);
    // A missing `update` member counts as null too, since operator[] on a non-const object adds it
    // as null. Polling goes on until the app has an offer to show.
    if (s && !(*s)["update"].is_null()) return s;
    return std::nullopt;
  });
  ASSERT_TRUE(offered);
  EXPECT_EQ((*offered)["version"], "0.1.0");
  // Compares the whole object, so the page is given the version and the notes and nothing more,
  // not even the download address.
  EXPECT_EQ((*offered)["update"], (json{{"version", "0.2.0"}, {"notes", "Faster"}}));

  const auto answer = testing::http_post(old.port, "/api/update", "{}");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(json::parse(answer.body), (json{{"ok", true}, {"version", "0.2.0"}}));
  EXPECT_TRUE(testing::ends_soon(old.pid, std::chrono::seconds(20)));

  const auto fresh = eventually([&]() -> std::optional<json> {
    const auto live = read_live();
    // live.json may still name the old process for a while, so only a different pid counts as the
    // new version.
    if (!live || live->pid == old.pid) return std::nullopt;
    return status_at(live->port);
  });
  ASSERT_TRUE(fresh) << "the new version did not start";
  EXPECT_EQ((*fresh)["version"], "0.2.0");
  // The site still offers 0.2.0, which is now the installed version, so there is nothing newer to
  // show.
  EXPECT_TRUE((*fresh)["update"].is_null());
  EXPECT_EQ(updates::Installation::at(bundle).cannot_install(), std::nullopt);
  // Polled, because the new version may answer before the last of the clearing up is done.
  const auto left =
      eventually([&] { return names_in(prefix / "lib") == std::vector<std::string>{"ferrowin"}; });
  EXPECT_TRUE(left) << "staging or swap folders were left";
  // The link is relative and names no version, so it leads to whichever build stands in
  // lib/ferrowin.
  EXPECT_EQ(fs::read_symlink(prefix / "bin/ferrowin"), "../lib/ferrowin/bin/ferrowin");
}

TEST_F(UpdateTest, AForgedBuildIsRefusedInWordsAndNothingIsReplaced) {
  // A valid pair, but not the one whose public half SetUp installed, so the signature is well
  // formed and still does not match.
  const testing::KeyPair theirs;
  publish(theirs);
  settings(true);
  const Live app = start();
  const auto answer = testing::http_post(app.port, "/api/update", "{}");
  EXPECT_EQ(util::member_text(util::parse_json(answer.body), "error"), std::string(updates::BAD_SIGNATURE));
  // Not polled: any staging folder must be gone by the time the refusal is answered.
  EXPECT_EQ(names_in(prefix / "lib"), std::vector<std::string>{"ferrowin"});
  EXPECT_EQ(*util::read_file(bundle / "version"), "0.1.0\n");
  // After an accepted update the app quits about a second after answering, so 1.5 seconds is long
  // enough to show that no quit was set going.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(status_at(app.port)) << "the app quit after a refused update";
}

TEST_F(UpdateTest, SwitchedOffNothingIsAskedUntilTheButtonAsks) {
  // Offers the installed version itself, so asking the site can only find that there is nothing
  // newer.
  offer("0.1.0");
  settings(false);
  const Live app = start();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(site.requests(), 0U);
  EXPECT_TRUE((*status_at(app.port))["update"].is_null());
  const auto answer = testing::http_post(app.port, "/api/update", "{}");
  EXPECT_EQ(util::member_text(util::parse_json(answer.body), "error"), std::string(updates::LATEST));
  // Exactly one request for the version file: the one made by the button.
  EXPECT_EQ(site.requests("/version.json"), 1U);
}

TEST_F(UpdateTest, ABuildWithoutAKeyOffersNothingAndSaysWhy) {
  // Removed before publish() and start(), so neither the running app nor the offered copy has a
  // key.
  fs::remove(bundle / "update-key");
  publish(ours);
  settings(true);
  const Live app = start();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE((*status_at(app.port))["update"].is_null());
  const auto answer = testing::http_post(app.port, "/api/update", "{}");
  EXPECT_EQ(util::member_text(util::parse_json(answer.body), "error"), std::string(updates::NO_KEY));
  // Still zero after the button was pressed, so a missing key is noticed before the site is asked
  // for anything.
  EXPECT_EQ(site.requests(), 0U);
}

// A staged build altered after its checks, while the app was quitting, never replaces the working one:
// the script starts the old version again and clears the staging folder.
TEST_F(UpdateTest, ALastMomentChangeStartsTheOldVersionAgain) {
  publish(ours);
  settings(true);
  const Live old = start();
  const auto answer = testing::http_post(old.port, "/api/update", "{}");
  ASSERT_EQ(json::parse(answer.body), (json{{"ok", true}, {"version", "0.2.0"}}));
  // The app quits a second after answering; the staged copy is changed before then.
  bool altered = false;
  for (const auto& entry : fs::directory_iterator(prefix / "lib")) {
    const fs::path staged = entry.path() / "ferrowin-0.2.0/version";
    if (entry.path().filename().string().starts_with("ferrowin-update-") && fs::exists(staged)) {
      // "0.2.1" is as long as "0.2.0", so comparing sizes alone would not notice the change.
      util::write_file_atomic(staged, "0.2.1\n");
      altered = true;
    }
  }
  // Without this, a staging folder that was not found would leave an ordinary update running, and
  // the later failures would point to the wrong cause.
  ASSERT_TRUE(altered);
  EXPECT_TRUE(testing::ends_soon(old.pid, std::chrono::seconds(20)));
  const auto again = eventually([&]() -> std::optional<json> {
    const auto live = read_live();
    if (!live || live->pid == old.pid) return std::nullopt;
    return status_at(live->port);
  });
  ASSERT_TRUE(again) << "the old version was not started again";
  EXPECT_EQ((*again)["version"], "0.1.0");
  EXPECT_TRUE(eventually([&] { return names_in(prefix / "lib") == std::vector<std::string>{"ferrowin"}; }));
  EXPECT_EQ(*util::read_file(bundle / "version"), "0.1.0\n");
}

// Killed while the archive is still arriving, the app leaves the installed version whole; the staging
// folder it leaves is cleared by the next install, which goes through.
TEST_F(UpdateTest, KilledMidDownloadTheOldVersionStandsAndTheNextTryClearsUp) {
  publish(ours);
  settings(true);
  site.set_mode("/downloads/ferrowin-0.2.0.zip", testing::FakeSite::Mode::never_ends);
  const Live app = start();
  // The request cannot finish while the download hangs, so it waits on its own thread and leaves
  // this one free to kill the app.
  std::thread press([&] {
    testing::http_raw(app.port,
                      testing::http_text("POST", "/api/update", "127.0.0.1:" + std::to_string(app.port),
                                         "Content-Type: application/json\r\n", "{}"),
                      std::chrono::seconds(5));
  });
  // Two names mean the installed folder and a staging folder beside it, so the install has begun.
  // The pause that follows lets part of the archive arrive.
  ASSERT_TRUE(eventually([&] { return names_in(prefix / "lib").size() == 2; }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(app.pid, SIGKILL);
  press.join();
  EXPECT_TRUE(testing::ends_soon(app.pid));
  EXPECT_EQ(*util::read_file(bundle / "version"), "0.1.0\n");
  EXPECT_EQ(
      util::run_process({(prefix / "bin/ferrowin").string(), "--version"}, std::chrono::seconds(10)).out,
      "ferrowin 0.1.0\n");

  publish(ours);
  // The killed app had no chance to tidy up its live.json; left there, it could be taken for the
  // announcement of the next run.
  fs::remove(data / "live.json");
  const Live again = start();
  const auto answer = testing::http_post(again.port, "/api/update", "{}");
  EXPECT_EQ(json::parse(answer.body), (json{{"ok", true}, {"version", "0.2.0"}}));
  const auto fresh = eventually([&]() -> std::optional<json> {
    const auto live = read_live();
    if (!live || live->pid == again.pid) return std::nullopt;
    return status_at(live->port);
  });
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["version"], "0.2.0");
  // A single name here shows that the folder left by the killed run is gone as well as the one
  // used by this install.
  EXPECT_TRUE(eventually([&] { return names_in(prefix / "lib") == std::vector<std::string>{"ferrowin"}; }));
}

// Killed the moment it has answered, before its own quit, the app still ends and the swap goes on.
TEST_F(UpdateTest, KilledRightAfterAnsweringTheSwapStillHappens) {
  publish(ours);
  settings(true);
  const Live old = start();
  // The whole reply is in hand before the kill, so it can be parsed afterwards.
  const auto answer = testing::http_post(old.port, "/api/update", "{}");
  ::kill(old.pid, SIGKILL);
  EXPECT_EQ(json::parse(answer.body), (json{{"ok", true}, {"version", "0.2.0"}}));
  const auto fresh = eventually([&]() -> std::optional<json> {
    const auto live = read_live();
    // The app is dead by now, so a new pid can appear only if the swap is carried on by a process
    // that outlives it.
    if (!live || live->pid == old.pid) return std::nullopt;
    return status_at(live->port);
  });
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["version"], "0.2.0");
  EXPECT_TRUE(eventually([&] { return names_in(prefix / "lib") == std::vector<std::string>{"ferrowin"}; }));
}

}  // namespace
}  // namespace ferrowin
