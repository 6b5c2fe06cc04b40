#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::util {

// Number of Unicode code points in UTF-8 text; each invalid byte counts as one.
std::size_t code_points(std::string_view text);

// Decodes one code point at `pos` and advances past it. An invalid or truncated sequence yields
// U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The byte offset `n` code points before `pos` (or 0 when the text starts sooner). `pos` must lie on
// a code point boundary; continuation bytes are skipped over, so invalid text never loops.
std::size_t back_code_points(std::string_view text, std::size_t pos, std::size_t n);

// The byte offset `n` code points after `pos` (or the text's length when it ends sooner).
std::size_t forward_code_points(std::string_view text, std::size_t pos, std::size_t n);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// Whether the bytes are well-formed UTF-8 (no stray, truncated or overlong sequence, no surrogate).
bool is_valid_utf8(std::string_view bytes);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Valid UTF-8 text (see to_valid_utf8) without control characters (C0, DEL, C1) and without the marks
// that reorder text on screen (U+061C, U+200E, U+200F, the embeddings and overrides U+202A to U+202E,
// the isolates U+2066 to U+2069). Tabs, line breaks and the line and paragraph separators become one
// space each, so words on either side stay apart.
std::string without_controls(std::string_view text);

// Whether a code point is white space as Unicode defines it (what Python's str.isspace accepts).
bool is_space(char32_t cp);

// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
std::string_view trim_right(std::string_view text);

// ASCII-only lower-casing; other bytes pass unchanged.
std::string ascii_lower(std::string_view text);

// The text with case removed for comparing, for every script: Unicode full case folding ("Élodie" and
// "ÉLODIE" both give "élodie", "Straße" gives "strasse") after composing it (NFC), so that an accented
// letter typed as one character or as a letter plus a combining mark folds the same. Invalid UTF-8
// is read with U+FFFD in its place. Never fails.
std::string fold_case(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Whether `text` contains `needle`, ignoring ASCII case.
bool contains_ascii_ci(std::string_view text, std::string_view needle);

// A whole number spelt in decimal, as Python's int() reads text: surrounding white space, an optional
// sign, digits with single underscores between them. Values beyond 64 bits saturate. Absent for
// anything else.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// Decimal text of an integer with "," between each group of three digits.
std::string with_thousands(std::int64_t value);

// Text with each "%XX" escape decoded and, when `plus_as_space`, each "+" read as a space; a "%" not
// followed by two hex digits stays as it is, and bytes that are not UTF-8 are repaired. Never fails.
std::string percent_decode(std::string_view text, bool plus_as_space = true);
// The first non-empty value of `key` in the query of a request target (the part after "?", pairs
// split at "&", names and values percent-decoded); absent when there is none. Never fails.
std::optional<std::string> query_value(std::string_view target, std::string_view key);

}  // namespace ferrowin::util
