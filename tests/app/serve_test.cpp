/*
 * Checks that announce writes a JSON file with port, url, pid and version under the data
 * directory, and that withdraw_announcement removes that file but leaves one holding another
 * process's details.
 */
#include "app/serve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/sandbox.hpp"

namespace ferrowin::app {
namespace {

using ferrowin::testing::Sandbox;

TEST(Announcement, LiveFileNamesThisProcessAndIsWithdrawnOnlyWhenOurs) {
  Sandbox sandbox;
  announce(sandbox.path("data"), 4321, "http://127.0.0.1:4321");
  auto live = nlohmann::json::parse(sandbox.read("data/live.json"));
  EXPECT_EQ(live["port"], 4321);
  EXPECT_EQ(live["url"], "http://127.0.0.1:4321");
  EXPECT_EQ(live["pid"], ::getpid());
  EXPECT_TRUE(live["version"].is_string());

  // Pid 1 stands for another process here. Announcing again afterwards replaces this file, which
  // makes the second withdrawal count.
  sandbox.write("data/live.json", R"({"port": 1, "url": "x", "pid": 1, "version": "0"})");
  withdraw_announcement(sandbox.path("data"));
  EXPECT_FALSE(sandbox.read("data/live.json").empty()) << "another process's file stays";
  announce(sandbox.path("data"), 4321, "http://127.0.0.1:4321");
  withdraw_announcement(sandbox.path("data"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.path("data/live.json")));
}

}  // namespace
}  // namespace ferrowin::app
