// `ferrowin scan` cut short at any moment and run again ends exactly where one clean pass ends: the
// ledger and the watermark are written only after the queue, so nothing is lost and nothing doubles.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/generators/chatdb_generator.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "util/sqlite.hpp"

namespace ferrowin {
namespace {

using testing::Sandbox;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class ScanKill : public ::testing::Test {
 protected:
  Sandbox sandbox;
  std::filesystem::path db = sandbox.path("chat.db");

  void SetUp() override {
    bench::GeneratorOptions options;
    options.out = db;
    options.messages = 20000;
    options.conversations = 400;
    options.days = 30;
    options.seed = 11;
    options.now = util::now_utc();
    bench::generate_chatdb(options);
  }

  // A settings file whose stores live in their own folder.
  std::string config(const std::string& name) {
    const auto data = sandbox.path(name);
    return sandbox
        .write(name + ".toml",
               "[source]\ndb_path = \"" + db.string() + "\"\nstate_path = \"" + (data / "state.db").string() +
                   "\"\nqueue_path = \"" + (data / "review.db").string() + "\"\nlearn_path = \"" +
                   (data / "learned.db").string() + "\"\n\n[decide]\non_device_model = false\n")
        .string();
  }

  // The runs' own temporary folder, so what they leave behind can be counted.
  fs::path temp = [this] {
    fs::create_directories(sandbox.path("tmp"));
    return sandbox.path("tmp");
  }();

  // The private copies of the database in the temporary folder.
  int copies_left() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(temp)) {
      if (entry.path().filename().string().starts_with("ferrowin-chatdb-")) ++count;
    }
    return count;
  }

  std::vector<std::string> argv(const std::string& cfg) { return {FERROWIN_BIN, "--config", cfg, "scan"}; }
  std::vector<std::string> env() {
    return testing::with_test_clock({"HOME=" + sandbox.root().string(), "TZ=UTC", "PATH=/usr/bin:/bin",
                                     "XDG_DATA_HOME=" + sandbox.path("xdg").string(),
                                     "TMPDIR=" + temp.string()});
  }

  util::ProcessResult scan(const std::string& cfg) {
    return util::run_process(argv(cfg), std::chrono::seconds(120), {}, env());
  }

  // Every queued key with how many rows it has.
  std::map<std::string, int> queued(const std::string& name) {
    auto conn = util::Db::open((sandbox.path(name) / "review.db").string(), util::Db::Mode::ReadOnly);
    std::map<std::string, int> rows;
    auto stmt = conn.prepare("SELECT source || '/' || guid FROM review");
    while (stmt.step()) ++rows[stmt.text(0)];
    return rows;
  }
};

TEST_F(ScanKill, KilledAnywhereAndRerunMatchesOneCleanPass) {
  const auto started = Clock::now();
  const auto clean = scan(config("clean"));
  const auto pass = Clock::now() - started;
  ASSERT_TRUE(clean.ok()) << clean.err;
  const auto reference = queued("clean");
  ASSERT_FALSE(reference.empty()) << clean.out;

  for (const double at : {0.02, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 0.95}) {
    SCOPED_TRACE("killed at " + std::to_string(at) + " of a pass");
    const std::string name = "run" + std::to_string(static_cast<int>(at * 100));
    const std::string cfg = config(name);
    {
      auto child = util::Child::spawn(argv(cfg), util::SpawnOptions{.env = env()});
      std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(pass * at));
      child.kill();
      child.wait();
    }
    const auto rerun = scan(cfg);
    ASSERT_TRUE(rerun.ok()) << rerun.err;
    EXPECT_EQ(queued(name), reference);
    EXPECT_EQ(copies_left(), 0) << "a killed run's copy of the database outlived the next run";
  }
}

}  // namespace
}  // namespace ferrowin
