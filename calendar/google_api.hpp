#pragma once

// How the calendar and task writers reach Google: one account's access token together with where
// Google is, and the one call they all make through the sign-in's authenticated call.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/google_auth.hpp"

namespace ferrowin::calendar {

inline constexpr std::string_view UNREADABLE_ANSWER = "Google sent an answer that could not be read.";

// One Google account, ready to call: Google's endpoints and a fresh access token for the account.
struct GoogleAccess {
  accounts::GoogleAuth google{};
  std::string token;
};

// One call to an API path (e.g. "/tasks/v1/users/@me/lists") with `body` sent as JSON when given and
// `params` added to the address. Returns Google's answer, always a JSON object (an empty answer as an
// empty one). Throws accounts::AuthError with Google's message and HTTP status when Google refuses,
// without a status when it cannot be reached or its answer is not a JSON object.
nlohmann::json google_call(const GoogleAccess& access, std::string_view method, std::string_view path,
                           const std::optional<nlohmann::json>& body = std::nullopt,
                           const std::optional<accounts::Params>& params = std::nullopt);

}  // namespace ferrowin::calendar
