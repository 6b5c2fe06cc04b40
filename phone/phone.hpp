#pragma once

// Phone access on the home network, without any HTTP: the stored setting and key (`phone.json`), the
// checks that make a key usable only from inside the house (a private client address, a Host that
// names this machine), the grant cookie, and the links this computer shows.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::phone {

inline constexpr int PORT = 8788;       // the first port the phone listener tries
inline constexpr int LAST_PORT = 8797;  // the last one
inline constexpr std::string_view COOKIE = "ferrowin_phone";
inline constexpr std::size_t KEY_CHARS = 32;  // 24 random bytes, unpadded URL-safe Base64
// Tailscale's MagicDNS names end so.
inline constexpr std::string_view MAGIC_DNS_SUFFIX = ".ts.net";

// Paths that act on this computer rather than on the queue; the phone listener refuses them whatever
// key is offered.
inline constexpr std::array<std::string_view, 9> MAC_ONLY{
    "/api/update",     "/api/open-settings", "/api/open-url", "/api/open-link", "/api/connect",
    "/api/disconnect", "/api/telegram/",     "/api/phone",    "/oauth/"};

// Whether a request path starts with one of MAC_ONLY.
bool computer_only(std::string_view path);

// The setting as stored: on only with a valid key.
struct PhoneState {
  bool enabled = false;
  std::optional<std::string> key;
  friend bool operator==(const PhoneState&, const PhoneState&) = default;
};

// Reads `phone.json` in `folder`. A missing, unreadable or malformed file is off with no key; a key
// that is not text, is shorter than KEY_CHARS or holds other than URL-safe Base64 is no key. Never
// throws.
PhoneState load(const std::filesystem::path& folder);

// Writes `phone.json` whole (owner-only, atomic rename) and answers the state read back. Throws
// util::FileError when the file cannot be written; the old file then stays.
PhoneState save(const std::filesystem::path& folder, bool enabled, const std::optional<std::string>& key);

// A fresh key from the system's secure random source. Throws std::runtime_error if that fails.
std::string new_key();

// Whether `offered` is the key: false when either is empty, else compared in constant time.
bool key_matches(std::string_view offered, std::string_view key);

// The value of the first cookie named COOKIE in a Cookie header, or absent.
std::optional<std::string> cookie_value(std::string_view header);

// Whether a client address is inside the house: 10/8, 172.16/12, 192.168/16, 169.254/16 and
// Tailscale's 100.64/10; IPv6 link-local and fc00::/7; an IPv4-mapped IPv6 address as its IPv4
// address. Loopback and anything that does not parse are not.
bool private_client(std::string_view address);

// Whether a Host header names this machine on the listener's `port`: a ".local" name, a MagicDNS
// name, or a private address (IPv6 in brackets), always with the port.
bool host_allowed(std::string_view host, int port);

// This machine's private address on its default route, or absent (no route, not private, any
// socket error). Sends nothing.
std::optional<std::string> lan_address();

// This machine's mDNS name (the host name's first label), offered only while an mDNS responder
// answers for it: Avahi's socket at `avahi_socket` exists. Absent otherwise.
std::optional<std::string> local_name(const std::filesystem::path& avahi_socket = "/run/avahi-daemon/socket");

// The links this computer shows for the phone: with a certificate name, the one https link under it;
// else the .local link when there is a name, then the address link when there is an address.
std::vector<std::string> links(std::string_view key, int port, const std::optional<std::string>& secure_name,
                               const std::optional<std::string>& local,
                               const std::optional<std::string>& address);

// The grant cookie for a key, "; Secure" added when the listener speaks HTTPS.
std::string grant_cookie(std::string_view key, bool secure);

}  // namespace ferrowin::phone
