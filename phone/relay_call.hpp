#pragma once

// One exchange with the relay mailbox, and the digest that tells whether a snapshot changed since the
// last one uploaded.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "phone/relay.hpp"

namespace ferrowin::phone::relay {

// How long one exchange with the mailbox may take.
inline constexpr std::chrono::milliseconds REQUEST_LIMIT{std::chrono::seconds(30)};
inline constexpr std::string_view ENDPOINT = "/api/relay";
inline constexpr std::string_view PHONE_PAGE = "/app/";

// POSTs {op, box, ...fields} as application/json to `site` + "/api/relay" through the one HTTP client
// and answers the parsed JSON object (an empty answer as an empty object). Throws RelayError in words
// when the site cannot be reached or does not answer in time, answers an HTTP error status (with the
// mailbox's own `error` text when it gave one), or answers something other than a JSON object.
nlohmann::json call(std::string_view site, std::string_view op, std::string_view box,
                    const nlohmann::json& fields = nlohmann::json::object(),
                    std::chrono::milliseconds limit = REQUEST_LIMIT);

// SHA-256 (hex) of the snapshot's JSON text with its keys sorted, leaving out `taken_at`, so two
// snapshots of the same queue taken at different moments have the same digest. Never throws.
std::string snapshot_digest(nlohmann::json snapshot);

}  // namespace ferrowin::phone::relay
