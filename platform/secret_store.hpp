#pragma once

// Where secrets live: tokens, keys and passwords are never written to a state file. One small
// interface; the Linux layer is the Secret Service reached through `secret-tool`, and the null store
// is used where there is none.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferrowin::platform {

// The secret store refused or could not be reached; the message says why, in words for the user, and
// `cause` says what would mend it.
class SecretStoreError : public std::runtime_error {
 public:
  enum class Cause {
    refused,      // the store answered and said no (locked, a prompt dismissed, anything else)
    not_running,  // no session bus, or no Secret Service on it
    no_tool,      // the program that reaches the store is not installed
  };
  explicit SecretStoreError(const std::string& message, Cause why = Cause::refused)
      : std::runtime_error(message), cause(why) {}
  Cause cause;
};

// The null store's answer.
inline constexpr std::string_view NO_SECRET_STORE = "no secret store";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether this kind of store can keep secrets at all (the null store cannot).
  virtual bool available() const = 0;
  // Whether the store answers right now (a Secret Service is running and reachable). Never throws.
  virtual bool answers() const = 0;
  // The secret kept under `account` with surrounding white space removed, absent when there is none
  // or it is empty. Throws SecretStoreError when the store cannot be asked.
  virtual std::optional<std::string> read(std::string_view account) const = 0;
  // Keeps `secret` under `account`, replacing any earlier one. Throws SecretStoreError.
  virtual void write(std::string_view account, std::string_view secret) = 0;
  // Forgets the secret under `account`; nothing happens when there is none. Throws SecretStoreError.
  virtual void erase(std::string_view account) = 0;
};

// The store that keeps nothing: unavailable, reads nothing, and refuses to write with NO_SECRET_STORE.
std::unique_ptr<SecretStore> null_secret_store();

// The Secret Service through the `secret-tool` program found as `program` (looked up on PATH when it
// has no slash); every secret is filed under the attributes service=Ferrowin, account=<account>, and
// is handed to the program on its standard input, never as an argument. Each run of the program may
// take at most 15 seconds.
std::unique_ptr<SecretStore> secret_service_store(std::string program = "secret-tool");

// The Secret Service when `secret-tool` is installed, else a store that keeps nothing and refuses to
// write with the cause no_tool. Never fails.
std::unique_ptr<SecretStore> make_secret_store();

}  // namespace ferrowin::platform
