#pragma once

// A secret store kept in memory for the account tests, which can be switched to not answering the way
// a desktop without a running Secret Service does. The real store is tested against GNOME Keyring in
// tests/platform and through the program in tests/integration.

#include <map>
#include <mutex>
#include <string>

#include "platform/secret_store.hpp"

namespace ferrowin::accounts {

class MemoryStore final : public platform::SecretStore {
 public:
  bool available() const override { return true; }
  bool answers() const override { return answering; }
  std::optional<std::string> read(std::string_view account) const override {
    std::lock_guard lock(mutex);
    ++reads;
    if (!answering) throw platform::SecretStoreError("the secret store could not be reached");
    const auto found = secrets.find(std::string(account));
    if (found == secrets.end()) return std::nullopt;
    return found->second;
  }
  void write(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex);
    if (!answering || refuse_writes_to == account)
      throw platform::SecretStoreError("the secret store could not keep the secret: refused");
    secrets[std::string(account)] = std::string(secret);
  }
  void erase(std::string_view account) override {
    std::lock_guard lock(mutex);
    if (!answering) throw platform::SecretStoreError("the secret store could not be reached");
    secrets.erase(std::string(account));
  }

  mutable std::mutex mutex;
  std::map<std::string, std::string> secrets;
  bool answering = true;
  std::string refuse_writes_to;  // one account name whose writes fail, for half-done stores
  mutable int reads = 0;
};

}  // namespace ferrowin::accounts
