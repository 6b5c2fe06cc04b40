#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::core {
namespace {

using nlohmann::json;
using testing::Sandbox;
using testing::ScopedEnv;

class SettingsWriterTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  ScopedEnv home{"HOME", sandbox.root().c_str()};
  ScopedEnv xdg{"XDG_DATA_HOME", nullptr};
  std::filesystem::path file = sandbox.path("conf/config.toml");
  std::string text() const { return sandbox.read("conf/config.toml"); }
};

TEST_F(SettingsWriterTest, NewFileGetsTheHeader) {
  auto applied = write_scope(file, json{{"include_groups", false}});
  EXPECT_EQ(applied, nlohmann::ordered_json({{"include_groups", false}}));
  EXPECT_EQ(text(),
            "# Ferrowin settings. Read from ~/.local/share/ferrowin/.\n"
            "# Written by the app when you change something in Settings; safe to edit by\n"
            "# hand as well -- anything you add outside the keys below is left alone.\n"
            "\n"
            "[scope]\n"
            "include_groups = false\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Config::load(file).include_groups);
}

TEST_F(SettingsWriterTest, KeepsCommentsAndOtherTables) {
  sandbox.write("conf/config.toml",
                "# mine\r\n[scope]\n# include_groups = true\nlookback_days=7 # a week\n\n\n[run]\nbatch_limit = 10\n");
  write_scope(file, json{{"include_groups", false}, {"lookback_days", 14}});
  EXPECT_EQ(text(),
            "# mine\n[scope]\n# include_groups = true\nlookback_days = 14\ninclude_groups = false\n\n\n"
            "[run]\nbatch_limit = 10\n");
}

TEST_F(SettingsWriterTest, LookbackIsClampedAndBadValuesSkipped) {
  struct Case {
    json value;
    std::optional<std::int64_t> written;
  };
  const Case cases[] = {
      {5000, 3650}, {0, 1}, {-3, 1}, {7.9, 7}, {-0.5, 1}, {" 21 ", 21}, {"12", 12},
      {"soon", std::nullopt}, {"7.5", std::nullopt}, {nullptr, std::nullopt}, {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    auto applied = write_scope(file, json{{"lookback_days", c.value}});
    if (c.written) {
      EXPECT_EQ(applied["lookback_days"], *c.written) << c.value.dump();
      EXPECT_EQ(Config::load(file).lookback_days, *c.written);
    } else {
      EXPECT_TRUE(applied.empty()) << c.value.dump();
      EXPECT_FALSE(std::filesystem::exists(file)) << c.value.dump();
    }
  }
}

TEST_F(SettingsWriterTest, UnknownKeysAndNonObjectsWriteNothing) {
  sandbox.write("conf/config.toml", "[scope]\nlookback_days = 9\n");
  EXPECT_TRUE(write_scope(file, json{{"db_path", "/x"}, {"batch_limit", 3}}).empty());
  EXPECT_TRUE(write_scope(file, json::array({1, 2})).empty());
  EXPECT_EQ(text(), "[scope]\nlookback_days = 9\n");
}

TEST_F(SettingsWriterTest, BooleansTakeTruthValues) {
  auto applied = write_scope(file, json{{"read_gmail", 0}, {"read_canvas", "no"}, {"include_undated", json::array()}});
  EXPECT_EQ(applied["read_gmail"], false);
  EXPECT_EQ(applied["read_canvas"], true);  // any non-empty text is true
  EXPECT_EQ(applied["include_undated"], false);
  // Written in WRITABLE order, not the order given.
  EXPECT_NE(text().find("include_undated = false\nread_gmail = false\nread_canvas = true\n"), std::string::npos);
}

TEST_F(SettingsWriterTest, LookbackUnderRunIsLeftAlone) {
  sandbox.write("conf/config.toml", "[run]\nlookback_days = 7\n");
  write_scope(file, json{{"lookback_days", 14}});
  EXPECT_EQ(text(), "[run]\nlookback_days = 7\n\n[scope]\nlookback_days = 14\n");
}

TEST_F(SettingsWriterTest, CalendarTargetRefusesUnsafeText) {
  sandbox.write("conf/config.toml", "[run]\ncalendar_target = \"auto\"\n");
  for (const char* bad : {"", "  ", "a\"b", "a\\b", "a\nb", "a\rb"}) {
    EXPECT_EQ(write_calendar_target(file, bad), "") << bad;
  }
  EXPECT_EQ(text(), "[run]\ncalendar_target = \"auto\"\n");
  EXPECT_EQ(write_calendar_target(file, "  me@example.com "), "me@example.com");
  EXPECT_EQ(text(), "[run]\ncalendar_target = \"me@example.com\"\n");
  EXPECT_EQ(Config::load(file).calendar_target, "me@example.com");
}

TEST_F(SettingsWriterTest, AddonsOnlyForKnownIds) {
  EXPECT_TRUE(write_addons(file, json{{"unknown", true}}).empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  auto applied = write_addons(file, json{{"orvel", 1}, {"gantrey", false}, {"x", true}});
  EXPECT_EQ(applied.size(), 2u);
  auto addons = load_addons(file);
  EXPECT_TRUE(addons["orvel"]);
  EXPECT_FALSE(addons["gantrey"]);
}

TEST_F(SettingsWriterTest, HeaderOnlyFileGainsTableAtTheEnd) {
  sandbox.write("conf/config.toml", "[scope]");
  write_scope(file, json{{"read_gmail", false}});
  EXPECT_EQ(text(), "[scope]\nread_gmail = false\n");
}

TEST_F(SettingsWriterTest, FailedWriteLeavesTheFileAlone) {
  sandbox.write("blocker", "a file where a folder should be");
  EXPECT_THROW(write_scope(sandbox.path("blocker/config.toml"), json{{"read_gmail", false}}), std::exception);
  EXPECT_EQ(sandbox.read("blocker"), "a file where a folder should be");
}

}  // namespace
}  // namespace ferrowin::core
