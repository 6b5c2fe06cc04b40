#pragma once

// The relay loop: for the life of the server it collects the changes the phone left in the mailbox,
// applies them through the same code as the phone's own sync, and leaves a sealed copy of the queue
// for the phone, only when something changed or the last copy is ten minutes old. It owns the relay
// state (`relay.json`) for the process: the Phone panel's switch changes it only through here.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "phone/relay.hpp"
#include "util/clock.hpp"
#include "web/context.hpp"

namespace ferrowin::app {

inline constexpr std::string_view NO_RELAY_SITE =
    "No relay site is set: set site_url under [run] in config.toml";
inline constexpr std::string_view BAD_RELAY_SITE =
    "The relay site must be an https:// address (http:// only on this computer): set site_url under "
    "[run] in config.toml";

// The loop's timing; tests shorten it and move the clock by hand.
struct RelayLoopOptions {
  std::chrono::milliseconds period{std::chrono::seconds(60)};   // the longest wait for the wake event
  std::chrono::milliseconds coalesce{std::chrono::seconds(4)};  // after a wake, so a burst goes as one
  std::chrono::seconds refresh{600};                            // a copy older than this is put again
  std::chrono::milliseconds request_limit{std::chrono::seconds(30)};
  util::MonotonicClock monotonic{};  // steady_clock when empty: measures the age of the last copy
  util::Clock clock{};               // the real time when empty: `synced`
};

// What one cycle did.
struct RelayCycle {
  bool ran = false;      // false when the relay is off or there is no site
  bool applied = false;  // a change from the phone was applied
  bool uploaded = false;
  std::size_t taken = 0;  // texts the mailbox handed out
  std::optional<std::string> error;
};

class RelayLoop {
 public:
  // Reads `relay.json` from the context's data folder. Starts nothing.
  explicit RelayLoop(std::shared_ptr<web::Context> ctx, RelayLoopOptions options = {});
  // Stops the loop (waiting for a cycle under way).
  ~RelayLoop();
  RelayLoop(const RelayLoop&) = delete;
  RelayLoop& operator=(const RelayLoop&) = delete;

  // Starts the loop's thread and sets the wake event, so the first cycle runs one coalescing delay
  // later. Nothing when it runs.
  void start();
  void stop();
  // Whether a cycle is under way now (its exchanges may take up to the request limit each).
  bool busy() const { return busy_; }

  // The Phone panel's side, each saving `relay.json` and waking the loop. Throws util::FileError or
  // phone::relay::RelayError, keeping the state it had.
  // On: a fresh mailbox when there is none. Off keeps the mailbox.
  void switch_on(bool on);
  // A new mailbox and secret with empty log and retry; the old mailbox's copy is emptied by the next
  // cycle, so the old link opens nothing.
  void reset();
  // At start-up with phone access on: a fresh, enabled mailbox when there is none.
  void ensure_mailbox();

  // For the Phone panel: `anywhere` (the phone page's link, when `phone_on` and the relay is on and a
  // site is set), `synced`, `sync_error`, and `relay`, a note in words when phone access is on but no
  // usable site is set.
  nlohmann::ordered_json status(bool phone_on) const;
  // A copy of the relay state now.
  phone::relay::RelayState state() const;
  // The site the relay speaks to, from the current settings; empty when none is usable.
  std::string site() const;

  // One cycle as the loop runs it: take, apply, save, ack, and the copy when due; `woke` when the
  // wake event started it. Records `synced` or the error. Never throws.
  RelayCycle cycle(bool woke);

 private:
  void run();
  void collect(const phone::relay::RelayState& read, const std::string& site, RelayCycle& result,
               nlohmann::json& log);
  void upload(const phone::relay::RelayState& read, const std::string& site, const nlohmann::json& log,
              bool due, RelayCycle& result);
  void retire_boxes(const std::string& site);
  void change_state(const std::function<void(phone::relay::RelayState&)>& change);
  std::chrono::steady_clock::time_point monotonic_now() const;

  std::shared_ptr<web::Context> ctx_;
  RelayLoopOptions options_;

  mutable std::mutex state_mutex_;  // the relay state, shared with the Phone panel's switch
  phone::relay::RelayState state_;
  std::vector<std::string> retired_;  // old mailboxes whose copy is still to be emptied

  mutable std::mutex status_mutex_;  // what the Phone panel reads of the last cycles
  std::optional<std::string> synced_;
  std::optional<std::string> error_;
  std::optional<std::chrono::steady_clock::time_point> uploaded_at_;
  std::string uploaded_digest_;
  std::string uploaded_box_;

  std::mutex cycle_mutex_;  // one cycle at a time
  std::atomic<bool> busy_{false};

  std::mutex run_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ferrowin::app
