/*
 * Checks how the text of a message is pulled out of a typedstream blob and then tidied. The bench
 * generators supply whole blobs, a bare prefix or a deliberately broken blob, and the tests append
 * raw bytes to reach the different length forms. `decode` has three outcomes here: text, nothing,
 * or AttributedBodyError with an exact message. `clean` is tested apart, on optional strings;
 * `decode` itself leaves attachment placeholders in its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bench/generators/typedstream_writer.hpp"
#include "sources/messages/typedstream.hpp"

namespace ferrowin::sources {
namespace {

using bench::Bytes;
using bench::Malformation;

// Takes `head` by value, so calls can nest, as in with(with(prefix, {0x82, 5, 0, 0, 0}), "hello"),
// and a caller's blob is not changed.
Bytes with(Bytes head, std::initializer_list<std::uint8_t> tail) {
  head.insert(head.end(), tail);
  return head;
}

Bytes with(Bytes head, std::string_view tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct DecodeCase {
  const char* name;
  Bytes blob;
  // Absent means `decode` returns nothing without throwing; blobs that must throw have their own
  // test.
  std::optional<std::string> text;
};

TEST(DecodeTest, ReadsTheTextOrNothing) {
  const std::string long_text(300, 'x');
  const std::string huge_text(70000, 'y');
  // A length sits in one byte, behind 0x81 in two bytes, or behind 0x82 in four, low byte first.
  // The literal "a\xEF\xBF\xBD" "b" is split because a hex escape swallows every hex digit that
  // follows, and b is one.
  const std::vector<DecodeCase> cases{
      {"plain", bench::typedstream_body("Dinner at 7?"), "Dinner at 7?"},
      {"multi-byte text", bench::typedstream_body("Caf\xC3\xA9 \xF0\x9F\x8E\x89"),
       "Caf\xC3\xA9 \xF0\x9F\x8E\x89"},
      {"attachment kept as U+FFFC", bench::typedstream_body("look", 1), "\xEF\xBF\xBClook"},
      {"300 bytes behind 0x81", bench::typedstream_body(long_text), long_text},
      {"70000 bytes behind 0x82", bench::typedstream_body(huge_text), huge_text},
      {"explicit 32-bit length", with(with(bench::typedstream_prefix(), {0x82, 5, 0, 0, 0}), "hello"),
       "hello"},
      {"empty blob", {}, std::nullopt},
      {"header only", with(Bytes(HEADER.begin(), HEADER.end()), {}), std::nullopt},
      {"no type byte after NSString", with(with(Bytes(HEADER.begin(), HEADER.end()), "NSString"), {0x01}),
       std::nullopt},
      {"zero length", with(bench::typedstream_prefix(), {0x00, 0x86}), std::nullopt},
      {"invalid UTF-8 replaced", with(bench::typedstream_prefix(), {3, 'a', 0xFF, 'b'}),
       "a\xEF\xBF\xBD"
       "b"},
      {"length counts bytes, not characters", with(bench::typedstream_prefix(), {2, 0xC3, 0xA9, 'z'}),
       "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.blob), c.text);
  }
}

TEST(DecodeTest, WritesLengthsAsMessagesDoes) {
  EXPECT_EQ(bench::typedstream_length(0x7F), Bytes({0x7F}));
  // 300 is 0x012C, so its bytes run 2C 01; 70000 is 0x00011170, so they run 70 11 01 00.
  EXPECT_EQ(bench::typedstream_length(300), Bytes({0x81, 0x2C, 0x01}));
  EXPECT_EQ(bench::typedstream_length(70000), Bytes({0x82, 0x70, 0x11, 0x01, 0x00}));
  // 0x81 0x2C 0x01 declares 300 bytes.
  Bytes blob = with(with(bench::typedstream_prefix(), {0x81, 0x2C, 0x01}), std::string(300, 'q'));
  EXPECT_EQ(decode(blob), std::string(300, 'q'));
}

TEST(DecodeTest, MalformedBlobsRaiseWithTheirReason) {
  // The 12 bytes of text are declared as 22. The blob is kept in a variable because the expected
  // message quotes its total size.
  Bytes overrun = bench::malformed_body(Malformation::Overrun, "see you at 3");
  // The 0xFFFFFFFF case has one byte of text behind the largest 32-bit length, so a bounds check
  // whose sum wrapped at 32 bits would miss it. Its blob is the prefix plus 6: the marker, four
  // length bytes and 'a'.
  const std::vector<std::pair<Bytes, std::string>> cases{
      {bench::malformed_body(Malformation::WrongHeader), "missing streamtyped header"},
      {Bytes(HEADER.begin(), HEADER.begin() + 6), "missing streamtyped header"},
      {Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}, "missing streamtyped header"},
      {bench::malformed_body(Malformation::NoLengthByte), "truncated length prefix"},
      {bench::malformed_body(Malformation::TruncatedInt16), "truncated int16 length"},
      {with(bench::typedstream_prefix(), {0x81}), "truncated int16 length"},
      {bench::malformed_body(Malformation::TruncatedInt32), "truncated int32 length"},
      {overrun, "declared length 22 overruns blob of " + std::to_string(overrun.size()) + " bytes"},
      {with(bench::typedstream_prefix(), {0x82, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}),
       "declared length 4294967295 overruns blob of " +
           std::to_string(bench::typedstream_prefix().size() + 6) + " bytes"},
  };
  for (const auto& [blob, message] : cases) {
    SCOPED_TRACE(message);
    try {
      decode(blob);
      ADD_FAILURE() << "no error";
    } catch (const AttributedBodyError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// Cut or damaged blobs come from disk: each must give text, nothing, or AttributedBodyError.
TEST(DecodeTest, DamagedBlobsNeverEscapeAnotherWay) {
  Bytes good = bench::typedstream_body("Rent is due by the 12th, can you send your half?", 1);
  auto survives = [](const Bytes& blob) {
    try {
      auto text = decode(blob);
      // Replacing an invalid byte with U+FFFD turns one byte into three, which is why text may
      // reach three times the blob's size. Other exception types are not caught and fail the test.
      return !text || text->size() <= blob.size() * 3;
    } catch (const AttributedBodyError&) {
      return true;
    }
  };
  for (std::size_t n = 0; n <= good.size(); ++n) {
    EXPECT_TRUE(survives(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))))
        << "prefix " << n;
  }
  // The fixed seed repeats the same damage on each run.
  std::mt19937 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    Bytes damaged = good;
    // Damage starts after the header, since a broken header is rejected at once and the length and
    // text parsing would not be reached.
    for (int k = 0; k < 3; ++k)
      damaged[HEADER.size() + rng() % (damaged.size() - HEADER.size())] = rng() & 0xFF;
    EXPECT_TRUE(survives(damaged));
  }
}

TEST(CleanTest, TurnsPlaceholdersToSpacesAndTrims) {
  // Trimming covers Unicode spaces too: C2 A0 is a no-break space and E2 80 83 an em space. Text
  // with nothing left comes back absent, not empty.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  \xEF\xBF\xBC \xEF\xBF\xBC\n", std::nullopt},
      {" hi there\t", "hi there"},
      {"a\xEF\xBF\xBC"
       "b",
       "a b"},
      {"\xEF\xBF\xBC\xEF\xBF\xBCphoto from Sunday", "photo from Sunday"},
      {"\xC2\xA0hi\xE2\x80\x83", "hi"},
      {"x\xFFy", "x\xEF\xBF\xBDy"},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(clean(in), out) << (in ? *in : "(absent)");
  }
}

}  // namespace
}  // namespace ferrowin::sources
