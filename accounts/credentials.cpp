/*
 * Answers each client setting by a two-step lookup: the value entered in the secret store, then
 * the built-in default. What the store said, absence included, is kept in a map behind a mutex,
 * and remember empties that map after changing the store so that the next question reads afresh.
 * remember applies its values in order and undoes the earlier ones when the store refuses a later
 * one.
 */
#include "accounts/credentials.hpp"

#include <algorithm>

#include "accounts/account_index.hpp"
#include "platform/wording.hpp"
#include "util/text.hpp"

namespace ferrowin::accounts {

namespace {

// The prefix keeps these names apart from account credentials, which are filed under provider,
// colon and identity.
std::string store_key(std::string_view key) {
  return "client:" + std::string(key);
}

}  // namespace

Credentials::Credentials(std::shared_ptr<platform::SecretStore> store, core::ConnectDefaults built)
    : store_(store ? std::move(store)
                   : std::shared_ptr<platform::SecretStore>(platform::null_secret_store())),
      built_(std::move(built)) {}

std::optional<std::string> Credentials::entered(std::string_view key) const {
  // The lock stays held during the store read, so two threads asking for one key cause a single
  // read.
  std::lock_guard lock(mutex_);
  if (const auto known = read_.find(key); known != read_.end()) return known->second;
  std::optional<std::string> value;
  try {
    value = store_->read(store_key(key));
  } catch (const std::exception&) {
    // A store that cannot be asked has nothing entered; it is asked again after the next store.
  }
  read_.emplace(std::string(key), value);
  return value;
}

std::pair<std::optional<std::string>, std::optional<std::string>> Credentials::google_client() const {
  auto id = entered("google_id");
  auto secret = entered("google_secret");
  return {id ? id : built_.google_client_id, secret ? secret : built_.google_client_secret};
}

std::optional<std::int64_t> Credentials::telegram_api_id() const {
  // Once something is entered, the built-in number is out of play: an entered "abc" or "0" gives
  // absent, not the default.
  if (const auto typed = entered("telegram_id")) {
    const auto number = util::parse_whole_number(*typed);
    return number && *number != 0 ? number : std::nullopt;
  }
  return built_.telegram_api_id && *built_.telegram_api_id != 0 ? built_.telegram_api_id : std::nullopt;
}

std::optional<std::string> Credentials::telegram_api_hash() const {
  auto hash = entered("telegram_hash");
  return hash ? hash : built_.telegram_api_hash;
}

core::ConnectDefaults Credentials::defaults() const {
  auto [id, secret] = google_client();
  return core::ConnectDefaults{std::move(id), std::move(secret), telegram_api_id(), telegram_api_hash()};
}

void Credentials::remember(const std::vector<std::pair<std::string, std::string>>& values) {
  struct Stored {
    std::string account;
    std::optional<std::string> before;
  };
  // Undo walks this list backwards, which matters when a key comes twice: starting from X, setting
  // A and then B records X and A, and undoing restores A, then X.
  std::vector<Stored> stored;
  try {
    for (const auto& [key, value] : values) {
      if (std::find(CLIENT_KEYS.begin(), CLIENT_KEYS.end(), key) == CLIENT_KEYS.end()) continue;
      const std::string account = store_key(key);
      Stored step{account, store_->read(account)};
      const std::string trimmed(util::trim(value));
      if (trimmed.empty()) {
        store_->erase(account);
      } else {
        store_->write(account, trimmed);
      }
      // Recorded after the store accepted the change, so the undo list holds completed steps only.
      stored.push_back(std::move(step));
    }
  } catch (const platform::SecretStoreError& error) {
    // A client id kept without its secret would pair with the wrong one: what this call changed goes back.
    for (auto step = stored.rbegin(); step != stored.rend(); ++step) {
      try {
        if (step->before) {
          store_->write(step->account, *step->before);
        } else {
          store_->erase(step->account);
        }
      } catch (const std::exception&) {
        // The store stopped answering part way; nothing more can be done from here.
      }
    }
    std::lock_guard lock(mutex_);
    read_.clear();
    const bool no_tool = error.cause == platform::SecretStoreError::Cause::no_tool;
    throw SecretNotKept(std::string(no_tool ? platform::wording::NO_SECRET_TOOL_SAVED
                                            : platform::wording::NO_SECRET_STORE_SAVED),
                        error.what());
  }
  // Cleared after the writes; clearing only before them would let entered cache an old value again
  // in between.
  std::lock_guard lock(mutex_);
  read_.clear();
}

}  // namespace ferrowin::accounts
