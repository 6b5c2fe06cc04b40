#pragma once

// A stand-in for the desktop's notification service for one test: a private D-Bus session bus
// (dbus-run-session) with ferrowin-fake-notifications on it. Programs reach it through bus_address();
// everything it started is ended when the object goes.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/process.hpp"

namespace ferrowin::testing {

class NotificationService {
 public:
  // Starts the bus and `program` (ferrowin-fake-notifications) on it, with their files under `folder`,
  // and waits until the service owns its name. Throws std::runtime_error when that does not happen
  // within 20 seconds.
  NotificationService(const std::filesystem::path& folder, const std::string& program);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // "unix:path=...": the value of DBUS_SESSION_BUS_ADDRESS.
  const std::string& bus_address() const { return address_; }

  // The next Notify call the service took, as it printed it; absent when none came within `wait`.
  std::optional<nlohmann::json> next_notice(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Clicks the notice with this id, as a person does; true once the service sent the signal.
  bool click(std::uint32_t id);

 private:
  std::string address_;
  std::optional<util::Child> session_;
};

}  // namespace ferrowin::testing
