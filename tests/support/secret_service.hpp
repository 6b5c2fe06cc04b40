#pragma once

// A real Secret Service for one test: a private D-Bus session bus (dbus-run-session) with GNOME Keyring
// on it, its login keyring created with an empty password in a throwaway home folder. Programs reach it
// through the bus address in env(). Everything it started is ended when the object goes.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace ferrowin::testing {

class SecretService {
 public:
  // Starts the bus and the keyring with their files under `folder`, and waits until a secret can be
  // stored. Throws std::runtime_error when that does not happen within 20 seconds.
  explicit SecretService(const std::filesystem::path& folder);
  ~SecretService();
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  // "unix:path=...": the value of DBUS_SESSION_BUS_ADDRESS for programs that use it.
  const std::string& bus_address() const { return address_; }
  // DBUS_SESSION_BUS_ADDRESS=..., to add to a child's environment.
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

  // What the keyring holds under service Ferrowin and `account`, absent when nothing.
  std::optional<std::string> lookup(const std::string& account) const;
  // Keeps `secret` under service Ferrowin and `account`.
  void store(const std::string& account, const std::string& secret) const;
  // Removes it.
  void clear(const std::string& account) const;

  // The processes it started (the session, its bus and the keyring), while they run.
  std::vector<pid_t> processes() const;

 private:
  util::ProcessResult tool(const std::vector<std::string>& args, const std::string& input = {}) const;

  std::filesystem::path folder_;
  std::string address_;
  std::optional<util::Child> session_;
};

}  // namespace ferrowin::testing
