/*
 * Checks the regex wrapper on UTF-8 text, where offsets count bytes but matching goes by whole
 * characters. A Regex is compiled once and throws on a bad pattern; find, find_all, search and
 * full_match then run it over a subject, and a Match reports its groups as positions in that
 * subject. Invalid UTF-8 gives no match instead of an error. CheckedText keeps the verdict on a
 * text's validity so that repeated searches need not check again, and its results are held against
 * those for the plain text.
 */
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ferrowin::util {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Reduces matches to pairs of start and exclusive end, in bytes, so that a whole result can be
// compared at once.
Spans spans_of(const std::vector<Match>& matches) {
  Spans out;
  for (const auto& m : matches) out.emplace_back(m.start(), m.end());
  return out;
}

TEST(Regex, WordClassesAndBoundariesKnowAccentedLetters) {
  Regex word(R"(\w+)");
  auto m = word.find("caf\xC3\xA9 au lait");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "caf\xC3\xA9");
  EXPECT_EQ(m->end(), 5U);  // offsets are bytes

  Regex ete("\\b\xC3\xA9t\xC3\xA9\\b");
  EXPECT_TRUE(ete.search("un \xC3\xA9t\xC3\xA9 chaud"));
  EXPECT_FALSE(ete.search("pr\xC3\xA9t\xC3\xA9"));  // "prété": no boundary before the é
  EXPECT_FALSE(ete.search("\xC3\xA9t\xC3\xA9s"));   // "étés": no boundary after
  EXPECT_TRUE(Regex("\\bcaf\xC3\xA9\\b").search("le caf\xC3\xA9."));
  // The é counts as a word character, so no boundary follows the f. With ASCII-only classes this
  // would match.
  EXPECT_FALSE(Regex(R"(\bcaf\b)").search("caf\xC3\xA9"));
}

TEST(Regex, CaselessFoldsUnicode) {
  Regex r("\xC3\xA9t\xC3\xA9|hello", Regex::CASELESS);
  EXPECT_TRUE(r.search("\xC3\x89T\xC3\x89"));  // ÉTÉ
  EXPECT_TRUE(r.search("HeLLo"));
  EXPECT_FALSE(Regex("hello").search("HELLO"));
}

TEST(Regex, GroupsReportByteOffsetsAndUnsetGroups) {
  Regex r("(\xC3\xA9+)(x)?(?<tail>b)");
  // The final b is added separately because a hex escape takes in every hex digit after it, and
  // \xA9b would read as one oversized escape.
  const std::string subject = std::string("a\xC3\xA9\xC3\xA9") + "b";
  auto m = r.find(subject);
  ASSERT_TRUE(m);
  // Group 0, the whole match, is counted along with the three in the pattern.
  EXPECT_EQ(m->groups(), 4U);
  EXPECT_EQ(m->start(1), 1U);
  EXPECT_EQ(m->end(1), 5U);
  EXPECT_FALSE(m->has(2));
  // A group that took no part has no position, which tells it from one that matched empty text;
  // str() gives "" for both. A number beyond the last group, such as 9, behaves as unset too.
  EXPECT_EQ(m->start(2), Match::npos);
  EXPECT_EQ(m->str(2), "");
  EXPECT_EQ(m->str(3), "b");
  EXPECT_FALSE(m->has(9));
  EXPECT_EQ(m->str(9), "");
  EXPECT_EQ(r.group_index("tail"), 3);
  EXPECT_EQ(r.group_index("nope"), -1);
}

TEST(Regex, FindStartsAtTheGivenOffset) {
  Regex r(R"(\d+)");
  const std::string s = "a1 \xC3\xA9 22";
  // The search starts past the 1 at offset 1, so the first number met is the 22 at offset 6.
  EXPECT_EQ(r.find(s, 2)->str(), "22");
  EXPECT_FALSE(r.find(s, s.size()));
  EXPECT_FALSE(r.find(s, s.size() + 5));
  EXPECT_FALSE(r.find(s, 4));  // inside the é: no match rather than a crash
}

TEST(Regex, FindAllHandlesEmptyMatchesLikePython) {
  struct Case {
    const char* pattern;
    std::string subject;
    Spans expected;
  };
  const std::vector<Case> cases{
      {R"(\d+)", "a1b22c333", {{1, 2}, {3, 5}, {6, 9}}},
      {R"(\w*)", "ab cd", {{0, 2}, {2, 2}, {3, 5}, {5, 5}}},
      {"x*", "\xC3\xA9x\xC3\xA9", {{0, 0}, {2, 3}, {3, 3}, {5, 5}}},  // steps over é whole
      {"a??", "aa", {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}},
      {"|\xC3\xA9", "\xC3\xA9", {{0, 0}, {0, 2}, {2, 2}}},
      {R"(\b)", "\xC3\xA9t\xC3\xA9 x", {{0, 0}, {5, 5}, {6, 6}, {7, 7}}},
      {"", "\xF0\x9F\x8E\x89", {{0, 0}, {4, 4}}},
      {"z", "abc", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans_of(Regex(c.pattern).find_all(c.subject)), c.expected) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, InvalidSubjectNeverMatches) {
  // This pattern matches even empty text, so a missing result can only come from the validity
  // check.
  Regex r(".*");
  for (const std::string bad : {"abc\xFF", "\xC3", "\xED\xA0\x80", "ok \xC0\xAF"}) {
    EXPECT_FALSE(r.find(bad)) << bad;
    EXPECT_TRUE(r.find_all(bad).empty()) << bad;
    EXPECT_FALSE(r.full_match(bad)) << bad;
  }
}

TEST(Regex, BadPatternThrows) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "\\", "(?<n>a)(?<n>b)", "\xFF"}) {
    try {
      Regex r(pattern);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << "compiled: " << pattern;
    } catch (const RegexError& e) {
      EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos) << e.what();
    }
  }
}

TEST(Regex, FullMatchCoversTheWholeSubject) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool expected;
  };
  // The case a|ab on "ab" needs real anchoring: an ordinary search settles for the a, so comparing
  // the end of the first match with the subject's length would wrongly say no.
  const std::vector<Case> cases{
      {R"(\d+)", "123", true},
      {R"(\d+)", "123a", false},
      {R"(\d+)", "a123", false},
      {"a|ab", "ab", true},
      {"", "", true},
      {"x*", "", true},
      {"\\w+", "na\xC3\xAFve", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).full_match(c.subject), c.expected) << c.pattern;
}

TEST(Regex, MovedRegexStillMatches) {
  Regex a(R"((\d)(\d))");
  Regex b(std::move(a));
  EXPECT_EQ(b.find("x42")->str(2), "2");
  Regex c("z");
  // The target already holds a compiled pattern, which the assignment must replace along with its
  // text.
  c = std::move(b);
  EXPECT_EQ(c.pattern(), R"((\d)(\d))");
  EXPECT_EQ(c.find("x42")->str(1), "4");
}

TEST(Regex, SharedRegexMatchesCorrectlyFromManyThreads) {
  // Both patterns are const and shared by all the threads, so whatever a match writes to must
  // belong to the calling thread.
  const Regex small(R"((\d+)-(\d+))");
  const Regex wide(
      R"((a)(b)?(c)(d)(e)(f)(g)(h)(\w+))");  // more groups than `small`, so per-thread data grows
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // Each thread gets its own range of numbers, since i stays below 100000. A result mixed up
        // with another thread's would therefore show as a wrong number.
        std::string left = std::to_string(t * 100000 + i);
        std::string subject = "\xC3\xA9 " + left + "-" + std::to_string(i);
        auto m = small.find(subject);
        // The é takes two bytes and the space one, so the first group starts at byte 3.
        if (!m || m->str(1) != left || m->str(2) != std::to_string(i) || m->start(1) != 3) ++wrong;
        if (i % 3 == 0) {
          const std::string letters = "acdefgh" + left;  // a Match views its subject: keep it alive
          auto w = wide.find(letters);
          // The letters leave out b, so group 2 stays unset while the digits land in group 9.
          if (!w || w->has(2) || w->str(9) != left) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Text checked once gives the same answers as the text itself, and broken text still never matches.
TEST(Regex, CheckedTextSearchesLikeItsText) {
  const Regex word(R"(\bcaf\w\b)", Regex::CASELESS);
  const CheckedText good("un CAF\xC3\x89 noir");
  EXPECT_TRUE(good.valid());
  EXPECT_TRUE(word.search(good));
  EXPECT_FALSE(word.search(CheckedText("un caf\xC3\xA9ier")));
  const CheckedText broken("un caf\xC3\xA9 \xFF");
  EXPECT_FALSE(broken.valid());
  // The word itself would match before the bad byte; one invalid byte anywhere rules out the whole
  // text.
  EXPECT_FALSE(word.search(broken));
}

// Finding in checked text skips the engine's own check, so it must find exactly what the text itself
// gives, refuse a start inside a character, and never search a part cut inside one as valid.
TEST(Regex, CheckedTextFindsLikeItsText) {
  const std::vector<std::pair<const char*, std::string>> cases{
      {R"(\d+)", "a1b22c333"},          {R"(\w*)", "ab cd"},
      {"x*", "\xC3\xA9x\xC3\xA9"},      {"|\xC3\xA9", "\xC3\xA9"},
      {R"(\b)", "\xC3\xA9t\xC3\xA9 x"}, {"", "\xF0\x9F\x8E\x89"},
      {R"((\w)(\d)?)", "\xC3\xA9 b2"},  {"z", "abc"},
  };
  for (const auto& [pattern, subject] : cases) {
    const Regex r(pattern);
    const CheckedText checked(subject);
    EXPECT_EQ(spans_of(r.find_all(checked)), spans_of(r.find_all(subject))) << pattern << " on " << subject;
    // Goes through every byte offset, including those inside a character, the end of the text and
    // one past it.
    for (std::size_t start = 0; start <= subject.size() + 1; ++start) {
      const auto plain = r.find(subject, start);
      const auto trusted = r.find(checked, start);
      ASSERT_EQ(plain.has_value(), trusted.has_value()) << pattern << " from " << start;
      EXPECT_EQ(r.search(checked, start), plain.has_value()) << pattern << " from " << start;
      if (plain) {
        EXPECT_EQ(plain->str(), trusted->str());
      }
    }
  }
  const std::string broken = "caf\xC3\xA9 \xFF 1";
  EXPECT_FALSE(Regex(R"(\d)").find(CheckedText(broken)));
  EXPECT_TRUE(Regex(R"(\d)").find_all(CheckedText(broken)).empty());
}

TEST(Regex, PartsOfCheckedTextAreValidOnlyWhenCutOnCharacters) {
  const std::string text =
      "a\xC3\xA9"
      "b\xF0\x9F\x8E\x89"
      "c";
  // The bytes lie as a at 0, é at 1 and 2, b at 3, the emoji from 4 to 7 and c at 8, nine in all.
  const CheckedText whole(text);
  EXPECT_TRUE(whole.sub(1, 2).valid());
  EXPECT_EQ(whole.sub(1, 2).text(), "\xC3\xA9");
  EXPECT_TRUE(whole.sub(4).valid());
  EXPECT_TRUE(whole.sub(text.size()).valid());
  // A start past the end gives an empty part, where std::string::substr would throw.
  EXPECT_TRUE(whole.sub(99).text().empty());
  EXPECT_FALSE(whole.sub(2, 3).valid());  // begins inside the é
  EXPECT_FALSE(whole.sub(0, 6).valid());  // ends inside the emoji
  EXPECT_FALSE(Regex(".").search(whole.sub(2, 3)));
  // A part of broken text is checked on its own.
  const CheckedText broken("\xFF-ab");
  // Cutting off the bad first byte leaves "-ab", which is valid although the text it came from is
  // not.
  EXPECT_TRUE(broken.sub(1).valid());
  EXPECT_FALSE(broken.sub(0, 2).valid());
  // Both ends of the text count as boundaries, but a position beyond the end does not.
  EXPECT_TRUE(whole.boundary(0));
  EXPECT_FALSE(whole.boundary(2));
  EXPECT_TRUE(whole.boundary(text.size()));
  EXPECT_FALSE(whole.boundary(text.size() + 1));
}

}  // namespace
}  // namespace ferrowin::util
