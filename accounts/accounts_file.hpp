#pragma once

// The index of linked accounts (accounts.json) as a file: reading it for the parts that only need to
// know what is connected, and writing it whole. It holds nothing secret.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::accounts {

// Providers.
inline constexpr std::string_view GOOGLE = "google";
inline constexpr std::string_view TELEGRAM = "telegram";

// One linked account as the index lists it.
struct Account {
  std::string provider;             // "google" or "telegram"
  std::string ident;                // the e-mail address, or the phone number as typed (trimmed)
  std::vector<std::string> scopes;  // granted scope identifiers; empty for Telegram
  std::string added_at;             // ISO 8601 in UTC; empty when not recorded
  bool needs_reconnect = false;

  // The secret store's name for its credential: provider, a colon and the identity.
  std::string secret_key() const { return provider + ":" + ident; }
  const std::string& label() const { return ident; }

  friend bool operator==(const Account&, const Account&) = default;
};

// The accounts in the index file at `path`, in file order. Never fails: a missing, unreadable or
// malformed file, or one that is not a JSON array, gives none; an entry without `provider` or `ident`,
// or with a member of the wrong kind, is passed over.
std::vector<Account> read_accounts_file(const std::filesystem::path& path);

// The identities of one provider's accounts, in file order.
std::vector<std::string> idents_of(const std::vector<Account>& accounts, std::string_view provider);

// The index as its file holds it: a JSON array of objects with provider, ident, scopes, added_at and
// needs_reconnect, in that order, indented by two spaces. Never fails.
std::string accounts_text(const std::vector<Account>& accounts);

// Replaces the file at `path` whole with `accounts` (owner-only, atomic rename; the folder is created
// when missing). Throws util::FileError, leaving the old file as it was.
void write_accounts_file(const std::filesystem::path& path, const std::vector<Account>& accounts);

}  // namespace ferrowin::accounts
