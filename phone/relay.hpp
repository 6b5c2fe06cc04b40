#pragma once

// The encrypted relay's own half, with no network in it: the mailbox state kept in `relay.json`, the
// keys derived from its secret, and sealing. A sealed text is the IV, the AES-256-CBC ciphertext and
// an HMAC-SHA-256 tag over the version tag, the purpose, the IV and the ciphertext, in Base64: the
// mailbox that carries it can drop it but never read, forge or alter it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::phone::relay {

// Names this protocol and its version on both ends: the HKDF salt and the head of every tag's input.
inline constexpr std::string_view VERSION_TAG = "ferrowin-relay-v1";
static_assert(VERSION_TAG.size() == 17);
inline constexpr std::string_view SNAPSHOT = "snap";  // computer to phone, compressed
inline constexpr std::string_view CHANGE = "change";  // phone to computer
inline constexpr std::size_t SECRET_BYTES = 32;
inline constexpr std::size_t BOX_BYTES = 18;
inline constexpr std::size_t LOG_ENTRIES = 200;

// What went wrong opening or sealing, in words.
class RelayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Secret = std::array<unsigned char, SECRET_BYTES>;
using Key = std::array<unsigned char, 32>;

struct Keys {
  Key encryption;
  Key authentication;
};

// HKDF-SHA-256 with the version tag as salt and "enc" and "mac" as info, one block each. Throws
// RelayError "the relay key must be 32 bytes" for a secret of another length.
Keys keys(std::string_view secret);

// Seals an object for `purpose`: its JSON text (no spaces, \u escapes), gzip-compressed with a zero
// modification time when `compress`, encrypted under a fresh random IV. Throws RelayError.
std::string seal(std::string_view secret, std::string_view purpose, const nlohmann::json& object,
                 bool compress = false);

// The inverse of seal. Throws RelayError: for text that is not strict Base64, "too short" under 64
// bytes, "signature does not match" when the tag (checked in constant time, before anything is
// decrypted) is wrong, and the decryption's, gunzip's or JSON's failure after.
nlohmann::json open_sealed(std::string_view secret, std::string_view purpose, std::string_view blob,
                           bool compressed = false);

// The payload's exact text: JSON without spaces after separators, non-ASCII as \u escapes.
std::string payload_text(const nlohmann::json& object);

// seal for a payload already in that exact text form. Throws RelayError.
std::string seal_text(std::string_view secret, std::string_view purpose, std::string_view payload,
                      bool compress = false);

struct RelayState {
  bool enabled = false;
  std::optional<std::string> box;                  // 18 random bytes, URL-safe Base64 (24 characters)
  std::optional<std::string> secret;               // 32 raw bytes
  nlohmann::json log = nlohmann::json::array();    // results already handled, newest last
  nlohmann::json retry = nlohmann::json::array();  // changes to try again
};

// Reads `relay.json` in `folder`: a missing or unreadable file is empty; a state without a box or
// whose secret is not 32 bytes is disabled with neither. Never throws.
RelayState load(const std::filesystem::path& folder);

// Writes `relay.json` whole, owner-only, by atomic rename. Throws util::FileError; the old file stays.
void save(const std::filesystem::path& folder, const RelayState& state);

// A copy with a new mailbox, a new secret and empty log and retry. Throws RelayError when the random
// source fails.
RelayState fresh(const RelayState& state);

// The phone's link: the phone page's address, "#b=" and the box, "&k=" and the secret (URL-safe,
// unpadded). Absent without a box and a secret.
std::optional<std::string> link(const RelayState& state, std::string_view phone_page);

// URL-safe Base64 without "=", and its reader (padding optional); absent on any other character.
std::string base64url(std::string_view bytes);
std::optional<std::string> from_base64url(std::string_view text);

namespace detail {
// seal with a given IV, for known-answer tests.
std::string seal_with_iv(std::string_view secret, std::string_view purpose, const nlohmann::json& object,
                         bool compress, std::string_view iv);
}  // namespace detail

}  // namespace ferrowin::phone::relay
