/*
 * Checks how the hosting app is named by walking up the process tree, and how paths under the home
 * folder are shortened. The first three walk tests pass outermost_bundle a made-up process table
 * built by table(); the next two ask the real system through host_app and ps_query.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/app_folder.hpp"
#include "platform/host_app.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin {
namespace {

using testing::Sandbox;
using testing::ScopedEnv;

// A process table: pid -> (command path, parent pid).
platform::ProcessQuery table(std::map<int, std::pair<std::string, int>> procs, int fail_at = -1) {
  // Both lambdas hold this one shared copy, so the table lives on after the function has returned.
  auto shared = std::make_shared<std::map<int, std::pair<std::string, int>>>(std::move(procs));
  return {
      [shared, fail_at](int pid) -> std::optional<std::string> {
        // Only the command lookup fails at fail_at; the parent lookup still answers for that pid.
        if (pid == fail_at || !shared->count(pid)) return std::nullopt;
        return shared->at(pid).first;
      },
      [shared](int pid) -> std::optional<int> { return shared->count(pid) ? shared->at(pid).second : 0; },
  };
}

TEST(HostAppTest, OutermostBundleWins) {
  auto procs = table({
      {40, {"/bin/zsh", 30}},
      {30, {"/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner", 20}},
      {20, {"/Applications/Outer.app/Contents/MacOS/Outer", 1}},
  });
  EXPECT_EQ(platform::outermost_bundle(40, procs), "Outer");
}

TEST(HostAppTest, WalkStopsAtFailureKeepingWhatItFound) {
  // Pid 30 is listed but its command cannot be read, so the walk never sees B and keeps A from pid
  // 40.
  auto procs = table({{40, {"/A.app/Contents/MacOS/A", 30}}, {30, {"/B.app/Contents/MacOS/B", 20}}}, 30);
  EXPECT_EQ(platform::outermost_bundle(40, procs), "A");
  EXPECT_EQ(platform::outermost_bundle(1, procs), std::nullopt);
}

TEST(HostAppTest, WalkTakesAtMostEightSteps) {
  std::map<int, std::pair<std::string, int>> chain;
  // Pids 100 down to 91 form the chain; eight steps from 100 end before 91 is looked at.
  for (int pid = 100; pid > 90; --pid) chain[pid] = {"/bin/sh", pid - 1};
  chain[91] = {"/Far.app/Contents/MacOS/Far", 1};  // the tenth process up
  EXPECT_EQ(platform::outermost_bundle(100, table(chain)), std::nullopt);
}

TEST(HostAppTest, RealWalkFromATerminalNamesTerminal) {
  ScopedEnv launcher("GIO_LAUNCHED_DESKTOP_FILE", nullptr);
  EXPECT_EQ(platform::host_app(), "Terminal");
}

TEST(HostAppTest, PsQueryAnswersForThisProcess) {
  auto q = platform::ps_query();
  EXPECT_EQ(q.parent(static_cast<int>(::getpid())), static_cast<int>(::getppid()));
  auto comm = q.command(static_cast<int>(::getpid()));
  ASSERT_TRUE(comm);
  EXPECT_FALSE(comm->empty());
}

TEST(AppFolderTest, ShortensHome) {
  ScopedEnv home("HOME", "/home/sam");
  EXPECT_EQ(platform::shorten_home("/home/sam/.local/share/ferrowin"), "~/.local/share/ferrowin");
  EXPECT_EQ(platform::shorten_home("/home/samuel/x"), "/home/samuel/x");
  EXPECT_EQ(platform::shorten_home("/home/sam"), "~");
}

}  // namespace
}  // namespace ferrowin
