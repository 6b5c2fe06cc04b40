#pragma once

// The account index: which remote accounts are linked (accounts.json, nothing secret) together with
// their credentials in the secret store. An account is in the index only while its credential was
// kept: linking stores the secret first and writes the index only when the store took it.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts_file.hpp"
#include "platform/secret_store.hpp"
#include "util/clock.hpp"

namespace ferrowin::accounts {

// A credential could not be put in the secret store, so nothing was linked or saved. The message says
// so in words for the user, with how to start a store; `reason` is what the store itself said.
class SecretNotKept : public std::runtime_error {
 public:
  SecretNotKept(const std::string& message, std::string store_reason)
      : std::runtime_error(message), reason(std::move(store_reason)) {}
  std::string reason;
};

class Accounts {
 public:
  // The index at `path`, with credentials in `store`; `clock` stamps links.
  Accounts(std::filesystem::path path, platform::SecretStore& store, util::Clock clock = util::now_utc);

  // Every operation reads the file afresh. A missing or broken file reads as no accounts; none throws.
  std::vector<Account> all() const;
  std::vector<Account> of(std::string_view provider) const;
  // The accounts of `provider` with a scope containing `needle`.
  std::vector<Account> with_scope(std::string_view provider, std::string_view needle) const;
  std::optional<Account> find(std::string_view provider, std::string_view ident) const;

  // Links an account: keeps `secret` under its secret key, then replaces any entry of the same
  // provider and identity by a new one at the end of the index (stamped now, reconnect mark cleared).
  // Throws SecretNotKept when the store did not take the secret (the index is then untouched), and
  // util::FileError when the index cannot be written (the secret is then taken back out).
  Account remember(std::string_view provider, std::string_view ident, std::string_view secret,
                   const std::vector<std::string>& scopes = {});

  // The account's credential, absent when there is none or the store cannot be asked. Never throws.
  std::optional<std::string> secret(const Account& account) const;

  // Records whether the account's grant has ended; true when that changed something. The file is
  // written only then. Throws util::FileError when it cannot be written.
  bool mark(std::string_view provider, std::string_view ident, bool needs_reconnect);

  // Unlinks an account: forgets its credential (a store that fails does not stop it) and writes the
  // index without it. False when no such account. Throws util::FileError when the index cannot be written.
  bool forget(std::string_view provider, std::string_view ident);

 private:
  std::filesystem::path path_;
  platform::SecretStore& store_;
  util::Clock clock_;
};

}  // namespace ferrowin::accounts
