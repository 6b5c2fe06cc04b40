#include "accounts/account_index.hpp"

#include <algorithm>
#include <mutex>

#include "platform/wording.hpp"
#include "util/files.hpp"

namespace ferrowin::accounts {

namespace {

// Every read-change-write of an index in this process goes one at a time, so a mark and a link made
// at the same moment do not lose one another. Other processes only ever see whole files.
std::mutex& index_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool same(const Account& a, std::string_view provider, std::string_view ident) {
  return a.provider == provider && a.ident == ident;
}

}  // namespace

Accounts::Accounts(std::filesystem::path path, platform::SecretStore& store, util::Clock clock)
    : path_(std::move(path)), store_(store), clock_(std::move(clock)) {}

std::vector<Account> Accounts::all() const {
  return read_accounts_file(path_);
}

std::vector<Account> Accounts::of(std::string_view provider) const {
  std::vector<Account> out;
  for (auto& a : all()) {
    if (a.provider == provider) out.push_back(std::move(a));
  }
  return out;
}

std::vector<Account> Accounts::with_scope(std::string_view provider, std::string_view needle) const {
  std::vector<Account> out;
  for (auto& a : of(provider)) {
    if (std::any_of(a.scopes.begin(), a.scopes.end(),
                    [&](const std::string& s) { return s.find(needle) != std::string::npos; }))
      out.push_back(std::move(a));
  }
  return out;
}

std::optional<Account> Accounts::find(std::string_view provider, std::string_view ident) const {
  for (auto& a : all()) {
    if (same(a, provider, ident)) return std::move(a);
  }
  return std::nullopt;
}

Account Accounts::remember(std::string_view provider, std::string_view ident, std::string_view secret,
                           const std::vector<std::string>& scopes) {
  Account account{std::string(provider), std::string(ident), scopes, clock_().iso(), false};
  const bool was_linked = find(provider, ident).has_value();
  // The secret goes first: an index entry whose credential was never kept would be a link in name only.
  try {
    store_.write(account.secret_key(), secret);
  } catch (const platform::SecretStoreError& error) {
    const bool no_tool = error.cause == platform::SecretStoreError::Cause::no_tool;
    throw SecretNotKept(std::string(no_tool ? platform::wording::NO_SECRET_TOOL_LINKED
                                            : platform::wording::NO_SECRET_STORE_LINKED),
                        error.what());
  }
  std::lock_guard lock(index_mutex());
  std::vector<Account> accounts = all();
  std::erase_if(accounts, [&](const Account& a) { return same(a, provider, ident); });
  accounts.push_back(account);
  try {
    write_accounts_file(path_, accounts);
  } catch (const util::FileError&) {
    // A new link leaves nothing behind; a relink keeps the new credential, which its entry still names.
    if (!was_linked) {
      try {
        store_.erase(account.secret_key());
      } catch (const platform::SecretStoreError&) {
        // The index is what makes an account linked; a credential left behind is never read.
      }
    }
    throw;
  }
  return account;
}

std::optional<std::string> Accounts::secret(const Account& account) const {
  try {
    return store_.read(account.secret_key());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Accounts::mark(std::string_view provider, std::string_view ident, bool needs_reconnect) {
  std::lock_guard lock(index_mutex());
  std::vector<Account> accounts = all();
  bool changed = false;
  for (Account& a : accounts) {
    if (same(a, provider, ident) && a.needs_reconnect != needs_reconnect) {
      a.needs_reconnect = needs_reconnect;
      changed = true;
    }
  }
  if (changed) write_accounts_file(path_, accounts);
  return changed;
}

bool Accounts::forget(std::string_view provider, std::string_view ident) {
  std::lock_guard lock(index_mutex());
  std::vector<Account> accounts = all();
  const auto gone = std::erase_if(accounts, [&](const Account& a) { return same(a, provider, ident); });
  if (gone == 0) return false;
  try {
    store_.erase(std::string(provider) + ":" + std::string(ident));
  } catch (const std::exception&) {
    // A credential already gone, or a store that cannot be asked, must not keep the account linked.
  }
  write_accounts_file(path_, accounts);
  return true;
}

}  // namespace ferrowin::accounts
