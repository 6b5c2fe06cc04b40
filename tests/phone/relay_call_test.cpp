// The copy put for the phone: its text, its digest, and what a mailbox that fails makes of a call.
#include "phone/relay_call.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "util/json_text.hpp"

namespace ferrowin::phone::relay {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(RelayCopy, TheCopyCarriesTheLogAndItsDigestIgnoresOnlyTheTime) {
  // The first two texts differ only in taken_at; the third also swaps é for a plain e, a real
  // change of content.
  const std::string at_nine =
      R"({"taken_at":"2027-01-04T09:00:00+00:00","kinds":{"a":["x"]},"details":{"k":"Café"}})";
  const std::string at_ten =
      R"({"taken_at":"2027-01-04T10:00:00+00:00","kinds":{"a":["x"]},"details":{"k":"Café"}})";
  const std::string changed =
      R"({"taken_at":"2027-01-04T10:00:00+00:00","kinds":{"a":["x"]},"details":{"k":"Cafe"}})";
  const json log = json::array({{{"id", "c1"}, {"outcome", "applied"}}});

  const Copy copy = prepare_copy(at_nine, log);
  const json read = util::parse_json(copy.payload);
  ASSERT_TRUE(read.is_object()) << copy.payload;
  EXPECT_EQ(read["taken_at"], "2027-01-04T09:00:00+00:00");
  EXPECT_EQ(read["details"]["k"], "Café");
  EXPECT_EQ(read["sync_log"], log);
  // 0xC3 is the first UTF-8 byte of é, so finding none shows that the raw character is gone.
  EXPECT_EQ(copy.payload.find("\xC3"), std::string::npos) << "non-ASCII is escaped";
  EXPECT_THAT(copy.payload, HasSubstr("Caf\\u00e9"));

  EXPECT_EQ(prepare_copy(at_ten, log).digest, copy.digest);
  EXPECT_NE(prepare_copy(changed, log).digest, copy.digest);
  EXPECT_NE(prepare_copy(at_ten, json::array()).digest, copy.digest) << "the log is part of the copy";

  // Another shape is read and written again, keys sorted, the digest still blind to the time.
  const Copy other = prepare_copy(R"({"b":1,"taken_at":"x","a":2})", log);
  EXPECT_EQ(util::parse_json(other.payload),
            json({{"a", 2}, {"b", 1}, {"taken_at", "x"}, {"sync_log", log}}));
  // Key order and taken_at both differ from the text above, yet the digest agrees because keys are
  // sorted and the time is left out.
  EXPECT_EQ(prepare_copy(R"({"a":2,"b":1,"taken_at":"y"})", log).digest, other.digest);
  // An array has no place for a sync_log member, so it is refused.
  EXPECT_THROW(prepare_copy("[1,2]", log), RelayError);
}

TEST(RelayCopy, EveryNonAsciiCharacterBecomesTheEscapeJsonWouldWrite) {
  for (const std::string text : {"plain", "é", "€ and ✓", "😀 emoji", "mixed Zürich 東京 🇫🇷"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ascii_json(json(text).dump()), json(text).dump(-1, ' ', true));
  }
  EXPECT_EQ(ascii_json("\"\xFF\""), "\"\\ufffd\"") << "a stray byte becomes the replacement character";
}

TEST(RelayCall, AnAddressThatAnswersNothingIsSaidInWords) {
  try {
    // Port 1 on loopback normally has no listener, so the connection fails without leaving the
    // machine. Only the fixed start of the message is compared, as the reason after it may vary.
    call("http://127.0.0.1:1", "take", "Zm9vYmFyYmF6cXV4MTIzNDU2");
    ADD_FAILURE() << "no error";
  } catch (const RelayError& error) {
    EXPECT_THAT(error.what(), HasSubstr("The relay site could not be reached: "));
  }
}

}  // namespace
}  // namespace ferrowin::phone::relay
