#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace ferrowin::util {
namespace {

// The direct writer must say exactly what the document library says for the same value.
std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonText, StringsMatchTheDocumentLibrary) {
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
  }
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
  EXPECT_EQ(out, "null");
}

}  // namespace
}  // namespace ferrowin::util
