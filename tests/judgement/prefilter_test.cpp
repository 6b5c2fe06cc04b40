#include "judgement/prefilter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowin::judgement {
namespace {

using Keys = std::vector<std::string>;

struct Case {
  std::string body;
  Keys expected;
};

TEST(Match, TagsForEachCase) {
  const std::vector<Case> cases{
      // Too short once trimmed, whatever the text holds; trimming and counting are by code point.
      {"ok", {}},
      {"  hi  ", {}},
      {"\u3000$5\u3000", {}},
      {"$5\u00e9", {}},
      {"$5\u00e9!", {"money"}},
      // Typographic punctuation is normalised before matching.
      {"I\u2019ll call you tomorrow", {"relative_day", "scheduling", "commitment"}},
      {"don\u2019t forget", {"request"}},
      {"this\u00a0morning", {"relative_day"}},
      // A contraction is one only with its apostrophe: "well" and "ill" are ordinary words.
      {"well done", {}},
      {"Well then you have a great weekend!", {"relative_day"}},
      // A dotted marker in capitals still makes a clock time.
      {"Dinner 7 P.M. ok", {"clock_time"}},
      {"Dinner 7 p. m. ok", {"clock_time"}},
      {"ill be there", {}},
      {"I'll be there", {"commitment"}},
      {"we\u2019ll bring it", {"commitment"}},
      // A space in a phrase is exactly one space, except where the date reader allows any white space:
      // what it reads must get through.
      {"this  morning", {"relative_day"}},
      {"this\tmorning", {"relative_day"}},
      {"send  it", {}},
      {"sending over the file", {"commitment"}},
      {"this weekend", {"relative_day"}},
      {"next month", {"relative_day"}},
      {"nextweek", {}},
      {"See you Wednesday", {"weekday"}},
      {"party saturday!", {"weekday"}},
      {"fri?", {"weekday"}},
      {"Friday", {"weekday"}},
      {"thurday works", {"weekday"}},
      {"wedsday", {"weekday"}},
      {"Friyay", {}},
      // Word boundaries are Unicode-aware: a letter with an accent is still a letter.
      {"due\u00f1o del sunset", {}},
      {"caf\u00e9 \u2014due", {"deadline"}},
      {"Wellington", {}},
      {"Jan. 5", {"month_date"}},
      {"january \t 12", {"month_date"}},
      {"Sept 3", {"month_date"}},
      {"march 5th", {"month_date"}},
      {"may 2024", {}},
      {"on 12/25", {"numeric_date"}},
      {"1-2-2024", {"numeric_date"}},
      {"code 123/456", {}},
      {"at 5pm", {"clock_time"}},
      {"at 5 PM", {"clock_time"}},
      {"at 10:30", {"clock_time"}},
      {"at 10:30 am", {"clock_time"}},
      {"at 5  pm", {"clock_time"}},
      {"room 1030pm", {}},
      // Digits of any script count, as in every other number pattern.
      {"at \u0665pm", {"clock_time"}},
      {"on \u0663/\u0664", {"numeric_date"}},
      {"asap pls", {"deadline"}},
      {"expires soon", {"deadline"}},
      {"cut off at noon", {"clock_time", "deadline"}},
      {"the cutoff", {"deadline"}},
      {"overdue", {}},
      {"rescheduling again", {"scheduling"}},
      {"Booked it", {"scheduling"}},
      {"calls", {}},
      {"dont forget the milk", {"request"}},
      {"can\tyou come", {}},
      {"refund pending", {"money"}},
      {"It was $40", {"money"}},
      {"costs $ 5", {"money"}},
      {"costs $  5", {}},
      {"$ only", {}},
      // Tags come in their fixed order, not in the order the text mentions them.
      {"$50 invoice due 5pm, please call - I'll send it 12/3 or Jan 4 monday tomorrow",
       {"relative_day", "weekday", "month_date", "numeric_date", "clock_time", "deadline", "scheduling",
        "request", "commitment", "money"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(match(c.body), c.expected);
  }
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Classify, IntentsForEachCase) {
  const std::vector<Case> cases{
      {"ok", {}},
      {"  hi  ", {}},
      {"I\u2019ll call you tomorrow", {"plan", "promise"}},
      {"well done", {}},
      {"we'll do it", {"promise"}},
      {"I feel ill", {}},
      {"It was $40", {"payment"}},
      {"it's $ 5", {"payment"}},
      {"$ only", {}},
      // A change of plan removes the plan.
      {"can't make it friday, can we do saturday instead?", {"reschedule"}},
      {"let's meet friday instead of thursday", {"reschedule"}},
      // A day prefix anywhere, then a "?" within 24 code points.
      {"lemon cake?", {"plan"}},
      {"lemon cake", {}},
      {"tomorrow " + repeated("\u00e9", 23) + "?", {"plan"}},
      {"tomorrow " + repeated("\u00e9", 24) + "?", {}},
      {"sunday\nat 5?", {"plan"}},
      {"Are u free?", {"plan"}},
      {"r you around", {"plan"}},
      {"are  you around", {}},
      {"what time", {"plan"}},
      {"when does it start", {"plan"}},
      {"need it by friday", {"deadline"}},
      {"by 5 please", {"deadline", "ask"}},
      {"by the way", {}},
      {"must be done", {"deadline"}},
      {"must be  done", {}},
      {"before the game", {"deadline"}},
      {"expires soon, asap", {}},
      {"due\u00f1o", {}},
      {"prepay", {}},
      {"venmo me", {"payment"}},
      {"pls send me the doc", {"ask"}},
      {"could you check the oven", {"ask"}},
      {"imma head out", {"promise"}},
      {"got it", {"promise"}},
      {"let you know soon", {"promise"}},
      {"gotta cancel tonight", {"reschedule"}},
      {"can\u2019t\n\n make it", {"reschedule"}},
      {"wont go", {"reschedule"}},
      {"raincheck?", {"reschedule"}},
      {"actually, what about 6?", {"reschedule"}},
      {"actually " + repeated("x", 31) + "?", {}},
      {"not going to show", {"reschedule", "invite"}},
      {"you\u2019re invited", {"invite"}},
      {"invitation attached", {"invite"}},
      {"house party", {"invite"}},
      {"showing", {}},
      {"let's grab dinner, I'll pay $20 by friday, can you send me an invite",
       {"plan", "deadline", "payment", "ask", "promise", "invite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(classify(c.body), c.expected);
  }
}

TEST(Intents, TableInOrderWithLookup) {
  const Keys keys{"plan", "deadline", "payment", "ask", "promise", "reschedule", "invite"};
  ASSERT_EQ(INTENTS().size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(INTENTS()[i].key, keys[i]);
    ASSERT_EQ(BY_KEY().count(keys[i]), 1U);
    EXPECT_EQ(BY_KEY().at(keys[i]), &INTENTS()[i]);
  }
  const Intent& reschedule = *BY_KEY().at("reschedule");
  EXPECT_EQ(reschedule.label, "Reschedule");
  EXPECT_EQ(reschedule.verb, "Confirm");
  EXPECT_DOUBLE_EQ(reschedule.weight, 1.1);
  EXPECT_EQ(BY_KEY().at("invite")->verb, "Respond to");
  EXPECT_DOUBLE_EQ(BY_KEY().at("deadline")->weight, 1.2);
}

// A stray broken byte must not hide the rest of the message from the patterns.
TEST(Match, BrokenUtf8IsReadAroundNotDropped) {
  EXPECT_EQ(match("see you tomorrow \xff"), Keys{"relative_day"});
  EXPECT_EQ(match("\xe2\x80 don\u2019t forget"), Keys{"request"});
  EXPECT_EQ(classify("need it by friday \xc3"), Keys{"deadline"});
}

}  // namespace
}  // namespace ferrowin::judgement
