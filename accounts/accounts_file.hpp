#pragma once

// Reading the index of linked accounts (accounts.json) for the parts that only need to know what is
// connected. It holds nothing secret.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::accounts {

// One linked account as the index lists it.
struct LinkedAccount {
  std::string provider;  // "google" or "telegram"
  std::string ident;     // the address or phone number
  std::vector<std::string> scopes;
  std::string added_at;
  bool needs_reconnect = false;

  friend bool operator==(const LinkedAccount&, const LinkedAccount&) = default;
};

// The accounts in the index file at `path`, in file order. Never fails: a missing, unreadable or
// malformed file, or one that is not a JSON array, gives none; an entry without `provider` or `ident`,
// or with a member of the wrong kind, is passed over.
std::vector<LinkedAccount> read_accounts_file(const std::filesystem::path& path);

// The identities of one provider's accounts, in file order.
std::vector<std::string> idents_of(const std::vector<LinkedAccount>& accounts, std::string_view provider);

}  // namespace ferrowin::accounts
