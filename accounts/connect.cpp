/*
 * Joins the account index, the secret store and Google sign-in into the operations the rest of the
 * program calls. Each call builds a short-lived Accounts and, where Google is needed, a GoogleAuth
 * from the given settings, so a changed setting or index file takes effect on the next call. What
 * an account can do is worked out from its granted scopes. The token methods end in google_token,
 * which looks up the account, reads its refresh token and trades it for an access token.
 */
#include "accounts/connect.hpp"

#include <algorithm>

#include "platform/wording.hpp"
#include "util/text.hpp"

namespace ferrowin::accounts {

namespace {

using Json = nlohmann::ordered_json;

bool any_scope(const Account& account, bool (*test)(std::string_view)) {
  return std::any_of(account.scopes.begin(), account.scopes.end(),
                     [&](const std::string& s) { return test(s); });
}

std::string target_of(const core::Config& cfg) {
  return std::string(util::trim(cfg.calendar_target));
}

// Only the first entry of each calendar, tasks and calendar-list array is requested, so the order
// inside those arrays matters.
std::vector<std::string> google_scopes(bool calendar) {
  std::vector<std::string> scopes(MAIL_SCOPES.begin(), MAIL_SCOPES.end());
  if (calendar) {
    for (const std::string_view scope : {CALENDAR_SCOPES[0], TASKS_SCOPES[0], CALENDARLIST_SCOPES[0]})
      scopes.emplace_back(scope);
  }
  return scopes;
}

}  // namespace

bool MAIL_SCOPE(const Account& account) {
  return any_scope(account,
                   [](std::string_view s) { return s.find("gmail.readonly") != std::string_view::npos; });
}
bool CALENDAR_SCOPE(const Account& account) {
  return any_scope(account,
                   [](std::string_view s) { return s.find("calendar.events") != std::string_view::npos; });
}
// The end of the identifier is compared, so a longer one such as auth/tasks.readonly does not
// count as able to take tasks.
bool TASKS_SCOPE(const Account& account) {
  return any_scope(account, [](std::string_view s) { return s.ends_with("auth/tasks"); });
}
bool CALENDARLIST_SCOPE(const Account& account) {
  return any_scope(account,
                   [](std::string_view s) { return s.find("calendarlist") != std::string_view::npos; });
}

// The comparison is exact after trimming: " mac " is local, while "Mac" is taken for an account's
// identity.
bool is_local_target(std::string_view target) {
  const std::string_view t = util::trim(target);
  return t.empty() || t == "mac" || t == "auto" || t == "apple";
}

bool telegram_client_available() {
  return false;
}

// A null store is replaced by the null secret store, so the other methods can dereference store_
// without a check.
Connect::Connect(std::shared_ptr<platform::SecretStore> store, util::Clock clock)
    : store_(store ? std::move(store)
                   : std::shared_ptr<platform::SecretStore>(platform::null_secret_store())),
      clock_(std::move(clock)) {}

// The result holds a reference to the store owned here, so it must not outlive that store.
Accounts Connect::store(const core::Config& cfg) const {
  return Accounts(cfg.accounts_path, *store_, clock_);
}

GoogleAuth Connect::google(const core::Config& cfg) const {
  return GoogleAuth(cfg.env.google_base, clock_);
}

Json Connect::listing(const core::Config& cfg) const {
  Json out = Json::array();
  for (const Account& a : store(cfg).all()) {
    Json row;
    row["provider"] = a.provider;
    row["ident"] = a.ident;
    row["label"] = a.label();
    row["mail"] = MAIL_SCOPE(a);
    row["calendar"] = CALENDAR_SCOPE(a);
    row["tasks"] = TASKS_SCOPE(a);
    row["calendars"] = CALENDARLIST_SCOPE(a);
    row["added_at"] = a.added_at;
    row["needs_reconnect"] = a.needs_reconnect;
    out.push_back(std::move(row));
  }
  return out;
}

bool Connect::google_ready(const core::Config& cfg) {
  return !cfg.google_client_id.value_or("").empty() && !cfg.google_client_secret.value_or("").empty();
}

std::string Connect::google_url(const core::Config& cfg, int port, bool calendar) const {
  return google(cfg).begin(cfg.google_client_id.value_or(""), google_scopes(calendar), port);
}

Account Connect::google_finish(const core::Config& cfg, std::string_view code, std::string_view state) const {
  const GoogleAuth auth = google(cfg);
  const SignedIn done =
      auth.finish(cfg.google_client_id.value_or(""), cfg.google_client_secret.value_or(""), code, state);
  // The sign-in has to be complete before this block, as its refresh token is what the handler
  // revokes.
  try {
    return store(cfg).remember(GOOGLE, done.email, done.refresh_token, done.scopes);
  } catch (const std::exception&) {
    // A grant this program cannot keep would live on at Google with nothing here to end it.
    auth.revoke(done.refresh_token);
    throw;
  }
}

// Two cases are told apart for the user: no index entry, and an entry whose credential is missing
// or cannot be read.
std::string Connect::google_token(const core::Config& cfg, std::string_view ident) const {
  Accounts accounts = store(cfg);
  const auto account = accounts.find(GOOGLE, ident);
  if (!account) throw AuthError(std::string(ident) + " is not connected.");
  const auto refresh = accounts.secret(*account);
  if (!refresh) throw AuthError("The saved grant for " + std::string(ident) + " is gone. Connect it again.");
  return google(cfg).access_token(cfg.google_client_id.value_or(""), cfg.google_client_secret.value_or(""),
                                  *refresh);
}

std::vector<Account> Connect::mailboxes(const core::Config& cfg) const {
  std::vector<Account> out = store(cfg).of(GOOGLE);
  std::erase_if(out, [](const Account& a) { return !MAIL_SCOPE(a); });
  return out;
}

std::vector<Account> Connect::calendar_accounts(const core::Config& cfg) const {
  std::vector<Account> out = store(cfg).of(GOOGLE);
  std::erase_if(out, [](const Account& a) { return !CALENDAR_SCOPE(a); });
  return out;
}

std::optional<std::string> Connect::calendar_token(const core::Config& cfg) const {
  const std::string target = target_of(cfg);
  if (is_local_target(target)) return std::nullopt;
  std::vector<Account> accounts = calendar_accounts(cfg);
  if (accounts.empty()) return std::nullopt;
  // A target naming no calendar account, such as "google" or an identity since disconnected, falls
  // to the first in index order. With accounts A and B, target B gives B's token and target
  // "google" gives A's.
  const auto named =
      std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.ident == target; });
  return google_token(cfg, named != accounts.end() ? named->ident : accounts.front().ident);
}

// The calendar_target setting is not consulted and there is no fallback to the first account,
// unlike in calendar_token.
std::optional<std::string> Connect::calendar_token_of(const core::Config& cfg, std::string_view ident) const {
  const std::vector<Account> accounts = calendar_accounts(cfg);
  const bool connected =
      std::any_of(accounts.begin(), accounts.end(), [&](const Account& a) { return a.ident == ident; });
  if (!connected) return std::nullopt;
  return google_token(cfg, ident);
}

Json Connect::calendar_choices(const core::Config& cfg) const {
  Json options = Json::array();
  options.push_back({{"value", "mac"},
                     {"label", std::string(platform::wording::LOCAL_CALENDAR_LABEL)},
                     {"detail", std::string(platform::wording::LOCAL_CALENDAR_DETAIL)}});
  const std::vector<Account> accounts = calendar_accounts(cfg);
  for (const Account& a : accounts)
    options.push_back(
        {{"value", a.ident}, {"label", a.ident}, {"detail", "Google"}, {"stale", a.needs_reconnect}});
  const std::string target = target_of(cfg);
  std::string current = "mac";
  // This makes the same choice as calendar_token, so the selection shown is the calendar that
  // events go to: with no calendar account left, even a target naming one shows "mac".
  if (!is_local_target(target) && !accounts.empty()) {
    const bool listed =
        std::any_of(accounts.begin(), accounts.end(), [&](const Account& a) { return a.ident == target; });
    // The && binds before the ?:, so target is used when it is both listed and not "google";
    // otherwise the first account is.
    current = target != "google" && listed ? target : accounts.front().ident;
  }
  Json out;
  out["options"] = std::move(options);
  out["current"] = current;
  return out;
}

// is_local_target is not asked: with the target "mac" no account matches, and the first one with
// tasks scope is still returned.
std::optional<Account> Connect::tasks_account(const core::Config& cfg) const {
  std::vector<Account> accounts = store(cfg).of(GOOGLE);
  std::erase_if(accounts, [](const Account& a) { return !TASKS_SCOPE(a); });
  if (accounts.empty()) return std::nullopt;
  const std::string target = target_of(cfg);
  const auto named =
      std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.ident == target; });
  return named != accounts.end() ? *named : accounts.front();
}

std::optional<std::string> Connect::tasks_token(const core::Config& cfg) const {
  const auto account = tasks_account(cfg);
  if (!account) return std::nullopt;
  return google_token(cfg, account->ident);
}

bool Connect::forget(const core::Config& cfg, std::string_view provider, std::string_view ident) const {
  Accounts accounts = store(cfg);
  const auto account = accounts.find(provider, ident);
  if (!account) return false;
  if (account->provider == GOOGLE) {
    // Revocation has to come before accounts.forget, which erases the credential that the request
    // sends.
    if (const auto refresh = accounts.secret(*account)) google(cfg).revoke(*refresh);  // false: unlink anyway
  }
  // A Telegram session would be logged out here; this build has no Telegram client to do it with.
  return accounts.forget(provider, ident);
}

}  // namespace ferrowin::accounts
