/*
 * Covers the record that stands for one message and the text helpers around it. The normalize
 * tests show typographic characters turned into plain ASCII while other bytes pass through, and
 * checked_for_matching doing the same without a copy where it can. The rest fix the JSON form, the
 * direction texts, the body hash and the grouping of sources into kinds. Exact strings and numbers
 * are compared, so a change to the output format fails here.
 */
#include "core/signal.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace ferrowin::core {
namespace {

TEST(Normalize, MapsEveryTableCharacter) {
  struct Case {
    const char* character;
    const char* becomes;
  };
  const std::vector<Case> table{
      {"\xE2\x80\x99", "'"},    // U+2019
      {"\xE2\x80\x98", "'"},    // U+2018
      {"\xCA\xBC", "'"},        // U+02BC
      {"\xE2\x80\x9C", "\""},   // U+201C
      {"\xE2\x80\x9D", "\""},   // U+201D
      {"\xE2\x80\x93", "-"},    // U+2013
      {"\xE2\x80\x94", "-"},    // U+2014
      {"\xE2\x88\x92", "-"},    // U+2212
      {"\xC2\xA0", " "},        // U+00A0
      {"\xE2\x80\xAF", " "},    // U+202F
      {"\xE2\x80\xA6", "..."},  // U+2026
  };
  for (const auto& c : table) {
    const std::string ch = c.character;
    EXPECT_EQ(normalize(ch), c.becomes) << ch;
    EXPECT_EQ(normalize("a" + ch + "b"), std::string("a") + c.becomes + "b") << ch;
    // Doubling the character checks that the search goes on directly after a replacement.
    EXPECT_EQ(normalize(ch + ch), std::string(c.becomes) + c.becomes) << ch;
  }
}

TEST(Normalize, ChangesLengthOnlyThroughTheEllipsis) {
  const std::string text =
      "It\xE2\x80\x99s 5\xE2\x80\x93"
      "6pm\xE2\x80\xA6";
  const std::string normal = normalize(text);
  EXPECT_EQ(normal, "It's 5-6pm...");
  // The quote and the dash are swapped one for one, while the ellipsis turns one code point into
  // three, hence two more. Offsets into the normalized text therefore no longer fit the original
  // after an ellipsis.
  EXPECT_EQ(util::code_points(normal), util::code_points(text) + 2);

  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(util::code_points(ellipsis), 1U);
  EXPECT_EQ(normalize(ellipsis), "...");
  EXPECT_EQ(normalize(""), "");
}

TEST(Normalize, LeavesEverythingElseAlone) {
  // Holds near relatives of the table characters, many sharing their first two bytes, so a match
  // must look at the whole sequence. Broken UTF-8 is passed on as it is; normalize does not repair
  // it.
  const std::vector<std::string> untouched{
      "Plain ASCII: it's \"fine\" - really...",
      "\xE2\x80\x90 hyphen U+2010, \xE2\x80\x91 U+2011, \xE2\x80\x92 figure dash, \xE2\x80\x95 bar",
      "\xC2\xAB guillemets \xC2\xBB \xE2\x80\xB9 \xE2\x80\xBA",
      "\xE2\x80\x9A low quotes \xE2\x80\x9E \xE2\x80\x9B \xE2\x80\x9F \xE2\x80\xB2 prime \xC2\xB4 acute",
      "thin\xE2\x80\x89space ideographic\xE3\x80\x80space zero\xE2\x80\x8Bwidth",
      "Caf\xC3\xA9 \xC3\x89T\xC3\x89 \xF0\x9F\x8E\x89 \xEF\xBC\x87",  // case and accents are kept
      "\xE2\x80",                                                     // a truncated sequence at the end
      "\xC2",                                                         // a lone lead byte
  };
  for (const auto& text : untouched) EXPECT_EQ(normalize(text), text) << text;
}

TEST(Normalize, IsOnePassOverTheOriginal) {
  // Output characters are never read again, and a table character at the very end is still found.
  EXPECT_EQ(normalize("wait\xE2\x80\xA6\xE2\x80\xA6"), "wait......");
  EXPECT_EQ(normalize("end\xE2\x80\x94"), "end-");
  EXPECT_EQ(normalize("\xC2\xA0\xC2\xA0x"), "  x");
  // The last byte could begin a table character, but the text ends there, so it must be kept
  // without reading further.
  EXPECT_EQ(normalize("x\xE2\x80\x99\xE2"), "x'\xE2");
}

TEST(Normalize, FindsTableCharactersAfterLongPlainRuns) {
  // Plain runs of every length before, between and after the characters, so that none is missed
  // where ASCII is stepped over several bytes at a time.
  for (std::size_t pad = 0; pad < 20; ++pad) {
    const std::string run(pad, 'a');
    EXPECT_EQ(normalize(run + "\xE2\x80\x99" + run + "\xC3\xA9" + run + "\xC2\xA0"),
              run + "'" + run + "\xC3\xA9" + run + " ");
    EXPECT_EQ(normalize(run + "\xCA\xBC" + run), run + "'" + run);
    EXPECT_EQ(normalize(run), run);
  }
}

TEST(Normalize, CheckedForMatchingViewsUntouchedTextItself) {
  // Storage lent to the call for changed text. A result may point into it, so it has to live as
  // long as that result, and the next call with the same string may overwrite it.
  std::string copy;
  const std::string plain = "caf\xC3\xA9 at 5";
  const util::CheckedText same = checked_for_matching(plain, copy);
  // Comparing addresses, not contents, proves that plain text is viewed in place and not copied.
  EXPECT_EQ(same.text().data(), plain.data());
  EXPECT_TRUE(same.valid());
  const std::string curly = "it\xE2\x80\x99s at 5";
  const util::CheckedText changed = checked_for_matching(curly, copy);
  EXPECT_EQ(changed.text(), "it's at 5");
  EXPECT_EQ(changed.text().data(), copy.data());
  // 0xFF can never occur in UTF-8, so this input needs a repair as well as the dash replaced.
  const util::CheckedText repaired = checked_for_matching("at 5 \xFF\xE2\x80\x94", copy);
  EXPECT_TRUE(repaired.valid());
  EXPECT_EQ(repaired.text(), normalize_for_matching("at 5 \xFF\xE2\x80\x94"));
}

Signal sample() {
  Signal s;
  s.source = std::string(WHATSAPP);
  // The last two parts match other fields: 1741505400 is sent_at in Unix seconds, and 48859411 is
  // the body_hash of the body, as listed in the hash test below.
  s.guid = "wa:Chat with Sam:1741505400:48859411";
  s.sent_at = *util::parse_iso("2025-03-09T07:30:00Z");
  s.direction = Direction::Inbound;
  s.body = "See you at 5pm tomorrow";
  s.sender = "Sam";
  s.thread_id = "Chat with Sam";
  s.thread_name = "Sam";
  s.is_group = true;
  s.matched = {"time", "plan"};
  // The fraction and the -05:00 offset both come back in the JSON, so the time is not converted to
  // UTC on the way.
  s.stated_due = util::parse_iso("2025-03-10T17:00:00.250000-05:00");
  s.summary = "Meet Sam";
  return s;
}

TEST(SignalJson, HasEveryFieldInOrder) {
  EXPECT_EQ(
      to_json(sample()).dump(),
      R"({"source":"whatsapp","guid":"wa:Chat with Sam:1741505400:48859411",)"
      R"("sent_at":"2025-03-09T07:30:00+00:00","direction":"inbound","body":"See you at 5pm tomorrow",)"
      R"("sender":"Sam","thread_id":"Chat with Sam","thread_name":"Sam","is_group":true,)"
      R"("matched":["time","plan"],"stated_due":"2025-03-10T17:00:00.250000-05:00","summary":"Meet Sam"})");
}

TEST(SignalJson, AbsentValuesAreNull) {
  Signal s;
  s.source = std::string(IMESSAGE);
  s.guid = "G-1";
  // One and a half seconds before 1970. The seconds must round down, to -2 plus half a second,
  // which gives 23:59:58.5 on the day before.
  s.sent_at = util::Instant::from_unix_micros(-1500000);
  s.direction = Direction::Outbound;
  s.body = "ok";
  EXPECT_EQ(to_json(s).dump(),
            R"({"source":"imessage","guid":"G-1","sent_at":"1969-12-31T23:59:58.500000+00:00",)"
            R"("direction":"outbound","body":"ok","sender":null,"thread_id":null,"thread_name":null,)"
            R"("is_group":false,"matched":[],"stated_due":null,"summary":""})");
}

TEST(SignalRecord, ChangedCopiesLeaveTheOriginal) {
  const Signal original = sample();
  const Signal tagged = original.with_matched({"deadline"});
  const Signal solo = original.with_group(false);
  EXPECT_EQ(tagged.matched, std::vector<std::string>{"deadline"});
  EXPECT_EQ(original.matched, (std::vector<std::string>{"time", "plan"}));
  EXPECT_FALSE(solo.is_group);
  EXPECT_TRUE(original.is_group);
  // Putting the old list back gives a record equal to the original, so with_matched touched no
  // other compared field.
  EXPECT_EQ(tagged.with_matched(original.matched), original);
}

TEST(SignalRecord, DirectionTexts) {
  EXPECT_EQ(to_text(Direction::Inbound), "inbound");
  EXPECT_EQ(to_text(Direction::Outbound), "outbound");
  EXPECT_EQ(direction_from_text("inbound"), Direction::Inbound);
  EXPECT_EQ(direction_from_text("outbound"), Direction::Outbound);
  // Only the exact text counts: a capital, a shortened word or a trailing blank gives no
  // direction.
  for (const char* bad : {"", "Inbound", "out", "outbound "})
    EXPECT_EQ(direction_from_text(bad), std::nullopt) << bad;
}

TEST(BodyHash, IsPinnedFnv1aBelowOneHundredMillion) {
  struct Case {
    std::string text;
    std::uint32_t hash;
  };
  // These are 64-bit FNV-1a values cut to their last eight decimal digits. Empty text leaves the
  // starting value 14695981039346656037, which gives 46656037. The sample guid above ends in such
  // a number, so a different hash would give different guids for the same message.
  const std::vector<Case> cases{
      {"", 46656037},
      {"a", 55641996},
      {"foobar", 32436968},
      {"hello", 20276491},
      {"See you at 5pm tomorrow", 48859411},
      {"Caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x8E\x89", 18538460},  // bytes, not code points
  };
  for (const auto& c : cases) EXPECT_EQ(body_hash(c.text), c.hash) << c.text;
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += static_cast<char>('a' + i % 26);
    EXPECT_LT(body_hash(text), 100000000U);
  }
}

TEST(Kinds, NameTheirSources) {
  const auto& kinds = KINDS();
  // An ASSERT, because the lines below index the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(kinds.size(), 3U);
  EXPECT_EQ(kinds[0].name, "chat");
  EXPECT_EQ(kinds[1].name, "mail");
  EXPECT_EQ(kinds[2].name, "school");
  using Names = std::vector<std::string_view>;
  EXPECT_EQ(*kind_sources("chat"),
            (Names{"imessage", "telegram", "whatsapp", "android", "instagram", "messenger"}));
  EXPECT_EQ(*kind_sources("mail"), (Names{"gmail"}));
  EXPECT_EQ(*kind_sources("school"), (Names{"canvas"}));
  // The lookup is case-sensitive and takes kind names only; a source name gives a null pointer, so
  // callers must check before they dereference.
  EXPECT_EQ(kind_sources("Chat"), nullptr);
  EXPECT_EQ(kind_sources("imessage"), nullptr);

  std::set<std::string_view> seen;
  for (const auto& kind : kinds) {
    for (auto source : kind.sources) {
      // insert reports false for a name already present, which catches a source listed twice. The
      // final count of 8 is six chat sources, one mail and one school.
      EXPECT_TRUE(seen.insert(source).second) << source << " is in two kinds";
      EXPECT_EQ(is_chat_source(source), kind.name == "chat") << source;
      EXPECT_EQ(is_mail_source(source), kind.name == "mail") << source;
      EXPECT_EQ(is_school_source(source), kind.name == "school") << source;
    }
  }
  EXPECT_EQ(seen.size(), 8U);
  // A source that is in no kind is simply not a chat source; the question raises no error.
  EXPECT_FALSE(is_chat_source("sms"));
}

}  // namespace
}  // namespace ferrowin::core
