#include "app/entry.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/sandbox.hpp"

namespace ferrowin {
namespace {

using testing::Sandbox;
using testing::ScopedEnv;

// Returns an open listener that the caller must close, or -1 when the port cannot be bound.
int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(PortTest, SkipsPortsThatAnswer) {
  std::vector<int> held;
  for (int port : {8787, 8788, 8789}) {
    // Asked before this round's port is taken: with all three free the answers run 8787, 8788,
    // 8789.
    int first = app::choose_port();
    if (first != port) {
      // Something else on this machine already holds the port; what follows still must not pick it.
      EXPECT_GT(first, port);
    }
    int fd = listen_on(port);
    if (fd >= 0) held.push_back(fd);
  }
  int chosen = app::choose_port();
  EXPECT_TRUE(chosen < 8787 || chosen > 8789) << chosen;
  EXPECT_GT(chosen, 0);
  // The listeners have to stay open until the last choice is made, or their ports would count as
  // free again.
  for (int fd : held) ::close(fd);
}

TEST(SettingsDiscoveryTest, NearestConfigAboveTheExecutableUnlessTheDefaultExists) {
  Sandbox sandbox;
  ScopedEnv home("HOME", sandbox.root().c_str());
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  auto exe = sandbox.path("a/b/c/d/e/bin/ferrowin");
  sandbox.write("a/b/c/d/e/bin/ferrowin", "");
  EXPECT_EQ(app::choose_settings_file(exe), sandbox.root() / ".local/share/ferrowin/config.toml");
  sandbox.write("a/config.toml", "");  // six folders up: too far
  EXPECT_EQ(app::choose_settings_file(exe), sandbox.root() / ".local/share/ferrowin/config.toml");
  // Counting bin as the first folder, e is the second and d the third, which is still within
  // reach.
  auto third_folder_up = sandbox.write("a/b/c/d/config.toml", "");
  EXPECT_EQ(app::choose_settings_file(exe), third_folder_up);
  auto nearer = sandbox.write("a/b/c/d/e/config.toml", "");
  EXPECT_EQ(app::choose_settings_file(exe), nearer);
  // The default location wins once it exists, even over the nearer file beside bin.
  auto in_app_folder = sandbox.write(".local/share/ferrowin/config.toml", "");
  EXPECT_EQ(app::choose_settings_file(exe), in_app_folder);
}

// Installed in ~/.local, the program has the home folder three folders up: a config.toml of some other
// program there is never read, nor one beside the prefix. A copy run from its build folder still
// finds the one above it.
TEST(SettingsDiscoveryTest, AnInstalledProgramReadsOnlyItsOwnSettingsFile) {
  Sandbox sandbox;
  ScopedEnv home("HOME", sandbox.root().c_str());
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  const auto own = sandbox.root() / ".local/share/ferrowin/config.toml";
  const auto exe = sandbox.write(".local/bin/ferrowin", "");
  sandbox.write(".local/share/ferrowin/static/index.html", "");
  sandbox.write("config.toml", "[source]\nqueue_path = \"/elsewhere/review.db\"\n");
  sandbox.write(".local/config.toml", "");
  EXPECT_TRUE(app::installed(exe));
  EXPECT_EQ(app::choose_settings_file(exe), own);

  const auto built = sandbox.write("src/build/app/ferrowin", "");
  sandbox.write("src/build/app/static/index.html", "");
  const auto beside_checkout = sandbox.write("src/config.toml", "");
  EXPECT_FALSE(app::installed(built));
  EXPECT_EQ(app::choose_settings_file(built), beside_checkout);

  sandbox.write(".local/share/ferrowin/config.toml", "");
  EXPECT_EQ(app::choose_settings_file(exe), own);
}

}  // namespace
}  // namespace ferrowin
