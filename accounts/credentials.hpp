#pragma once

// Which OAuth client and Telegram application the program connects through. Each value is the one
// entered in the app (kept in the secret store under "client:<key>") when there is one, else the one
// fixed at build time; the settings file's [connect] table wins over both when Config is loaded.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "platform/secret_store.hpp"

namespace ferrowin::accounts {

// The keys a value can be entered under in the app.
inline constexpr std::array<std::string_view, 4> CLIENT_KEYS{"google_id", "google_secret", "telegram_id",
                                                             "telegram_hash"};

class Credentials {
 public:
  // Entered values from `store`, build settings from `built`.
  explicit Credentials(std::shared_ptr<platform::SecretStore> store,
                       core::ConnectDefaults built = core::build_connect_defaults());

  // (client id, client secret), each absent when neither entered nor built in. Never throws.
  std::pair<std::optional<std::string>, std::optional<std::string>> google_client() const;
  // A whole number, absent when missing, zero or not a number. Never throws.
  std::optional<std::int64_t> telegram_api_id() const;
  std::optional<std::string> telegram_api_hash() const;
  // All four, as the settings loader takes them. Never throws.
  core::ConnectDefaults defaults() const;

  // Stores entered values: for each of CLIENT_KEYS among `values` (others are ignored), a value that is
  // not blank after trimming is kept, a blank one removes the entry. Throws SecretNotKept when the store
  // did not take one; the values stored before it in this call are then put back as they were.
  void remember(const std::vector<std::pair<std::string, std::string>>& values);

 private:
  // The entered value of one key, asked of the store once and remembered until the next remember().
  std::optional<std::string> entered(std::string_view key) const;

  std::shared_ptr<platform::SecretStore> store_;
  core::ConnectDefaults built_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::optional<std::string>, std::less<>> read_;
};

}  // namespace ferrowin::accounts
