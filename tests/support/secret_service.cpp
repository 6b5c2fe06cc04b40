/*
 * Runs a keyring on a session bus of its own and lets a test store, look up and clear secrets
 * there through secret-tool. The constructor writes the bus configuration, starts the session and
 * then tries a real store until one succeeds, so the other methods have a working service once it
 * returns. They share the folder and the bus address, which tool() puts into the environment of
 * each secret-tool call. The session leads a process group: killing that group ends the bus and
 * the keyring too, and processes() finds them by it.
 */
#include "tests/support/secret_service.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "util/files.hpp"

namespace ferrowin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A bus of our own that listens where we say and starts nothing by activation: the only Secret
// Service on it is the keyring started here.
std::string bus_config(const fs::path& socket) {
  // The policy lets a client own any name, which the keyring needs to claim its own. No service
  // folder is listed, so the bus has nothing it could activate.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
         socket.string() +
         "</listen>\n  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n</busconfig>\n";
}

}  // namespace

SecretService::SecretService(const fs::path& folder) : folder_(folder) {
  util::create_private_folders(folder_ / "home");
  util::create_private_folders(folder_ / "run");
  const fs::path socket = folder_ / "bus";
  address_ = "unix:path=" + socket.string();
  util::write_file_atomic(folder_ / "bus.conf", bus_config(socket));

  util::SpawnOptions options;
  options.own_group = true;  // ending the group ends the bus and the keyring with the session
  options.discard_stderr = true;
  // HOME and XDG_RUNTIME_DIR point into the test's folder, so the keyring's files land there and
  // not in the home of whoever runs the tests.
  options.env =
      std::vector<std::string>{"HOME=" + (folder_ / "home").string(),
                               "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "PATH=/usr/bin:/bin"};
  session_.emplace(
      util::Child::spawn({"dbus-run-session", "--config-file=" + (folder_ / "bus.conf").string(), "--",
                          "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                         options));
  // An empty line is the empty password the login keyring is created with.
  session_->write("\n");
  // Nothing follows the password, and the daemon sees that as end of input.
  session_->close_stdin();

  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    // The socket shows only that the bus is up; the keyring claims its name later. A store that
    // succeeds shows that the keyring answers and is unlocked.
    if (fs::exists(socket) &&
        tool({"store", "--label", "probe", "service", "FerrowinTest", "account", "probe"}, "x").ok()) {
      // The probe has a service name of its own, so lookup() cannot meet it, and it is removed to
      // leave the keyring empty for the test.
      tool({"clear", "service", "FerrowinTest", "account", "probe"});
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error(
      "the private Secret Service (dbus-run-session with gnome-keyring-daemon) did not start");
}

SecretService::~SecretService() {
  if (session_) session_->kill();  // the whole group: session, bus and keyring
}

util::ProcessResult SecretService::tool(const std::vector<std::string>& args,
                                        const std::string& input) const {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return util::run_process(
      argv, 15s, input,
      std::vector<std::string>{env(), "HOME=" + (folder_ / "home").string(), "PATH=/usr/bin:/bin"});
}

std::optional<std::string> SecretService::lookup(const std::string& account) const {
  const auto result = tool({"lookup", "service", "Ferrowin", "account", account});
  // A failed call counts as absent, whether the entry is missing or secret-tool could not reach
  // the keyring. The secret is returned untrimmed.
  if (!result.ok()) return std::nullopt;
  return result.out;
}

void SecretService::store(const std::string& account, const std::string& secret) const {
  // The secret goes in as input and not as an argument, where the process list would show it.
  const auto result = tool({"store", "--label", "test", "service", "Ferrowin", "account", account}, secret);
  if (!result.ok()) throw std::runtime_error("secret-tool store failed: " + result.err);
}

void SecretService::clear(const std::string& account) const {
  // The result is ignored, so clearing an account that holds nothing is no error.
  tool({"clear", "service", "Ferrowin", "account", account});
}

std::vector<pid_t> SecretService::processes() const {
  std::vector<pid_t> out;
  if (!session_) return out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string all;
    std::getline(stat, all);
    const auto close = all.rfind(')');
    // A process can end between the listing and the read; its line is then empty and it is
    // skipped.
    if (close == std::string::npos) continue;
    // Skips the bracket and the space after it. From "812 (dbus-daemon) S 810 809 ..." this reads
    // state S, parent 810 and group 809.
    std::istringstream fields(all.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    pid_t group = 0;
    fields >> state >> parent >> group;
    // The session was started as leader of its own group, so its pid is the group number its
    // children inherit. Zombies have already ended and are left out.
    if (group == session_->pid() && state != "Z") out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

}  // namespace ferrowin::testing
