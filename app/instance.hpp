#pragma once

// One app per data folder. A second start on the same queue hands over to the app already running
// (its window comes forward, or its page opens in the browser) instead of serving the queue twice.
// The claim is a lock on app.lock in the data folder, held for the life of the process, so a crash
// never leaves a stale claim; the holder's process id is written in the file, and live.json says
// where it serves once it does.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace ferrowin::app {

inline constexpr const char* LOCK_FILE = "app.lock";

// This process's claim on a data folder; the lock goes with the object (and with the process).
class InstanceClaim {
 public:
  explicit InstanceClaim(int fd) : fd_(fd) {}
  ~InstanceClaim();
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;

 private:
  int fd_;
};

// The outcome of claiming: the claim, or the process that holds it (0 when it cannot be told yet),
// or neither when the folder cannot hold a lock file (the app then runs unguarded).
struct Claimed {
  std::unique_ptr<InstanceClaim> claim{};
  std::optional<pid_t> holder{};
};

// Claims `folder` (created when missing). Before anything else, starts taking hand-over requests, so
// that none can end the process before it is ready for them. Never throws.
Claimed claim_instance(const std::filesystem::path& folder);

// What to do when another start hands over: bring the window forward, or open the page. Replaces any
// earlier one; an empty one drops requests. Safe from any thread.
void on_hand_over(std::function<void()> action);

// The running app's /api/status answer on 127.0.0.1:`port` when what answers there is Ferrowin (a JSON
// object with its `version` and `access`), else absent. Waits at most `patience`. Never throws.
std::optional<std::string> ferrowin_version_at(int port,
                                               std::chrono::milliseconds patience = std::chrono::seconds(2));

// A second start: waits for the app holding `folder` to serve (live.json naming `holder`; 0 reads the
// holder from the lock file), asks it to come forward when `bring_forward`, and says where it is on
// `out`. Returns the exit status (0), or absent when the holder ended first and the folder may be
// claimed again.
std::optional<int> hand_over(const std::filesystem::path& folder, pid_t holder, bool bring_forward,
                             std::ostream& out,
                             std::chrono::milliseconds patience = std::chrono::seconds(60));

// Whether 127.0.0.1:`port` can be listened on now; when not, the line that says so, naming --port and
// whether what holds the port is Ferrowin. Never throws.
std::optional<std::string> port_taken(int port);

}  // namespace ferrowin::app
