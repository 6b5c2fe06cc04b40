/*
 * Takes an update through its whole course in a sandbox: download from a local site, the checks on
 * the archive, and the swap done by the real script and exchange program. The fixture installs
 * 0.1.0 and its key; a test then publishes an archive, downloads it to a staging folder beside the
 * installed one, and lets the swap run or disturbs it. Two things tell the outcome: fingerprint(),
 * which uses the script's own digest of a folder, and a log to which the installed program adds a
 * line at each start. The swap goes on after install() returns, so its effects are polled for.
 */
#include "updates/install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_site.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/update_archive.hpp"
#include "updates/bundle.hpp"
#include "updates/check.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace ferrowin::updates {
namespace {

namespace fs = std::filesystem;
using testing::FakeSite;
using testing::KeyPair;
using testing::ZipItem;

// An empty answer means that no UpdateError came. Other exceptions pass through and fail the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

// Looks at the top level only. Used on `lib`, it shows whether a staging or swap folder was left
// beside the bundle. Sorted, because directory order is not fixed.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds patience = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  return done();
}

// An installed folder at <prefix>/lib/ferrowin whose program answers --version from its version file and
// notes each start in a log, with the real exchange step beside it; and the site offering it as 0.2.0.
class InstallTest : public ::testing::Test {
 protected:
  // `box` has to stay first: the paths below are built from it when the object is made, and it is
  // destroyed last, after the site has gone.
  testing::Sandbox box;
  FakeSite site;
  KeyPair ours;
  fs::path lib = box.path("prefix/lib");
  fs::path bundle = lib / "ferrowin";
  fs::path log = box.path("started.log");

  void SetUp() override {
    make_bundle(bundle, "0.1.0");
    // The installed copy holds the public half of `ours`, which makes archives signed by that pair
    // acceptable and those of another pair not.
    box.write("prefix/lib/ferrowin/update-key", ours.public_base64() + "\n");
  }

  // Writes the smallest folder that behaves like an installed one. It is also used to put the old
  // version back after a swap.
  void make_bundle(const fs::path& at, const std::string& version) {
    fs::create_directories(at / "bin");
    util::write_file_atomic(at / "version", version + "\n");
    // The program finds its bundle from its own path and reads the version when it runs, so the
    // same text works in the staging folder and after the swap. Started with --app from a 0.2.0
    // bundle, it adds "started 0.2.0 --app" to the log, whose path is absolute and so the same for
    // both versions.
    util::write_file_atomic(
        at / "bin/ferrowin",
        "#!/bin/sh\nhere=$(dirname \"$0\")/..\n"
        "if [ \"$1\" = --version ]; then echo \"ferrowin $(cat \"$here/version\")\"; exit 0; fi\n"
        "echo \"started $(cat \"$here/version\") $*\" >> '" +
            log.string() + "'\n");
    // Set outright, so that the modes do not depend on the umask or on how the file was written.
    fs::permissions(at / "bin/ferrowin", fs::perms(0755));
    fs::copy_file(EXCHANGE_BIN, at / "bin/ferrowin-exchange", fs::copy_options::overwrite_existing);
    fs::create_directories(at / "share/ferrowin/static");
    util::write_file_atomic(at / "share/ferrowin/static/index.html", "<html>" + version);
    fs::permissions(at / "share/ferrowin/static/index.html", fs::perms(0644));
    // A relative link still points inside the bundle after the folder is moved or zipped.
    fs::create_symlink("static/index.html", at / "share/ferrowin/page.html");
  }

  // The same bundle as `version`, zipped under one top folder.
  std::string archive_of(const std::string& version, const std::function<void(const fs::path&)>& alter = {}) {
    // The new build is a copy of the installed one, update key included, with another version
    // file. Its program therefore answers with the new version without a change to the script.
    const fs::path folder = box.path("make/ferrowin-" + version);
    // An earlier call for the same version may have left its files here.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Without copy_symlinks, page.html would become a plain file and the archive would no longer
    // hold a link to test.
    fs::copy(bundle, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    util::write_file_atomic(folder / "version", version + "\n");
    if (alter) alter(folder);
    const fs::path zip = box.path("make/update.zip");
    testing::write_zip(zip, testing::items_of(folder, "ferrowin-" + version));
    return *util::read_file(zip);
  }

  // The address and the version offered are 0.2.0 whatever the archive holds, so a test can offer
  // one build under another's version. The signature lies at the archive's address with .sig
  // added.
  Update publish(const std::string& archive, const std::string& signature) {
    site.set_file("/ferrowin-0.2.0.zip", archive, "application/zip");
    site.set_file("/ferrowin-0.2.0.zip.sig", signature, "text/plain");
    return {"0.2.0", site.url() + "/ferrowin-0.2.0.zip", ""};
  }

  std::string fingerprint(const fs::path& folder) {
    // The digest comes from the script that later checks the staged bundle, so the tests and the
    // swap agree on what makes two folders equal.
    util::write_file_atomic(box.path("swap.sh"), swap_script());
    const auto r = util::run_process({"/bin/bash", box.path("swap.sh").string(), "digest", folder.string()},
                                     std::chrono::seconds(60));
    return std::string(util::trim(r.out));
  }

  // No log yet reads as empty: nothing has been started.
  std::string started() { return util::read_file(log).value_or(""); }
};

TEST_F(InstallTest, DownloadStagesAVerifiedBundleBesideTheInstalledOne) {
  const std::string archive = archive_of("0.2.0");
  const Staged staged = download(publish(archive, ours.sign(archive)), Installation::at(bundle));
  // The staging folder is beside the installed one and so on the same file system, without which a
  // folder cannot be moved into place by a rename.
  EXPECT_EQ(staged.staging.parent_path(), lib);
  EXPECT_TRUE(staged.staging.filename().string().starts_with("ferrowin-update-"));
  EXPECT_EQ(staged.bundle, staged.staging / "ferrowin-0.2.0");
  EXPECT_EQ(version_in(staged.bundle), "0.2.0");
  // The archive is removed once it is unpacked.
  EXPECT_FALSE(fs::exists(staged.staging / "update.zip"));
  EXPECT_TRUE(fs::is_symlink(staged.bundle / "share/ferrowin/page.html"));
  // Downloading leaves the installed version alone; only install() starts a swap.
  EXPECT_EQ(version_in(bundle), "0.1.0");
  // Two requests, one for the archive and one for its signature, and neither tells which version
  // is asking.
  EXPECT_EQ(site.user_agents(), (std::vector<std::string>{"Ferrowin", "Ferrowin"}));
}

// Every refusal leaves the installed folder as it was and nothing beside it.
TEST_F(InstallTest, RefusedDownloadsReplaceNothingAndLeaveNothing) {
  const std::string before = fingerprint(bundle);
  const std::string archive = archive_of("0.2.0");
  const std::string good_sig = ours.sign(archive);
  const KeyPair theirs;
  std::string flipped = archive;
  // Changes the lowest bit of the middle byte. The length stays the same, so it is for the
  // signature to notice.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
  // One refused download. An empty `message` means that only the start of the text is compared,
  // for failures whose exact wording the test leaves open.
  struct Case {
    const char* what;
    std::function<Update()> set_up;
    std::string message;
    DownloadLimits limits{};
  };
  const std::string failed = std::string(DOWNLOAD_FAILED) + " ";
  std::vector<Case> cases{
      {"altered on the way", [&] { return publish(flipped, good_sig); }, std::string(BAD_SIGNATURE)},
      {"signed by another key", [&] { return publish(archive, theirs.sign(archive)); },
       std::string(BAD_SIGNATURE)},
      {"a signature that is not one", [&] { return publish(archive, "not a signature"); },
       std::string(BAD_SIGNATURE)},
      {"no signature",
       [&] {
         // Publishes both files first and then breaks one address, so the archive itself is still
         // there and good.
         auto u = publish(archive, good_sig);
         site.set_status("/ferrowin-0.2.0.zip.sig", 404);
         return u;
       },
       failed + "its signature could not be fetched (HTTP 404)."},
      {"no archive",
       [&] {
         auto u = publish(archive, good_sig);
         site.set_status("/ferrowin-0.2.0.zip", 404);
         return u;
       },
       failed + "the site answered HTTP 404."},
      {"far too large", [&] { return publish(archive, good_sig); }, "", {.max_archive_bytes = 1024}},
      {"never ending",
       [&] {
         auto u = publish(archive, good_sig);
         site.set_mode("/ferrowin-0.2.0.zip", FakeSite::Mode::never_ends);
         return u;
       },
       "",
       {.time = std::chrono::seconds(1)}},
      {"a signed archive leaving its folder",
       [&] {
         // Called for the folder it fills, which is listed again on the next line with one
         // escaping entry added. The result is properly signed, so the refusal has to come from
         // the check of names and not from the signature.
         const std::string a = archive_of("0.2.0");
         std::vector<ZipItem> items = testing::items_of(box.path("make/ferrowin-0.2.0"), "ferrowin-0.2.0");
         items.push_back({"../escaped.txt", "x"});
         testing::write_zip(box.path("make/bad.zip"), items);
         const std::string bad = *util::read_file(box.path("make/bad.zip"));
         return publish(bad, ours.sign(bad));
       },
       std::string(UNSAFE_PATH)},
      {"a signed archive with no bundle",
       [&] {
         // A good signature over an archive that holds only a text file: there is no bundle in it
         // to find.
         testing::write_zip(box.path("make/none.zip"), {{"readme.txt", "hello"}});
         const std::string none = *util::read_file(box.path("make/none.zip"));
         return publish(none, ours.sign(none));
       },
       std::string(NO_APPLICATION)},
      {"a signed bundle that is another version",
       [&] {
         // The signature is right, but the program inside answers 0.1.5 while 0.2.0 was offered.
         // This keeps a signed older build from being passed off as a newer one.
         const std::string other = archive_of("0.1.5");
         return publish(other, ours.sign(other));
       },
       std::string(NOT_RUNNABLE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one site, and each set_up publishes both files again. It has to run here,
    // just before its own download, and not when the table is built.
    const Update update = c.set_up();
    const std::string said = message_of([&] { download(update, Installation::at(bundle), c.limits); });
    if (c.message.empty()) {
      EXPECT_TRUE(said.starts_with(failed)) << said;
    } else {
      EXPECT_EQ(said, c.message);
    }
    // The staging folder must be gone after a refusal, whichever step refused.
    EXPECT_EQ(names_in(lib), std::vector<std::string>{"ferrowin"});
    EXPECT_EQ(fingerprint(bundle), before);
  }
}

TEST_F(InstallTest, WhereNothingCanBeInstalledItSaysSo) {
  EXPECT_EQ(Installation{}.cannot_check(), std::string(NOT_INSTALLED));
  fs::remove(bundle / "update-key");
  EXPECT_EQ(Installation::at(bundle).cannot_check(), std::string(NO_KEY));
  box.write("prefix/lib/ferrowin/update-key", "c2hvcnQ=\n");  // not 32 bytes
  EXPECT_EQ(Installation::at(bundle).cannot_check(), std::string(NO_KEY));
  // A folder under /usr/lib belongs to the package manager, so a good key does not help. The same
  // folder under /usr/local is not packaged and may look for updates.
  Installation packaged{"/usr/lib/ferrowin", ours.public_raw()};
  EXPECT_EQ(packaged.cannot_install(), std::string(PACKAGED));
  const Installation local{"/usr/local/lib/ferrowin", ours.public_raw()};
  EXPECT_FALSE(local.cannot_check());
  // A folder installed by root, seen by another user: the answer says how to update it as installed.
  const Installation locked{bundle, ours.public_raw()};
  std::string said;
  if (::geteuid() != 0) {
    said = locked.cannot_install().value_or("");
  } else {
    // Root may write anywhere, so the question is asked in a forked child that gives up root, and
    // the answer comes back through a pipe.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      // The group goes first: once the user has changed, the process no longer has the right to
      // change its group. The child leaves with _exit, so it runs none of the test's clean-up and
      // the sandbox stays for the parent.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      const std::string words = locked.cannot_install().value_or("");
      [[maybe_unused]] auto written = ::write(out[1], words.data(), words.size());
      ::_exit(0);
    }
    ::close(out[1]);
    char buffer[1024];
    // Reads to the end of the pipe, which comes only when no write end is open; that is why the
    // parent closed its own before this. Reading before waiting also means that a long answer
    // cannot block the child.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
  }
  // The text names the prefix, two levels above the bundle, since that is what an installation is
  // given.
  EXPECT_EQ(said, std::string(platform::wording::UPDATE_NOT_YOURS) + " " + box.path("prefix").string() +
                      std::string(platform::wording::UPDATE_NOT_YOURS_HOW) + box.path("prefix").string() +
                      std::string(platform::wording::UPDATE_NOT_YOURS_END));
}

TEST_F(InstallTest, TheScriptWaitsThenSwapsAndStartsTheNewVersion) {
  const std::string archive = archive_of("0.2.0");
  const Staged staged = download(publish(archive, ours.sign(archive)), Installation::at(bundle));
  // Taken before the swap, which moves the staged folder away.
  const std::string expected = fingerprint(staged.bundle);
  // A program still running from the installed folder holds the swap back.
  fs::copy_file("/bin/sleep", bundle / "bin/sleeper");
  // The copy of sleep runs from inside the installed folder, so for 1.5 seconds that folder counts
  // as in use.
  util::Child holder = util::Child::spawn({(bundle / "bin/sleeper").string(), "1.5"});
  install(staged, Installation::at(bundle));
  // Long enough for a script that did not wait to have swapped, and well short of the 1.5 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(version_in(bundle), "0.1.0");
  holder.wait();
  // The log line shows both that the new version was started and that it was started with --app.
  ASSERT_TRUE(eventually([&] { return started().find("started 0.2.0 --app") != std::string::npos; }))
      << started();
  EXPECT_EQ(version_in(bundle), "0.2.0");
  // Equal to the staged folder, so the old one was replaced and not merged: the sleeper copied
  // into it is gone.
  EXPECT_EQ(fingerprint(bundle), expected);
  // The script clears up after starting the program, so this needs a wait of its own.
  ASSERT_TRUE(eventually([&] { return names_in(lib) == std::vector<std::string>{"ferrowin"}; }));
}

TEST_F(InstallTest, AStagedBundleChangedAfterItsCheckStartsTheOldVersionAgain) {
  const std::string archive = archive_of("0.2.0");
  const Staged staged = download(publish(archive, ours.sign(archive)), Installation::at(bundle));
  fs::copy_file("/bin/sleep", bundle / "bin/sleeper");
  // Taken after the sleeper was added, because the old folder has to come back with it.
  const std::string before = fingerprint(bundle);
  // The three seconds keep the swap waiting while the staged bundle is changed below.
  util::Child holder = util::Child::spawn({(bundle / "bin/sleeper").string(), "3"});
  install(staged, Installation::at(bundle));
  // Only the contents of one page change. The program still runs and answers 0.2.0, so just the
  // digest can tell that this is no longer the bundle that was checked.
  util::write_file_atomic(staged.bundle / "share/ferrowin/static/index.html", "<html>something else");
  holder.wait();
  // After refusing the swap, the script starts the version that is still installed, so the user is
  // not left without a program.
  ASSERT_TRUE(eventually([&] { return started().find("started 0.1.0 --app") != std::string::npos; }))
      << started();
  ASSERT_TRUE(eventually([&] { return names_in(lib) == std::vector<std::string>{"ferrowin"}; }));
  EXPECT_EQ(fingerprint(bundle), before);
}

// However early or late the script is killed, one whole version is in place, and the next download
// clears what the cut-short swap left.
TEST_F(InstallTest, KillingTheScriptAtAnyStepLeavesOneWholeVersion) {
  const std::string old_print = fingerprint(bundle);
  const std::string archive = archive_of("0.2.0");
  const Update update = publish(archive, ours.sign(archive));
  std::string new_print;
  int swapped = 0;
  // The last round is not killed: it runs to its end and swaps.
  for (const int ms : {0, 5, 15, 30, 60, 100, 150, 200, 260, 320, 400, 600, -1}) {
    SCOPED_TRACE(ms);
    const Staged staged = download(update, Installation::at(bundle));
    // All rounds download the same archive, so the digest from the first holds for the rest.
    if (new_print.empty()) new_print = fingerprint(staged.bundle);
    const fs::path own = lib / "ferrowin-swap-test";
    fs::create_directories(own);
    util::write_file_atomic(own / "swap.sh", swap_script());
    const std::string expected = fingerprint(staged.bundle);
    const fs::path target = bundle;
    util::SpawnOptions options;
    options.own_group = true;
    // Started directly and not through install(), so that the test has the process to kill. Its
    // own group lets the kill reach the programs the script has started too.
    util::Child script = util::Child::spawn(
        {"/bin/bash", (own / "swap.sh").string(), "swap", target.string(), staged.bundle.string(),
         staged.staging.string(), own.string(), expected, (target / "bin/ferrowin-exchange").string()},
        options);
    if (ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      script.kill();
    }
    // The folder is looked at only once the script has ended.
    const int status = script.wait();
    if (ms < 0) {
      EXPECT_EQ(status, 0);
    }
    const std::string now = fingerprint(bundle);
    // The rule under test: the folder is the old version or the new one, whole, and never missing
    // or a mixture.
    EXPECT_TRUE(now == old_print || now == new_print) << now;
    if (now == new_print) {
      ++swapped;
      // Put the old one back for the next round.
      fs::remove_all(bundle);
      make_bundle(bundle, "0.1.0");
      box.write("prefix/lib/ferrowin/update-key", ours.public_base64() + "\n");
    }
    if (ms < 0) {
      EXPECT_EQ(now, new_print);
    }
    fs::remove_all(own);
  }
  // Without a swap the rule above would hold trivially; the round that is not killed makes sure
  // there is at least one.
  EXPECT_GT(swapped, 0);
  // Leftovers of a cut-short swap are cleared by the next download.
  fs::create_directories(lib / "ferrowin-update-left");
  const Staged staged = download(update, Installation::at(bundle));
  // Only the installed folder and the new staging folder remain: the planted leftover is gone, and
  // so is anything the killed rounds left behind.
  EXPECT_EQ(names_in(lib), (std::vector<std::string>{"ferrowin", staged.staging.filename().string()}));
}

}  // namespace
}  // namespace ferrowin::updates
