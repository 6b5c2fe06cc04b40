#pragma once

// Tailscale on this machine, through its command-line tool: the machine's MagicDNS name and the TLS
// certificate it can issue for that name, kept beside the review queue.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ferrowin::phone {

inline constexpr std::chrono::seconds CERT_MAX_AGE{5184000};  // 60 days
inline constexpr std::chrono::seconds STATUS_LIMIT{5};
inline constexpr std::chrono::seconds CERT_LIMIT{120};  // the first certificate can take most of a minute

// `tailscale` on the search path, else the first of the usual install places that exists; absent
// when there is none.
std::optional<std::filesystem::path> tailscale_cli();

// The machine's name from the text of `tailscale status --json`: `Self.DNSName` without its trailing
// dot, when it ends in the MagicDNS suffix and `Self.Online` is not false. Absent otherwise; empty
// text counts as an empty object. Never throws.
std::optional<std::string> tailscale_name_in(std::string_view status_json);

// The machine's Tailscale name, asked of the tool (5 s); absent without the tool or on any failure.
std::optional<std::string> tailscale_name();

struct CertPaths {
  std::filesystem::path cert;  // phone-cert.pem, the chain
  std::filesystem::path key;   // phone-key.pem, 0600
  std::filesystem::path name;  // phone-cert.name, the name it was issued for
};
CertPaths cert_paths(const std::filesystem::path& folder);

using CertPair = std::pair<std::filesystem::path, std::filesystem::path>;  // certificate, key

// A certificate on disk that may be used for `name`: modified less than CERT_MAX_AGE ago, issued for
// exactly `name`, with its key present. Absent on any file error.
std::optional<CertPair> cached_cert(const std::filesystem::path& folder, std::string_view name);

// Asks Tailscale for a certificate for `name` into `folder`: the two paths, or why not in words.
// On success the key is made owner-only and the name recorded. `limit` bounds the tool's run.
std::variant<CertPair, std::string> fetch_cert(const std::filesystem::path& folder, std::string_view name,
                                               std::chrono::milliseconds limit = CERT_LIMIT);

}  // namespace ferrowin::phone
