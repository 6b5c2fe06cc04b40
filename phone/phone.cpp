/*
 * Turns a random key into links and a cookie, and answers whether a request's address, Host and
 * path fit phone access. A key starts in new_key, is written by save and comes back through load,
 * which drops one that valid_key refuses. The link carries the key as "k"; grant_cookie puts the
 * same text in the cookie that cookie_value later finds, and key_matches compares two such texts.
 * private_v4 is the common test behind private_client, host_allowed and lan_address. Nothing is
 * kept in memory between calls: the only state is the file.
 */
#include "phone/phone.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::phone {

namespace {

constexpr std::string_view STATE_FILE = "phone.json";
// A multiple of three, so base64url leaves no spare bits: 24 bytes are 192 bits, exactly the 32
// characters of KEY_CHARS that valid_key demands.
constexpr std::size_t KEY_BYTES = 24;

bool url_safe(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A key goes into a cookie and into links, so only what new_key can make is taken from the file.
bool valid_key(std::string_view key) {
  return key.size() >= KEY_CHARS && url_safe(key);
}

// Bytes enter at the low end of the buffer and leave six bits at a time from the top. The single
// byte 0xFF gives 63, "_", and its last two bits, padded with zeros to 48, give "w".
std::string base64url(const unsigned char* bytes, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // At most four bits are still unwritten here, so the ones shifted out of the 32-bit buffer
    // have already been used.
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += ALPHABET[(buffer >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += ALPHABET[(buffer << (6 - bits)) & 0x3F];
  return out;
}

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (network & mask);
}

// The result is in host byte order, so addresses from the socket calls must pass through ntohl
// before they are compared with it.
constexpr std::uint32_t v4(int a, int b, int c, int d) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

bool private_v4(std::uint32_t a) {
  return in_v4(a, v4(10, 0, 0, 0), 8) || in_v4(a, v4(172, 16, 0, 0), 12) ||
         in_v4(a, v4(192, 168, 0, 0), 16) || in_v4(a, v4(169, 254, 0, 0), 16) ||
         in_v4(a, v4(100, 64, 0, 0), 10);
}

bool private_v6(const in6_addr& a) {
  const unsigned char* b = a.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) return private_v4(v4(b[12], b[13], b[14], b[15]));
  if (IN6_IS_ADDR_LOOPBACK(&a)) return false;
  const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;  // fe80::/10
  const bool unique_local = (b[0] & 0xFE) == 0xFC;                // fc00::/7
  return link_local || unique_local;
}

// The text must be longer than the suffix, so a bare ".local" with no name before it does not
// count.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool computer_only(std::string_view path) {
  return std::any_of(MAC_ONLY.begin(), MAC_ONLY.end(),
                     [&](std::string_view p) { return path.starts_with(p); });
}

PhoneState load(const std::filesystem::path& folder) {
  try {
    const auto text = util::read_file(folder / STATE_FILE);
    if (!text) return {};
    const nlohmann::json doc = util::parse_json(*text);
    if (!doc.is_object()) return {};
    PhoneState state;
    // A refused key leaves state.key empty, which in turn forces `enabled` to false below,
    // whatever the file says.
    if (const auto key = util::member_text(doc, "key"); key && valid_key(*key)) state.key = *key;
    const nlohmann::json* enabled = util::member(doc, "enabled");
    state.enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>() && state.key;
    return state;
  } catch (...) {
    return {};
  }
}

PhoneState save(const std::filesystem::path& folder, bool enabled, const std::optional<std::string>& key) {
  nlohmann::ordered_json doc;
  doc["enabled"] = enabled;
  doc["key"] = key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json(nullptr);
  util::write_file_atomic(folder / STATE_FILE, doc.dump());
  // Reading back applies load's rules to what was just written: saving enabled with no key answers
  // a state that is off, although the file holds true.
  return load(folder);
}

std::string new_key() {
  std::array<unsigned char, KEY_BYTES> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("The system's random source failed, so no phone link could be made.");
  return base64url(bytes.data(), bytes.size());
}

bool key_matches(std::string_view offered, std::string_view key) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes have to agree
  // before it is called.
  if (offered.empty() || key.empty() || offered.size() != key.size()) return false;
  return CRYPTO_memcmp(offered.data(), key.data(), key.size()) == 0;
}

std::optional<std::string> cookie_value(std::string_view header) {
  std::size_t from = 0;
  while (from <= header.size()) {
    // Without a further semicolon this is the header's end, so `from` becomes size + 1 and the
    // loop stops after the last pair.
    const std::size_t semicolon = std::min(header.find(';', from), header.size());
    const std::string_view pair = util::trim(header.substr(from, semicolon - from));
    const std::size_t equals = pair.find('=');
    // Only the first "=" separates name and value, so later ones stay in the value.
    // "ferrowin_phone=" gives an empty string rather than absent, and key_matches answers false
    // for that.
    if (equals != std::string_view::npos && pair.substr(0, equals) == COOKIE)
      return std::string(pair.substr(equals + 1));
    from = semicolon + 1;
  }
  return std::nullopt;
}

bool private_client(std::string_view address) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(address);
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return private_v4(ntohl(a4.s_addr));
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return private_v6(a6);
  return false;
}

bool host_allowed(std::string_view host, int port) {
  const std::string lower = util::ascii_lower(host);
  // The last colon is taken because an IPv6 address holds colons itself: "[fe80::1]:8788" splits
  // into "[fe80::1]" and "8788". The same host without a port leaves "1]" as the port text and is
  // refused.
  const std::size_t colon = lower.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string_view port_text = std::string_view(lower).substr(colon + 1);
  // Compared as text, so another spelling of the same number, such as "08788", is refused.
  if (port_text != std::to_string(port)) return false;
  std::string_view name = std::string_view(lower).substr(0, colon);
  if (ends_with(name, ".local") || ends_with(name, MAGIC_DNS_SUFFIX)) return true;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  return private_client(name);
}

std::optional<std::string> lan_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> found;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1);
  // The address need not belong to any machine; it only makes the kernel choose the local address
  // it would send from, which getsockname then reads.
  to.sin_addr.s_addr = htonl(v4(10, 255, 255, 255));
  // Connecting a datagram socket only picks a route; nothing is sent.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      std::array<char, INET_ADDRSTRLEN> text{};
      if (inet_ntop(AF_INET, &local.sin_addr, text.data(), text.size()) != nullptr &&
          private_v4(ntohl(local.sin_addr.s_addr)))
        found = text.data();
    }
  }
  ::close(fd);
  return found;
}

std::optional<std::string> local_name(const std::filesystem::path& avahi_socket) {
  std::error_code ec;
  if (!std::filesystem::is_socket(avahi_socket, ec)) return std::nullopt;
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  std::string label(name.data());
  // "desk.home" becomes "desk"; a name without a dot is kept whole, since substr accepts npos as
  // its length.
  label = label.substr(0, label.find('.'));
  if (label.empty() || label == "localhost") return std::nullopt;
  return label;
}

std::vector<std::string> links(std::string_view key, int port, const std::optional<std::string>& secure_name,
                               const std::optional<std::string>& local,
                               const std::optional<std::string>& address) {
  // The key is added without escaping, which relies on its having only URL-safe characters, as
  // new_key makes it.
  const std::string tail = ":" + std::to_string(port) + "/?k=" + std::string(key);
  if (secure_name) return {"https://" + *secure_name + tail};
  std::vector<std::string> out;
  if (local) out.push_back("http://" + *local + ".local" + tail);
  if (address) out.push_back("http://" + *address + tail);
  return out;
}

// Max-Age is 365 days in seconds. HttpOnly hides the cookie from page scripts, and SameSite=Lax
// still lets it go along when a link from another site opens the page.
std::string grant_cookie(std::string_view key, bool secure) {
  std::string out =
      std::string(COOKIE) + "=" + std::string(key) + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax";
  if (secure) out += "; Secure";
  return out;
}

}  // namespace ferrowin::phone
