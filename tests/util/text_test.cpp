/*
 * Pins down the UTF-8 and plain text helpers with tables of input and expected output. Most cases
 * turn on what happens to broken bytes: counting, decoding and repairing each take a bad byte as
 * one unit, shown as U+FFFD, so no input is refused and the following character is never lost.
 * Space, case and control handling work on decoded characters, except for the ASCII helpers, which
 * leave other bytes alone. The number helpers at the end cover the limits of 64-bit integers.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ferrowin::util {
namespace {

// U+FFFD, the replacement character, in its three UTF-8 bytes.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Text, CodePointsCountsCharactersAndInvalidBytes) {
  struct Case {
    std::string text;
    std::size_t expected;
  };
  // The sum is one per well-formed character plus one per byte that belongs to none: é followed by
  // two stray continuation bytes gives 1 + 2 = 3.
  const std::vector<Case> cases{
      {"", 0},
      {"abc", 3},
      {"caf\xC3\xA9", 4},           // é is two bytes
      {"\xE2\x82\xAC!", 2},         // € is three
      {"\xF0\x9F\x8E\x89!", 2},     // 🎉 is four
      {"a\xFF!", 3},                // a stray byte counts as one
      {"\xE2\x82", 2},              // truncated at the end: each byte on its own
      {"\xC3\xA9\x80\x80", 3},      // continuation bytes without a lead
      {std::string("a\0b", 3), 3},  // NUL is a character like any other
  };
  for (const auto& c : cases) EXPECT_EQ(code_points(c.text), c.expected) << c.text;
}

TEST(Text, NextCodePointDecodesAndAdvances) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x8E\x89\xFF";
  // The position is both input and output: each call decodes at it and moves it past what was
  // read, here to 1, 3, 7 and 8.
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), U'a');
  EXPECT_EQ(pos, 1U);
  EXPECT_EQ(next_code_point(s, pos), U'\u00E9');
  EXPECT_EQ(pos, 3U);
  EXPECT_EQ(next_code_point(s, pos), U'\U0001F389');
  EXPECT_EQ(pos, 7U);
  // A bad byte reads as U+FFFD and still moves the position by one, so a loop over broken text
  // comes to its end.
  EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
  EXPECT_EQ(pos, 8U);

  std::string out;
  for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F389'}) append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x89");
}

TEST(Text, TrimRemovesUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string right_trimmed;
  };
  // Space is recognised by whole characters. Stripping single bytes would damage text whose last
  // character happens to end in a byte such as 0xA0.
  const std::vector<Case> cases{
      {"", "", ""},
      {"  hi  ", "hi", "  hi"},
      {"\xC2\xA0hi\xE3\x80\x80", "hi", "\xC2\xA0hi"},  // U+00A0 and U+3000
      {"\xE2\x80\x83\t\nhi there\xE2\x80\xAF\r\n", "hi there", "\xE2\x80\x83\t\nhi there"},
      {"\xC2\x85x\xE2\x80\xA8", "x", "\xC2\x85x"},  // NEL, line separator
      {" \t\xC2\xA0\xE3\x80\x80 ", "", ""},         // only space
      // U+200B is not space
      {"\xE2\x80\x8Bhi\xE2\x80\x8B", "\xE2\x80\x8Bhi\xE2\x80\x8B", "\xE2\x80\x8Bhi\xE2\x80\x8B"},
      {"hi\xA0", "hi\xA0", "hi\xA0"},  // a lone 0xA0 byte is not U+00A0
      {" caf\xC3\xA9 ", "caf\xC3\xA9", " caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_right(c.text), c.right_trimmed) << c.text;
  }
}

TEST(Text, IsSpaceMatchesUnicodeWhiteSpace) {
  // 0x1C is accepted although Unicode's White_Space property leaves it out; Python's str.isspace()
  // counts it as well.
  for (char32_t cp : {0x09, 0x0A, 0x0D, 0x1C, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                      0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // U+180E, U+200B, U+2060 and U+FEFF are invisible but are not space, so trimming must leave them
  // in place.
  for (char32_t cp : {0x00, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Text, ToValidUtf8ReplacesEveryBadSequence) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Each byte of an overlong form, a surrogate or a value beyond the Unicode range gets its own
  // U+FFFD, so the three bytes E0 80 AF become three of them.
  const std::vector<Case> cases{
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\x89 " + FFFD,
       "caf\xC3\xA9 \xF0\x9F\x8E\x89 " + FFFD},  // valid text is kept as is
      {"a\xFF!", "a" + FFFD + "!"},
      {"\xC0\xAF", FFFD + FFFD},                        // overlong '/'
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},             // overlong in three bytes
      {"\xED\xA0\x80x", FFFD + FFFD + FFFD + "x"},      // UTF-16 surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // beyond U+10FFFF
      {"\x80\xBF", FFFD + FFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.expected) << c.bytes;
    // Ties the two functions together: a text is valid exactly when repairing it changes nothing.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << c.bytes;
  }

  // A truncated sequence never swallows the character after it.
  for (const std::string bytes : {"\xE2\x82!", "\xF0\x9F\x8E!", "\xC3!"}) {
    std::string fixed = to_valid_utf8(bytes);
    // Only the first replacement and the final character are fixed here; how many U+FFFD stand for
    // the cut sequence is left open.
    EXPECT_EQ(fixed.substr(0, 3), FFFD) << bytes;
    EXPECT_EQ(fixed.back(), '!') << bytes;
    EXPECT_EQ(to_valid_utf8(fixed), fixed);
    EXPECT_FALSE(is_valid_utf8(bytes)) << bytes;
  }

  // Long ASCII runs are checked in strides: a bad byte at any place after them is still found.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string bytes(20, 'a');
    bytes.insert(at, "\xFF");
    EXPECT_FALSE(is_valid_utf8(bytes)) << at;
    // Swaps the bad byte for a two-byte é at the same place, so a valid character that straddles a
    // stride must be accepted as well.
    bytes.replace(at, 1, "\xC3\xA9");
    EXPECT_TRUE(is_valid_utf8(bytes)) << at;
  }
  // The sequence is cut off by the end of the text, right after sixteen ASCII bytes, so the check
  // must not stop at the last full stride.
  EXPECT_FALSE(is_valid_utf8(std::string(16, 'a') + "\xE2\x82"));
}

TEST(Text, WithoutControlsDropsControlAndReorderingCharacters) {
  // Line breaks and tabs turn into a space so that words stay apart, as does U+2028, while other
  // controls vanish, U+0085 among them. Only the ESC byte of a terminal sequence goes; its "[31m"
  // is ordinary text and stays. The first case is ten bytes long and so holds two NULs, one inside
  // and the literal's own at the end, and both are dropped.
  const struct {
    std::string in, out;
  } cases[] = {
      {std::string("Pay\0 rent", 10), "Pay rent"},
      {"Dinner \xE2\x80\xAEmaS htiw", "Dinner maS htiw"},  // U+202E
      {"\xE2\x80\x8F"
       "a\xE2\x80\x8E\xD8\x9C b\xE2\x81\xA6"
       "c\xE2\x81\xA9",
       "a bc"},  // RLM, LRM, ALM, isolates
      {"line\none\ttab\rcr\xE2\x80\xA8sep", "line one tab cr sep"},
      {"bell\x07 esc\x1B[31m del\x7F c1\xC2\x85", "bell esc[31m del c1"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\x89 \xE2\x80\x8D",
       "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\x89 \xE2\x80\x8D"},  // kept
      {"broken \xFF", "broken \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_controls(c.in), c.out) << c.in;
}

TEST(Text, AsciiCaseHelpersLeaveOtherBytesAlone) {
  // The T between the two É is lowered, while the bytes of É pass through unchanged.
  EXPECT_EQ(ascii_lower("HeLLo \xC3\x89T\xC3\x89"), "hello \xC3\x89t\xC3\x89");
  EXPECT_TRUE(contains_ascii_ci("Meet at NOON", "noon"));
  EXPECT_FALSE(contains_ascii_ci("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));  // É is not folded
  // An empty needle is found in any text.
  EXPECT_TRUE(contains_ascii_ci("anything", ""));
}

TEST(Text, FoldCaseComparesNamesInEveryScript) {
  struct Case {
    const char* a;
    const char* b;
  };
  // Lowercasing alone would not do: ß has to equal SS, and É as one character has to equal e
  // followed by a combining accent.
  for (const Case& c : std::vector<Case>{{"Élodie", "élodie"},
                                         {"ÉLODIE", "e\xCC\x81lodie"},  // E + combining acute
                                         {"Straße", "STRASSE"},
                                         {"ΣΟΦΊΑ", "σοφία"},
                                         {"Дмитрий", "ДМИТРИЙ"},
                                         {"Me", "me"}}) {
    EXPECT_EQ(fold_case(c.a), fold_case(c.b)) << c.a << " / " << c.b;
  }
  // Folding removes differences of case, not accents, so these stay two different names.
  EXPECT_NE(fold_case("Elodie"), fold_case("Élodie"));
  EXPECT_EQ(fold_case("caf\xE9"), "caf\xEF\xBF\xBD") << "a broken byte reads as U+FFFD";
}

TEST(Text, Utf8PrefixNeverEndsInsideACharacter) {
  const std::string text = "ab\xC3\xA9\xF0\x9F\x98\x80";  // a b é 😀
  // Indexed by the byte limit. The é fills bytes 2 and 3, so a limit of 3 backs up to 2; the emoji
  // fills 4 to 7, so limits 4 to 7 all give 4. A limit beyond the text gives the whole of it.
  const std::vector<std::size_t> expected{0, 1, 2, 2, 4, 4, 4, 4, 8, 8};
  for (std::size_t max = 0; max < expected.size(); ++max)
    EXPECT_EQ(utf8_prefix(text, max).size(), expected[max]) << max;
}

TEST(Text, WithThousandsGroupsDigits) {
  struct Case {
    std::int64_t value;
    const char* expected;
  };
  // The sign is no digit for the grouping, so -999 gets no comma. The smallest value has no
  // positive counterpart in 64 bits, so simply negating it before grouping would overflow.
  const std::vector<Case> cases{
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {-1, "-1"},
      {-999, "-999"},
      {-1000, "-1,000"},
      {-1234567, "-1,234,567"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_thousands(c.value), c.expected) << c.value;
}

// Whole numbers are read the way Python's int() reads text, so a hand-written "1_000" or " 7 " works.
TEST(Text, ParseWholeNumberReadsDecimalText) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // An underscore is accepted only between two digits, and space only around the number. Values
  // out of range are not refused but held at the nearest limit, unlike Python, whose integers have
  // none. The last case is exactly the lowest value and must be read without loss.
  const Case cases[] = {
      {"7", 7},
      {" -12\t", -12},
      {"+3", 3},
      {"1_000", 1000},
      {"007", 7},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"7.5", std::nullopt},
      {"soon", std::nullopt},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_whole_number(c.text), c.expected) << c.text;
}
}  // namespace
}  // namespace ferrowin::util
