// The trigger gates only skip searches that cannot match: every rule must give the same answer with
// all gates forced open.

#include <gtest/gtest.h>

#include <string>

#include "judgement/dates.hpp"
#include "judgement/prefilter.hpp"
#include "judgement/triggers.hpp"
#include "tests/judgement/rule_texts.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {
namespace {

// What the three rule entry points return for one text, held together so that a single defaulted
// comparison covers tags, intents and date.
struct Answers {
  std::vector<std::string> tags;
  std::vector<std::string> intents;
  std::optional<DateRead> date;
  friend bool operator==(const Answers&, const Answers&) = default;
};

Answers answers(const std::string& text, const util::Instant& sent_at, const util::Zone& zone) {
  return {match(text), classify(text), read(text, sent_at, zone, true)};
}

TEST(Gates, RulesAnswerTheSameWithEveryGateOpen) {
  const util::Zone zone = *util::Zone::named("America/New_York");
  const util::Instant sent_at = *util::parse_iso("2025-03-05T10:00:00-05:00");
  int differing = 0;
  for (const std::string& text : rule_texts::texts()) {
    const Answers gated = answers(text, sent_at, zone);
    detail::all_gates_open = true;
    const Answers open = answers(text, sent_at, zone);
    detail::all_gates_open = false;
    if (gated != open && ++differing <= 5)
      ADD_FAILURE() << "a gate is narrower than its pattern for: " << text;
  }
  EXPECT_EQ(differing, 0);
}

// Texts at the edges of the tighter gates: ordinals in other scripts' digits, dotted and glued times,
// hours alone, and habit and past words in every case and place.
TEST(Gates, EdgeTextsAnswerTheSameWithEveryGateOpen) {
  const util::Zone zone = *util::Zone::named("America/New_York");
  const util::Instant sent_at = *util::parse_iso("2025-03-05T10:00:00-05:00");
  const std::vector<std::string> texts{
      "see you on the 3rd",
      "on THE 21ST then",
      "on the \xD9\xA3rd",
      "the \xE0\xA5\xA8nd works",
      "lunch at 7.30?",
      "by 7.30.",
      "7:30 it is",
      "call at 12:05pm",
      "dinner 3p.m. friday",
      "3 P.M. tomorrow",
      "a.m. or p. m.?",
      "come by 5ish",
      "at 5 tomorrow",
      "AT 9 then",
      "we meet every MONDAY at 9",
      "we usually go on sundays",
      "Mondays are for football at 6pm",
      "I WENT there yesterday at noon",
      "the call ended at midnight",
      "we used to meet at 10am",
      "remember when we met on the 2nd",
      "can't\tmake it friday",
      "WON'T\n  come tmrw",
      "Actually?",
      "push it back to monday",
      "RainCheck on sat",
      "sorry, move the call",
      "k\xE2\x84\xAAlvin at 7:30 pm",
      "\xC5\xBF"
      "aturday at 4 o'clock",
  };
  for (const std::string& text : texts) {
    const Answers gated = answers(text, sent_at, zone);
    detail::all_gates_open = true;
    const Answers open = answers(text, sent_at, zone);
    detail::all_gates_open = false;
    EXPECT_EQ(gated, open) << "a gate is narrower than its pattern for: " << text;
  }
}

}  // namespace
}  // namespace ferrowin::judgement
