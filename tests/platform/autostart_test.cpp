// The autostart entry the "Start when I log in" switch writes and removes.
#include "platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/sandbox.hpp"
#include "util/files.hpp"

namespace ferrowin::platform {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  testing::Sandbox sandbox;
  testing::ScopedEnv home{"HOME", sandbox.root().c_str()};
};

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777U : 0U;
}

TEST_F(AutostartTest, TheSwitchWritesTheWholeEntryOwnerOnlyAndRemovesIt) {
  for (const char* config : {static_cast<const char*>(nullptr), "relative/conf", "xdg"}) {
    SCOPED_TRACE(config ? config : "(unset)");
    const bool absolute = config != nullptr && std::string(config) == "xdg";
    const std::string value = absolute ? (sandbox.root() / "xdg").string() : config ? config : "";
    std::optional<testing::ScopedEnv> xdg;
    if (config != nullptr) xdg.emplace("XDG_CONFIG_HOME", value.c_str());
    // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
    const fs::path expected =
        (absolute ? sandbox.root() / "xdg" : sandbox.root() / ".config") / "autostart" / "ferrowin.desktop";
    EXPECT_EQ(autostart_entry(), expected);
    EXPECT_FALSE(starts_at_login());

    set_start_at_login(true, "/opt/ferrowin/bin/ferrowin");
    EXPECT_TRUE(starts_at_login());
    EXPECT_EQ(mode_of(expected), 0600U);
    EXPECT_EQ(util::read_file(expected).value_or(""), autostart_text("/opt/ferrowin/bin/ferrowin"));
    // Written again whole, never appended to; no temporary file is left beside it.
    set_start_at_login(true, "/opt/ferrowin/bin/ferrowin");
    EXPECT_EQ(util::read_file(expected).value_or(""), autostart_text("/opt/ferrowin/bin/ferrowin"));
    EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);

    set_start_at_login(false, "/opt/ferrowin/bin/ferrowin");
    EXPECT_FALSE(starts_at_login());
    EXPECT_FALSE(fs::exists(expected));
    set_start_at_login(false, "/opt/ferrowin/bin/ferrowin");  // already off: nothing to do
  }
}

// The entry starts the program as the menu's entry does, its path one argument whatever it holds.
TEST_F(AutostartTest, TheEntryNamesTheProgramAsOneArgument) {
  const std::string plain = autostart_text("/usr/local/bin/ferrowin");
  EXPECT_EQ(plain,
            "[Desktop Entry]\nType=Application\nName=Ferrowin\n"
            "Comment=Turn your own messages into a reviewable list of dated obligations\n"
            "Exec=\"/usr/local/bin/ferrowin\" --app\nIcon=ferrowin\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/home/me/My Apps/ferrowin", "Exec=\"/home/me/My Apps/ferrowin\" --app\n"},
      {"/opt/100%/ferrowin", "Exec=\"/opt/100%%/ferrowin\" --app\n"},
      {"/opt/$HOME/`x`/ferrowin", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/ferrowin\" --app\n"},
      {"/opt/a\"b\\c/ferrowin", "Exec=\"/opt/a\\\\\"b\\\\\\\\c/ferrowin\" --app\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(autostart_text(c.path).find(c.exec), std::string::npos) << c.path << "\n"
                                                                      << autostart_text(c.path);
  }
}

}  // namespace
}  // namespace ferrowin::platform
