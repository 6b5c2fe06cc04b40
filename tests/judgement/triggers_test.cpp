#include "judgement/triggers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ferrowin::judgement {
namespace {

TEST(Triggers, FindsEveryWordAnywhereIgnoringCase) {
  // Overlapping words and words inside other words must all be seen: the gates rely on it.
  Triggers t({"day", "today", "he", "she", "hers", "can't", "$", "by "});
  struct Case {
    const char* text;
    TriggerBits want;
  } cases[] = {
      {"See you TODAY", t.bits("day|today")},
      {"ushers", t.bits("he|she|hers")},
      {"I can't, $5 by Friday", t.bits("can't|$|by |day")},
      {"birthday", t.bits("day")},
      {"byFri cant", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(t.scan(c.text).found, c.want);
  }
}

TEST(Triggers, DigitAndExactnessFlags) {
  Triggers t({"sat", "week"});
  EXPECT_FALSE(t.scan("no numbers here").digit);
  EXPECT_TRUE(t.scan("at 5").digit);
  EXPECT_TRUE(t.scan("at \xD9\xA5").digit);  // ARABIC-INDIC DIGIT FIVE
  EXPECT_TRUE(t.scan("plain").exact);
  // The Kelvin sign and the long s match "k" and "s" when case is ignored: nothing may be skipped.
  EXPECT_FALSE(t.scan("wee\xE2\x84\xAA").exact);
  EXPECT_FALSE(t.scan("\xC5\xBF"
                      "at")
                   .exact);
  Gate gate{t.bits("week"), {}, false};
  EXPECT_TRUE(gate.open(t.scan("wee\xE2\x84\xAA")));
  EXPECT_FALSE(gate.open(t.scan("weak")));
}

TEST(Triggers, GatesNeedAnyAllAndDigit) {
  Triggers t({"next", "week", "month", "am"});
  Gate next_week{t.bits("week|month"), t.bits("next"), false};
  EXPECT_TRUE(next_week.open(t.scan("next month")));
  EXPECT_FALSE(next_week.open(t.scan("this week")));
  Gate clock{t.bits("am"), {}, true};
  EXPECT_TRUE(clock.open(t.scan("9am")));
  EXPECT_FALSE(clock.open(t.scan("spam")));
}

TEST(Triggers, RefusesWordsItCannotScanFor) {
  EXPECT_THROW(Triggers({"Upper"}), std::logic_error);
  EXPECT_THROW(Triggers({"tab\t"}), std::logic_error);
  Triggers t({"ok"});
  EXPECT_THROW(t.bits("missing"), std::logic_error);
}

}  // namespace
}  // namespace ferrowin::judgement
