/*
 * Decodes, repairs, trims, compares and parses UTF-8 text held in plain byte strings. Forward
 * scans rest on next_code_point, which moves a byte offset on by at least one and reports a bad
 * byte as U+FFFD after a one-byte step; validation and repair use the length of that step to tell
 * damage from a genuine U+FFFD. without_controls and percent_decode finish or begin with
 * to_valid_utf8, and query_value builds on percent_decode. trim, trim_right and utf8_prefix return
 * views into the caller's bytes, which must outlive them.
 */
#include "util/text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

namespace ferrowin::util {

// Needs `pos` below the text's length, as the first byte is read unchecked. The lead byte gives
// the length and the first payload bits, and each continuation byte adds six more: E2 82 AC starts
// at 2, becomes 0x82, then 0x20AC.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs a sequence of this length; a lower result is an overlong form.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is not read past it.
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is given up, so a valid character that follows a broken sequence is
      // still decoded.
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the end of Unicode and surrogates. C0 80, for example,
  // decodes to 0, below its minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

// Expects a Unicode scalar value. Testing the ranges in rising order picks the shortest form, the
// one next_code_point accepts: U+00E9 becomes C3 (0xC0 | 3) and A9 (0x80 | 0x29).
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// In "aé" (61 C3 A9), one step back from 3 lands on the continuation byte at 2, then moves on to
// the lead byte at 1.
std::size_t back_code_points(std::string_view text, std::size_t pos, std::size_t n) {
  pos = std::min(pos, text.size());
  for (; n > 0 && pos > 0; --n) {
    --pos;
    // Step over continuation bytes, but never more than a sequence can hold.
    for (int k = 0; k < 3 && pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0U) == 0x80U; ++k) --pos;
  }
  return pos;
}

// The final clamp matters when `pos` already lies beyond the end; the loop itself cannot
// overshoot, since a truncated sequence advances one byte.
std::size_t forward_code_points(std::string_view text, std::size_t pos, std::size_t n) {
  for (; n > 0 && pos < text.size(); --n) next_code_point(text, pos);
  return std::min(pos, text.size());
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Runs of ASCII, the usual case, are stepped over eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, because the bytes may not be aligned for a
      // 64-bit load.
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      // A set top bit in one of the eight bytes means non-ASCII. The test gives the same answer in
      // either byte order.
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    // The eight-byte steps can end exactly at the end of the text, where next_code_point must not
    // be called.
    if (pos >= bytes.size()) break;
    std::size_t start = pos;
    // A one-byte replacement stands for a broken sequence; a real U+FFFD takes three bytes.
    if (next_code_point(bytes, pos) == 0xFFFD && pos - start == 1) return false;
  }
  return true;
}

// Valid input is copied as it is. Otherwise each byte that fails to decode gets its own U+FFFD, so
// a lone E2 82 gives two of them, and the result can be longer than the input.
std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(bytes, pos);
    if (cp == 0xFFFD && pos - start == 1 && static_cast<unsigned char>(bytes[start]) >= 0x80) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

namespace {

bool reorders(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string without_controls(std::string_view text) {
  // Repaired first, so the byte ranges copied below are whole valid sequences.
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(valid, pos);
    // Must come before the control test, which would otherwise drop tabs and line breaks and join
    // the words around them.
    if (cp == 0x09 || cp == 0x0A || cp == 0x0D || cp == 0x2028 || cp == 0x2029) {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || reorders(cp)) {
      continue;
    } else {
      out.append(valid, start, pos - start);
    }
  }
  return out;
}

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Cuts the front here and leaves the back to trim_right. Text made up only of white space gives an
// empty view.
std::string_view trim(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_space(next_code_point(text, next))) break;
    pos = next;
  }
  return trim_right(text.substr(pos));
}

std::string_view trim_right(std::string_view text) {
  // Walk forward remembering where the last non-space code point ended.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = next_code_point(text, pos);
    if (!is_space(cp)) end = pos;
  }
  return text.substr(0, end);
}

// Compares against 'A' to 'Z' directly, so the locale has no influence and the bytes of multi-byte
// characters keep their values. The length does not change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string fold_case(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  // Composing comes before folding, so both spellings of an accented letter reach foldCase in one
  // form. If the normalizer is unavailable or fails, the text is folded uncomposed.
  if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status) && nfc) {
    icu::UnicodeString composed = nfc->normalize(u, status);
    if (U_SUCCESS(status)) u = std::move(composed);
  }
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // With "aé" (61 C3 A9) and a limit of 2, the byte before the cut is the lead C3, whose sequence
  // would end at 3, so the cut moves back to 1.
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the lead byte of the sequence the cut falls in; that
  // sequence is left out whole unless it ends exactly at the cut.
  std::size_t lead = end;
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80 && end - lead < 3) --lead;
  if (lead > 0) {
    const auto b = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t len = b < 0x80             ? 1
                            : (b & 0xE0) == 0xC0 ? 2
                            : (b & 0xF0) == 0xE0 ? 3
                            : (b & 0xF8) == 0xF0 ? 4
                                                 : 1;
    // Only a lead byte can move the cut. ASCII and stray continuation bytes stay in the prefix.
    if (b >= 0xC0 && (lead - 1) + len > end) end = lead - 1;
  }
  return text.substr(0, end);
}

// An empty needle is found in every text.
bool contains_ascii_ci(std::string_view text, std::string_view needle) {
  return ascii_lower(text).find(ascii_lower(needle)) != std::string::npos;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  std::string_view t = trim(text);
  bool negative = !t.empty() && t.front() == '-';
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  // Runs after the sign is removed, so a sign alone, "+_1" and "1_" are refused. The loop then has
  // only doubled underscores to look for.
  if (t.empty() || t.front() == '_' || t.back() == '_') return std::nullopt;
  std::uint64_t magnitude = 0;
  // The magnitude of INT64_MIN, one more than INT64_MAX. Capping here lets both signs share one
  // loop.
  constexpr std::uint64_t LIMIT = static_cast<std::uint64_t>(INT64_MAX) + 1;
  char previous = '0';
  for (char c : t) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      // The test before multiplying keeps the product within 64 bits. Once the cap is reached it
      // holds, but the loop goes on so that a later bad character still refuses the text.
      magnitude = magnitude > LIMIT / 10
                      ? LIMIT
                      : std::min(LIMIT, magnitude * 10 + static_cast<std::uint64_t>(c - '0'));
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  // The cap is handled apart because negating it as a signed value would overflow;
  // "-9223372036854775808" reaches it exactly.
  if (negative) return magnitude >= LIMIT ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return magnitude >= LIMIT ? INT64_MAX : static_cast<std::int64_t>(magnitude);
}

std::string with_thousands(std::int64_t value) {
  // Negated in unsigned arithmetic: the most negative value has no positive counterpart.
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the number of digits left is a multiple of three: 1234567 gets one with 6
    // left and one with 3 left, giving 1,234,567. The `i > 0` test keeps 123456 from starting with
    // a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return value < 0 ? "-" + out : out;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". Repair waits until the end because
// one character may be spread over several escapes, as in "%C3%A9".
std::string percent_decode(std::string_view text, bool plus_as_space) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return to_valid_utf8(out);
}

std::optional<std::string> query_value(std::string_view target, std::string_view key) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    // With no "&" left, `amp` is npos and the pair takes all that remains.
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // A pair without "=" carries no value, and an empty value counts as none.
    if (eq == std::string_view::npos || eq + 1 == pair.size()) continue;
    // Split before decoding, so an escaped "&" or "=" stays part of its name or value. `key` is
    // compared in decoded form.
    if (percent_decode(pair.substr(0, eq)) != key) continue;
    return percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace ferrowin::util
