/*
 * Runs a program under a private D-Bus session and talks to it through lines on its standard input
 * and output. The constructor writes the bus configuration, starts the session and waits for
 * "ready"; after that next_notice and click read from the same output. A line is used up once
 * read, so the order of calls matters: click throws away notices printed before its confirmation.
 */
#include "tests/support/notification_service.hpp"

#include <stdexcept>

#include "util/files.hpp"

namespace ferrowin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A bus of our own that listens where we say and starts nothing by activation.
std::string bus_config(const fs::path& socket) {
  // The policy lets any client own any name, which the program needs to claim the notification
  // service's name on this bus.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
         socket.string() +
         "</listen>\n  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n</busconfig>\n";
}

}  // namespace

NotificationService::NotificationService(const fs::path& folder, const std::string& program) {
  util::create_private_folders(folder);
  const fs::path socket = folder / "bus";
  address_ = "unix:path=" + socket.string();
  util::write_file_atomic(folder / "bus.conf", bus_config(socket));
  util::SpawnOptions options;
  options.own_group = true;  // ending the group ends the bus and the service with the session
  options.discard_stderr = true;
  options.env = std::vector<std::string>{"HOME=" + folder.string(), "PATH=/usr/bin:/bin"};
  // dbus-run-session starts the bus, passes its address to the program in the environment and ends
  // the bus when the program exits. The "--" keeps the program from being read as an option.
  session_.emplace(util::Child::spawn(
      {"dbus-run-session", "--config-file=" + (folder / "bus.conf").string(), "--", program}, options));
  // The 20 seconds cover all lines together. Lines other than "ready" are passed over, and when no
  // more come in time the loop ends in the exception.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (const auto line = session_->read_line(give_up)) {
    if (*line == "ready") return;
  }
  throw std::runtime_error("the stand-in notification service (dbus-run-session with " + program +
                           ") did not start");
}

NotificationService::~NotificationService() {
  if (session_) session_->kill();
}

// Notices come back in the order they were printed. Other lines, such as a "clicked" left over
// from an earlier call, are skipped without extending the deadline.
std::optional<nlohmann::json> NotificationService::next_notice(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (const auto line = session_->read_line(deadline)) {
    if (line->starts_with("{")) return nlohmann::json::parse(*line);
  }
  return std::nullopt;
}

// For id 3 this writes "click 3" and waits for exactly "clicked 3", so a confirmation for another
// id does not count. Fetch expected notices with next_notice before calling this.
bool NotificationService::click(std::uint32_t id) {
  if (!session_->write("click " + std::to_string(id) + "\n")) return false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (const auto line = session_->read_line(deadline)) {
    if (*line == "clicked " + std::to_string(id)) return true;
  }
  return false;
}

}  // namespace ferrowin::testing
