#include "sources/messages/typedstream.hpp"

#include <algorithm>
#include <cstring>

#include "util/text.hpp"

namespace ferrowin::sources {

namespace {

constexpr std::string_view STRING_CLASS = "NSString";
constexpr std::uint8_t INT16_FOLLOWS = 0x81;
constexpr std::uint8_t INT32_FOLLOWS = 0x82;
constexpr char32_t REPLACEMENT_CP = 0xFFFC;

// Starts from the highest byte so each shift makes room for the next lower one: bytes 0x2C 0x01
// give 1, then 1 * 256 + 44 = 300.
std::uint64_t little_endian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = n; i > 0; --i) value = (value << 8) | p[i - 1];
  return value;
}

bool is_ascii_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

// Most message texts are plain ASCII: trimming them needs no decoding and no rewriting.
std::optional<std::optional<std::string>> clean_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_ascii_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
  // Outer value set, inner value empty: the text was ASCII but blank. A bare nullopt would instead
  // tell `clean_bytes` to run its slower pass.
  if (begin == end) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text.substr(begin, end - begin)));
}

}  // namespace

std::optional<std::string_view> payload_of(std::span<const std::uint8_t> blob) {
  if (blob.empty()) return std::nullopt;
  // The size is tested first because `std::equal` would otherwise read past the end of a short
  // blob.
  if (blob.size() < HEADER.size() || !std::equal(HEADER.begin(), HEADER.end(), blob.begin())) {
    throw AttributedBodyError("missing streamtyped header");
  }
  std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
  std::size_t at = bytes.find(STRING_CLASS);
  if (at == std::string_view::npos) return std::nullopt;
  // The class name contains no "+", so the first match from here lies after it.
  at = bytes.find(static_cast<char>(CSTRING_TYPE), at);
  if (at == std::string_view::npos) return std::nullopt;

  std::size_t pos = at + 1;
  if (pos >= blob.size()) throw AttributedBodyError("truncated length prefix");
  std::uint64_t length = blob[pos++];
  if (length == INT16_FOLLOWS) {
    // `pos` never exceeds the blob's size here, so the unsigned subtraction cannot wrap.
    if (blob.size() - pos < 2) throw AttributedBodyError("truncated int16 length");
    length = little_endian(blob.data() + pos, 2);
    pos += 2;
  } else if (length == INT32_FOLLOWS) {
    if (blob.size() - pos < 4) throw AttributedBodyError("truncated int32 length");
    length = little_endian(blob.data() + pos, 4);
    pos += 4;
  }
  if (length == 0) return std::nullopt;
  if (length > blob.size() - pos) {
    throw AttributedBodyError("declared length " + std::to_string(length) + " overruns blob of " +
                              std::to_string(blob.size()) + " bytes");
  }
  return bytes.substr(pos, static_cast<std::size_t>(length));
}

std::optional<std::string> decode(std::span<const std::uint8_t> blob) {
  auto payload = payload_of(blob);
  if (!payload) return std::nullopt;
  return util::to_valid_utf8(*payload);
}

std::optional<std::string> clean_bytes(std::string_view text) {
  if (auto ascii = clean_ascii(text)) return std::move(*ascii);
  // One pass: repair, replace the attachment mark, and remember where the last non-space ended.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::size_t kept_end = 0;
  bool started = false;
  while (pos < text.size()) {
    char32_t cp = util::next_code_point(text, pos);
    // Replaced before the space test, so a mark at either end is trimmed while one between words
    // leaves a space.
    if (cp == REPLACEMENT_CP) cp = U' ';
    bool space = util::is_space(cp);
    if (!started && space) continue;
    started = true;
    util::append_utf8(out, cp);
    if (!space) kept_end = out.size();
  }
  // A non-space character appends at least one byte, so zero means none was seen.
  if (kept_end == 0) return std::nullopt;
  out.resize(kept_end);
  return out;
}

std::optional<std::string> clean(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return clean_bytes(*text);
}

}  // namespace ferrowin::sources
