#pragma once

// The one place through which accounts are connected, listed, used and disconnected, so the web layer
// never handles a token and there is one answer to "is this account usable right now". Every call takes
// the loaded settings, which carry the client credentials in effect and where Google is.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_index.hpp"
#include "accounts/google_auth.hpp"
#include "core/config.hpp"
#include "platform/secret_store.hpp"
#include "util/clock.hpp"

namespace ferrowin::accounts {

// Scope tests against Google's full identifiers.
bool MAIL_SCOPE(const Account& account);          // contains gmail.readonly: read as a mailbox
bool CALENDAR_SCOPE(const Account& account);      // contains calendar.events: can take events
bool TASKS_SCOPE(const Account& account);         // ends with auth/tasks: can take Google Tasks
bool CALENDARLIST_SCOPE(const Account& account);  // contains calendarlist: can list its calendars

// Whether a calendar_target setting names this computer's calendar ("mac", "", "auto", "apple").
bool is_local_target(std::string_view target);

// Whether this build can sign in to Telegram (it carries no Telegram client library).
bool telegram_client_available();

class Connect {
 public:
  explicit Connect(std::shared_ptr<platform::SecretStore> store, util::Clock clock = util::now_utc);

  // The account index at the settings' accounts_path.
  Accounts store(const core::Config& cfg) const;
  // Google as the settings' environment places it.
  GoogleAuth google(const core::Config& cfg) const;

  // One object per account for the sidebar, in index order: provider, ident, label, mail, calendar,
  // tasks, calendars, added_at, needs_reconnect. Never a secret. Never throws.
  nlohmann::ordered_json listing(const core::Config& cfg) const;
  // Whether both halves of the Google client are set.
  static bool google_ready(const core::Config& cfg);

  // The authorization address for the configured client, asking for mail and, unless `calendar` is
  // false, calendar events, tasks and the calendar list. Throws AuthError when no client id is set.
  std::string google_url(const core::Config& cfg, int port, bool calendar = true) const;
  // Finishes a sign-in and links the account. Throws AuthError, ExpiredGrant, SecretNotKept or
  // util::FileError; nothing is linked then, and a grant that could not be kept is revoked at Google.
  Account google_finish(const core::Config& cfg, std::string_view code, std::string_view state) const;
  // A fresh access token for one linked Google account. Throws AuthError (not connected, its
  // credential gone, Google refusing or unreachable) or ExpiredGrant.
  std::string google_token(const core::Config& cfg, std::string_view ident) const;

  // The Google accounts that can be read as mailboxes. Never throws.
  std::vector<Account> mailboxes(const core::Config& cfg) const;
  // The access token to write events with, absent for this computer's calendar. Throws as google_token.
  std::optional<std::string> calendar_token(const core::Config& cfg) const;
  // The access token of exactly this account, for an event it holds: absent when it is not connected with
  // calendar access, never another account's. Throws as google_token.
  std::optional<std::string> calendar_token_of(const core::Config& cfg, std::string_view ident) const;
  // {options: [{value, label, detail[, stale]}], current}. Never throws.
  nlohmann::ordered_json calendar_choices(const core::Config& cfg) const;
  // The Google account that files tasks: the calendar target's when it can take tasks, else the first
  // that can; absent when none can. Never throws.
  std::optional<Account> tasks_account(const core::Config& cfg) const;
  // Its access token, absent when there is no such account. Throws as google_token.
  std::optional<std::string> tasks_token(const core::Config& cfg) const;

  // Disconnects: ends a Google grant at Google where possible (a refusal does not stop it), then
  // unlinks. False when no such account. Throws util::FileError when the index cannot be written.
  bool forget(const core::Config& cfg, std::string_view provider, std::string_view ident) const;

 private:
  std::vector<Account> calendar_accounts(const core::Config& cfg) const;

  std::shared_ptr<platform::SecretStore> store_;
  util::Clock clock_;
};

}  // namespace ferrowin::accounts
