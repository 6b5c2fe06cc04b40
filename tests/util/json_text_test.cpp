/*
 * Holds the direct JSON writer and the member readers against nlohmann::json, which serves as the
 * reference. Written strings and numbers must equal byte for byte what dumped() gives for the same
 * value, while the ASCII form is parsed back and compared as a value. The readers are tried on
 * known keys first and then on each key of the same document, so a reader that accepts a foreign
 * type shows up.
 */
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace ferrowin::util {
namespace {

// The direct writer must say exactly what the document library says for the same value.
std::string dumped(const nlohmann::json& value) {
  // Indent -1 gives the compact one-line form. The replace handler turns bad UTF-8 into U+FFFD;
  // the default handler would throw on the broken samples below.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonText, StringsMatchTheDocumentLibrary) {
  // The NUL sample gives its length, 12, because a string built from the bare literal would end at
  // the NUL.
  const std::string texts[] = {"",
                               "plain",
                               "quote \" backslash \\ slash /",
                               "controls \b\f\n\r\t \x01\x1f\x7f",
                               "accents café, emoji 🎉, rtl \u200f עברית",
                               std::string("nul \0 inside", 12),
                               "broken \xff\xfe end",
                               "cut short \xe2\x82",
                               "cut short \xe2\x82 then text \xf0\x9f\x98 and \xe2",
                               "overlong \xc0\xaf and surrogate \xed\xa0\x80",
                               "above max \xf4\x90\x80\x80 ok \xf0\x9f\x98\x80"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, dumped(text));
    EXPECT_TRUE(nlohmann::json::accept(out));
    // The ASCII form says the same string in printable ASCII alone.
    std::string ascii;
    append_json_string(ascii, text, JsonChars::ascii);
    EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << ascii;
    EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(out)) << ascii;
  }
  std::string ascii;
  append_json_string(ascii, "\x7f \xc3\xa9 \xf0\x9f\x98\x80 \xff", JsonChars::ascii);
  // A character above U+FFFF needs two escapes: U+1F600 less 0x10000 is 0xF600, whose upper ten
  // bits give d83d and lower ten de00.
  EXPECT_EQ(ascii, R"("\u007f \u00e9 \ud83d\ude00 \ufffd")");
}

TEST(JsonText, MembersReadOnlyWhenPresentAndOfTheirType) {
  const auto doc = nlohmann::ordered_json::parse(
      R"({"text": "a", "empty": "", "whole": 3, "real": 1.5, "yes": true, "no": false, "none": null,)"
      R"( "list": [1], "object": {"x": 1}})");
  EXPECT_EQ(member_text(doc, "text"), "a");
  EXPECT_EQ(member_text(doc, "empty"), "");
  EXPECT_EQ(member_number(doc, "whole"), 3.0);
  EXPECT_EQ(member_number(doc, "real"), 1.5);
  EXPECT_EQ(member_bool(doc, "yes"), true);
  EXPECT_EQ(member_bool(doc, "no"), false);
  // The array and object readers return the address of the element inside the document, not a
  // copy, so the result lives only as long as the document.
  EXPECT_EQ(member_array(doc, "list"), &doc["list"]);
  EXPECT_EQ(member_object(doc, "object"), &doc["object"]);
  // A member holding null is present and gives a pointer; only an absent key gives nullptr.
  EXPECT_NE(member(doc, "none"), nullptr);
  EXPECT_EQ(member(doc, "missing"), nullptr);
  // Each typed reader sees its own type only; null is none of them.
  for (const auto& [key, value] : doc.items()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(member_text(doc, key).has_value(), value.is_string());
    EXPECT_EQ(member_number(doc, key).has_value(), value.is_number());
    EXPECT_EQ(member_bool(doc, key).has_value(), value.is_boolean());
    EXPECT_EQ(member_array(doc, key) != nullptr, value.is_array());
    EXPECT_EQ(member_object(doc, key) != nullptr, value.is_object());
  }
  EXPECT_FALSE(member_text(doc, "missing"));
  // A document that is not an object has no members, whatever it holds.
  for (const char* other : {R"(["text"])", R"("text")", "null", "3"}) {
    const auto value = nlohmann::json::parse(other);
    EXPECT_EQ(member(value, "text"), nullptr) << other;
  }
  // Identifiers come as text or as numbers.
  const auto ids = nlohmann::json::parse(R"({"a": "x1", "b": 12, "c": -3, "d": 1.5, "e": true, "f": null})");
  EXPECT_EQ(text_or_number(member(ids, "a")), "x1");
  EXPECT_EQ(text_or_number(member(ids, "b")), "12");
  EXPECT_EQ(text_or_number(member(ids, "c")), "-3");
  EXPECT_EQ(text_or_number(member(ids, "d")), "1.5");
  EXPECT_FALSE(text_or_number(member(ids, "e")));
  EXPECT_FALSE(text_or_number(member(ids, "f")));
  // A missing member arrives here as nullptr, so lookups can be chained without a check in
  // between.
  EXPECT_FALSE(text_or_number(member(ids, "missing")));
}

TEST(JsonText, NumbersMatchTheDocumentLibrary) {
  for (double value : {0.0, 1.0, -2.0, 0.5, 0.1, 1.0 / 3.0, 123456789.0, 1e21, 1e-7, -0.0}) {
    SCOPED_TRACE(value);
    std::string out;
    append_json_number(out, value);
    EXPECT_EQ(out, dumped(value));
  }
  std::string out;
  append_json_number(out, std::numeric_limits<double>::quiet_NaN());
  // JSON has no spelling for NaN, so null takes its place.
  EXPECT_EQ(out, "null");
}

}  // namespace
}  // namespace ferrowin::util
