/*
 * Appends JSON text to a caller's string, and checks and parses JSON that comes in. The string
 * writer copies runs of ordinary bytes whole and stops where a byte needs an escape or a UTF-8
 * check, with its table and branches fixed at compile time for the chosen character set. Parsing
 * first scans the raw text for its nesting depth, so text nested too deeply is turned away before
 * the parser builds anything.
 */
#include "util/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace ferrowin::util {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence starting at `at`, or 0 when the bytes there are not one; then
// `broken` is how many bytes the one replacement character stands for (the lead byte and whatever
// part of a sequence followed it correctly).
std::size_t valid_sequence(std::string_view text, std::size_t at, std::size_t& broken) {
  // Starts at one so that the caller moves on even after a bad lead byte. For E2 82 41 the second
  // byte fits and the third does not: the result is 0 with `broken` 2, and the 41 is then read
  // afresh as the letter A.
  broken = 1;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    // The narrowed range applies to the second byte alone: E0 80 fails here because E0 needs at
    // least A0 next.
    const unsigned char floor = i == 1 ? low : 0x80;
    const unsigned char ceiling = i == 1 ? high : 0xBF;
    if (byte(at + i) < floor || byte(at + i) > ceiling) return 0;
    broken = i + 1;
  }
  return length;
}

constexpr char HEX[] = "0123456789abcdef";

void append_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

// The code point a valid multi-byte sequence stands for.
char32_t decode(std::string_view sequence) {
  // The sequence must have been checked already. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  const auto lead = static_cast<unsigned char>(sequence[0]);
  char32_t cp = sequence.size() == 2 ? lead & 0x1F : sequence.size() == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < sequence.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return cp;
}

void append_code_point_escaped(std::string& out, char32_t cp) {
  if (cp > 0xFFFF) {
    // U+1F600 leaves 0xF600 here: its top ten bits, 0x3D, give D83D and its low ten, 0x200, give
    // DE00.
    const auto v = static_cast<unsigned>(cp) - 0x10000U;
    append_escape(out, 0xD800U + (v >> 10));
    append_escape(out, 0xDC00U + (v & 0x3FFU));
  } else {
    append_escape(out, static_cast<unsigned>(cp));
  }
}

template <JsonChars CHARS>
void append_string(std::string& out, std::string_view text) {
  constexpr bool ASCII = CHARS == JsonChars::ascii;
  // Bytes that cannot be copied as they are: controls, the quote, the backslash and every byte of a
  // multi-byte sequence (which is checked before it is copied); DEL too when only printable ASCII
  // may be written.
  static constexpr auto SPECIAL = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
      table[static_cast<std::size_t>(c)] =
          c < 0x20 || c == '"' || c == '\\' || c >= 0x80 || (ASCII && c == 0x7F);
    return table;
  }();
  out += '"';
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const std::size_t plain = i;
    while (i < size && !SPECIAL[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text.data() + plain, i - plain);
    if (i == size) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t broken = 1;
      if (std::size_t length = valid_sequence(text, i, broken); length > 0) {
        if constexpr (ASCII) {
          append_code_point_escaped(out, decode(text.substr(i, length)));
        } else {
          out.append(text.data() + i, length);
        }
        i += length;
      } else {
        if constexpr (ASCII) {
          append_escape(out, 0xFFFD);
        } else {
          out += REPLACEMENT;
        }
        i += broken;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Controls without a short form, such as 0x01, and DEL in ASCII mode.
        append_escape(out, c);
    }
    ++i;
  }
  out += '"';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonChars chars) {
  if (chars == JsonChars::ascii) {
    append_string<JsonChars::ascii>(out, text);
  } else {
    append_string<JsonChars::utf8>(out, text);
  }
}

void append_json_number(std::string& out, double value) {
  // JSON has no NaN or infinity, and to_chars would write them as words no parser accepts.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view written(buffer, static_cast<std::size_t>(end - buffer));
  out += written;
  // 3 becomes 3.0, so that a reader takes it for a floating-point number; 1e+30 already reads as
  // one.
  if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

// Counts brackets without judging the grammar: closers are not matched by kind and stray ones at
// depth 0 are passed over, since malformed text is the parser's to reject. With `max_depth` 2,
// "[[1]]" passes and "[[[" fails at the third bracket.
bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash shields just the byte after it: an escaped quote leaves the string open, while
      // a quote after two backslashes ends it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json parse_json(std::string_view text, std::size_t max_depth) {
  if (!json_depth_within(text, max_depth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::ordered_json parse_ordered_json(std::string_view text, std::size_t max_depth) {
  if (!json_depth_within(text, max_depth))
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

std::string json_text(const nlohmann::ordered_json& value) {
  // -1 puts everything on one line, false keeps UTF-8 unescaped, and `replace` is needed because
  // dump() otherwise throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ferrowin::util
