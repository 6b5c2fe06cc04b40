#include "app/entry.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/cli.hpp"
#include "core/config.hpp"
#include "platform/host_app.hpp"
#include "util/fd.hpp"

namespace ferrowin::app {

namespace fs = std::filesystem;

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Only a completed connection counts as an answer. A refused one, or a socket that cannot be
// created, reads as a free port, so choose_port settles on that number.
bool something_answers(int port) {
  const util::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in addr = loopback(port);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Binding to port 0 makes the kernel pick a free port, which getsockname then writes back into
// addr.
int system_assigned_port() {
  const util::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return 0;
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

}  // namespace

bool installed(const fs::path& executable) {
  std::error_code ec;
  const fs::path folder = executable.parent_path();
  return !fs::is_directory(folder / "static", ec) &&
         fs::is_directory(folder.parent_path() / "share" / "ferrowin" / "static", ec);
}

fs::path choose_settings_file(const fs::path& executable) {
  std::error_code ec;
  fs::path fallback = core::DEFAULT_CONFIG();
  if (fs::exists(fallback, ec)) return fallback;
  // Above an installed program lie folders of the person's own (the home folder, for ~/.local): a
  // config.toml there belongs to something else, and the settings writer would write into it.
  if (executable.empty() || installed(executable)) return fallback;
  // The executable's own folder counts as the nearest of the five.
  fs::path folder = executable.parent_path();
  for (int i = 0; i < 5; ++i) {
    fs::path candidate = folder / "config.toml";
    if (fs::is_regular_file(candidate, ec)) return candidate;
    fs::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = parent;
  }
  return fallback;
}

int choose_port() {
  for (int port = FIRST_PORT; port < FIRST_PORT + PORT_TRIES; ++port) {
    if (!something_answers(port)) return port;
  }
  return system_assigned_port();
}

int run() {
  platform::started_as_app();
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  fs::path settings = choose_settings_file(ec ? fs::path() : exe);
  // A person starting the app for the first time has no settings yet: the defaults serve until they do.
  return main(
      {"--config", settings.string(), "--windowed", "--no-browser", "--port", std::to_string(choose_port())},
      /*settings_chosen_by_app=*/true);
}

}  // namespace ferrowin::app
