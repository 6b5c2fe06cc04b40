#pragma once

// Google sign-in by redirect alone (OAuth 2.0 for installed applications with PKCE, S256), and the one
// authenticated call every Google API user in the program goes through. Only the refresh token is ever
// kept (by the caller, in the secret store); access tokens are fetched when needed and dropped.

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.hpp"

namespace ferrowin::accounts {

// The limit of every exchange with Google made here.
inline constexpr std::chrono::seconds TIMEOUT{20};

// How long a started sign-in waits for its callback before the next one to begin drops it.
inline constexpr std::int64_t PENDING_SECONDS = 900;

// Scope groups, as Google's full identifiers. Constants, so any static initialiser may use them.
inline constexpr std::array<std::string_view, 1> MAIL_SCOPES{
    "https://www.googleapis.com/auth/gmail.readonly"};
inline constexpr std::array<std::string_view, 1> CALENDAR_SCOPES{
    "https://www.googleapis.com/auth/calendar.events"};
inline constexpr std::array<std::string_view, 1> TASKS_SCOPES{"https://www.googleapis.com/auth/tasks"};
inline constexpr std::array<std::string_view, 1> CALENDARLIST_SCOPES{
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly"};
inline constexpr std::array<std::string_view, 2> IDENTITY_SCOPES{"openid", "email"};

// A refused or failed Google call. The message is for the user; `status` is the HTTP status when there
// was an HTTP answer to an API call (absent otherwise, and always for the token and revocation posts);
// `too_large` says an answer came but was larger than the HTTP client takes, which it will be again;
// `unreachable` says no answer came at all (the message then ends in the transport's own words).
class AuthError : public std::runtime_error {
 public:
  explicit AuthError(const std::string& message, std::optional<int> http_status = std::nullopt)
      : std::runtime_error(message), status(http_status) {}
  std::optional<int> status;
  bool too_large = false;
  bool unreachable = false;
};

// The refresh token no longer works (revoked, expired or superseded): the account must be connected again.
class ExpiredGrant : public AuthError {
 public:
  using AuthError::AuthError;
};

// A finished sign-in.
struct SignedIn {
  std::string email;
  std::string refresh_token;
  std::vector<std::string> scopes;
};

// Parameters of an API call, form-encoded after the address in the order given.
using Params = std::vector<std::pair<std::string, std::string>>;

// The address of a Google endpoint given by its path ("/token", "/gmail/v1/users/me/messages", ...):
// `base` followed by the path when a base is given (tests and demos), else Google's own host for that
// path. Never fails.
std::string google_endpoint(const std::optional<std::string>& base, std::string_view path);

// "http://127.0.0.1:<port>/oauth/callback".
std::string redirect_uri(int port);

// Google as this program talks to it: where its endpoints are and where "now" comes from. Cheap to make;
// the table of sign-ins under way is shared by every instance in the process.
class GoogleAuth {
 public:
  explicit GoogleAuth(std::optional<std::string> base = std::nullopt, util::Clock clock = util::now_utc);

  // google_endpoint with this instance's base.
  std::string endpoint(std::string_view path) const;

  // Starts a sign-in asking for `scopes` (the identity scopes are put in front) and returns the
  // authorization address to open; it does not open it. Throws AuthError when `client_id` is empty.
  std::string begin(std::string_view client_id, const std::vector<std::string>& scopes, int port) const;

  // Finishes the sign-in started under `state` by exchanging `code`. Each state can be finished once,
  // whatever the outcome. Throws AuthError (an unknown or used state, no lasting grant, no address,
  // Google refusing or unreachable) or ExpiredGrant (Google says invalid_grant).
  SignedIn finish(std::string_view client_id, std::string_view client_secret, std::string_view code,
                  std::string_view state) const;

  // The account's e-mail address for an access token. Throws AuthError.
  std::string identity(std::string_view access_token) const;

  // A fresh access token for a refresh token. Throws ExpiredGrant when the grant no longer works, else
  // AuthError.
  std::string access_token(std::string_view client_id, std::string_view client_secret,
                           std::string_view refresh) const;

  // Tells Google the grant is over; true when Google accepted. Never throws.
  bool revoke(std::string_view refresh) const;

  // One authenticated API call: `body` sent as JSON when given, `params` added to the address. Returns
  // the answer as JSON (an empty answer as an empty object). Throws AuthError with Google's message and
  // status on an HTTP error, without a status when Google cannot be reached; never ExpiredGrant.
  nlohmann::json call(std::string_view method, const std::string& url, std::string_view token,
                      const std::optional<nlohmann::json>& body = std::nullopt,
                      const std::optional<Params>& params = std::nullopt) const;

 private:
  nlohmann::json form_post(std::string_view path, const Params& fields) const;

  std::optional<std::string> base_;
  util::Clock clock_;
};

}  // namespace ferrowin::accounts
