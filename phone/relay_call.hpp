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

// A copy for the phone ready to seal: the snapshot's text with `sync_log` added (non-ASCII as \u
// escapes, as every payload), and its digest: SHA-256 (hex) of that text leaving out `taken_at`, so two
// copies of the same queue taken at different moments have the same digest.
struct Copy {
  std::string payload;
  std::string digest;
};
// `snapshot` is the snapshot's JSON text, which writes its members in a fixed order with `taken_at`
// first; a text of any other shape is read and written again with its keys sorted. Throws RelayError
// when it is not a JSON object.
Copy prepare_copy(std::string_view snapshot, const nlohmann::json& sync_log);

// SHA-256 of `text`, in hex. Never throws.
std::string sha256_hex(std::string_view text);

// `text` with every non-ASCII character written as a \u escape (UTF-16 surrogates above U+FFFF); in
// JSON text these only occur inside strings, so the document means the same. Never fails.
std::string ascii_json(std::string_view text);

}  // namespace ferrowin::phone::relay
