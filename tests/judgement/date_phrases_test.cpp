/*
 * Runs short texts through candidates() and compares the day, kind, confidence, byte range,
 * orientation and hour of what comes back. Most tests call it through find(), which sends the text
 * at 10:00 on Wednesday 5 March 2025 with rolling forward switched on, so an expected day usually
 * makes sense only when counted from that date. Tables of rows drive the broad checks, and the
 * tests after them pin down year rolling, result order, overlaps and odd input. The tests share
 * only constants, so they can run in any order.
 */
#include "judgement/date_phrases.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::judgement {
namespace {

using namespace date::literals;
using std::chrono::hours;
using std::chrono::minutes;

// Wednesday 5 March 2025, 10:00 on the wall clock.
const util::LocalMicros WEDNESDAY = date::local_days{2025_y / 3 / 5} + hours{10};

// The defaults let a table row supply just its text. Pass a send time or false for roll_forward
// when the expected day depends on them.
std::vector<DayCandidate> find(std::string_view text, util::LocalMicros at = WEDNESDAY,
                               bool roll_forward = true) {
  return candidates(text, at, roll_forward);
}

// The end offset is exclusive. The candidate must come from this same text, since substr throws
// when the start lies past the end, and the returned view is good only as long as the text is.
std::string_view phrase_of(std::string_view text, const DayCandidate& c) {
  return text.substr(c.start, c.end - c.start);
}

// A row that leaves out the last two fields still checks them: it claims that the candidate has no
// orientation and no hour.
struct Single {
  std::string_view text;
  date::year_month_day day;
  std::string_view kind;
  double confidence;
  std::string_view phrase;
  std::optional<std::string_view> orientation = std::nullopt;
  std::optional<TimeOfDay> hour = std::nullopt;
};

// Texts that hold exactly one phrase naming a day.
const Single SINGLES[] = {
    {"mar 10", 2025_y / 3 / 10, kind::EXPLICIT, 0.95, "mar 10"},
    {"see you mar 1", 2026_y / 3 / 1, kind::EXPLICIT, 0.8, "mar 1"},
    {"March 1, 2024 was great", 2024_y / 3 / 1, kind::EXPLICIT, 0.97, "March 1, 2024"},
    {"Sept. 3rd works", 2025_y / 9 / 3, kind::EXPLICIT, 0.95, "Sept. 3rd"},
    {"on 15th of March", 2025_y / 3 / 15, kind::EXPLICIT, 0.95, "15th of March"},
    {"5 Jan 2026", 2026_y / 1 / 5, kind::EXPLICIT, 0.97, "5 Jan 2026"},
    {"report due 2025-04-09.", 2025_y / 4 / 9, kind::EXPLICIT, 0.97, "2025-04-09"},
    {"on 3/4", 2026_y / 3 / 4, kind::NUMERIC, 0.8, "3/4"},
    {"3/4 at 5", 2026_y / 3 / 4, kind::NUMERIC, 0.8, "3/4"},
    {"3/4 @5", 2026_y / 3 / 4, kind::NUMERIC, 0.8, "3/4"},
    {"due: 4/20", 2025_y / 4 / 20, kind::NUMERIC, 0.8, "4/20"},
    {"3/15", 2025_y / 3 / 15, kind::NUMERIC, 0.6, "3/15"},
    {"3/4      at      5", 2026_y / 3 / 4, kind::NUMERIC, 0.8, "3/4"},
    {"6/5 xylophones", 2025_y / 6 / 5, kind::NUMERIC, 0.6, "6/5"},
    {"12/25/24", 2024_y / 12 / 25, kind::NUMERIC, 0.9, "12/25/24"},
    {"rated 1/2/2026", 2026_y / 1 / 2, kind::NUMERIC, 0.9, "1/2/2026"},
    {"the 31st", 2025_y / 3 / 31, kind::ORDINAL, 0.7, "the 31st"},
    {"the 3rd", 2025_y / 4 / 3, kind::ORDINAL, 0.7, "the 3rd"},
    {"on the 5th", 2025_y / 3 / 5, kind::ORDINAL, 0.7, "on the 5th"},
    {"day after tomorrow", 2025_y / 3 / 7, kind::RELATIVE, 0.9, "day after tomorrow"},
    {"the day after tmr?", 2025_y / 3 / 7, kind::RELATIVE, 0.9, "day after tmr"},
    {"Tomorrow!", 2025_y / 3 / 6, kind::RELATIVE, 0.92, "Tomorrow"},
    {"2morrow", 2025_y / 3 / 6, kind::RELATIVE, 0.92, "2morrow"},
    {"tonite", 2025_y / 3 / 5, kind::RELATIVE, 0.9, "tonite"},
    {"this  evening", 2025_y / 3 / 5, kind::RELATIVE, 0.9, "this  evening"},
    {"yesterday", 2025_y / 3 / 4, kind::RELATIVE, 0.9, "yesterday", PAST},
    {"last night", 2025_y / 3 / 4, kind::RELATIVE, 0.9, "last night", PAST},
    {"two weeks ago", 2025_y / 2 / 19, kind::RELATIVE, 0.8, "two weeks ago", PAST},
    {"a couple of days ago", 2025_y / 3 / 3, kind::RELATIVE, 0.8, "a couple of days ago", PAST},
    {"a few weeks ago", 2025_y / 2 / 12, kind::RELATIVE, 0.8, "a few weeks ago", PAST},
    {"10 days ago", 2025_y / 2 / 23, kind::RELATIVE, 0.8, "10 days ago", PAST},
    {"friday", 2025_y / 3 / 7, kind::WEEKDAY, 0.82, "friday"},
    {"next friday", 2025_y / 3 / 14, kind::WEEKDAY, 0.82, "next friday"},
    {"wednesday", 2025_y / 3 / 12, kind::WEEKDAY, 0.82, "wednesday"},
    {"this wednesday", 2025_y / 3 / 5, kind::WEEKDAY, 0.82, "this wednesday"},
    {"this thurs", 2025_y / 3 / 6, kind::WEEKDAY, 0.82, "this thurs"},
    {"coming wednesday", 2025_y / 3 / 12, kind::WEEKDAY, 0.82, "coming wednesday"},
    {"next wednesday", 2025_y / 3 / 19, kind::WEEKDAY, 0.82, "next wednesday"},
    {"this coming monday", 2025_y / 3 / 10, kind::WEEKDAY, 0.82, "this coming monday"},
    {"last wednesday", 2025_y / 2 / 26, kind::WEEKDAY, 0.82, "last wednesday", PAST},
    {"last friday", 2025_y / 2 / 28, kind::WEEKDAY, 0.82, "last friday", PAST},
    {"last sun", 2025_y / 3 / 2, kind::WEEKDAY, 0.72, "last sun", PAST},
    {"sat night", 2025_y / 3 / 8, kind::WEEKDAY, 0.72, "sat"},
    {"by sun", 2025_y / 3 / 9, kind::WEEKDAY, 0.72, "sun"},
    {"this weekend", 2025_y / 3 / 8, kind::WEEKEND, 0.6, "this weekend"},
    {"the weekend", 2025_y / 3 / 8, kind::WEEKEND, 0.6, "the weekend"},
    {"next weekend", 2025_y / 3 / 15, kind::WEEKEND, 0.6, "next weekend"},
    {"by eod", 2025_y / 3 / 5, kind::DEADLINE, 0.85, "eod", std::nullopt, TimeOfDay{17, 0}},
    {"close of business", 2025_y / 3 / 5, kind::DEADLINE, 0.85, "close of business", std::nullopt,
     TimeOfDay{17, 0}},
    {"by eow", 2025_y / 3 / 7, kind::DEADLINE, 0.8, "eow", std::nullopt, TimeOfDay{17, 0}},
    {"end of this week", 2025_y / 3 / 7, kind::DEADLINE, 0.8, "end of this week", std::nullopt,
     TimeOfDay{17, 0}},
    {"eom", 2025_y / 3 / 31, kind::DEADLINE, 0.75, "eom", std::nullopt, TimeOfDay{17, 0}},
    {"next week", 2025_y / 3 / 10, kind::VAGUE, 0.4, "next week"},
    {"next month", 2025_y / 4 / 1, kind::VAGUE, 0.3, "next month"},
    {"in 2 hours", 2025_y / 3 / 5, kind::OFFSET, 0.85, "in 2 hours", std::nullopt, TimeOfDay{12, 0}},
    {"in 3 days", 2025_y / 3 / 8, kind::OFFSET, 0.85, "in 3 days"},
    {"in half an hour", 2025_y / 3 / 5, kind::OFFSET, 0.85, "in half an hour", std::nullopt,
     TimeOfDay{10, 30}},
    {"in couple of hours", 2025_y / 3 / 5, kind::OFFSET, 0.85, "in couple of hours", std::nullopt,
     TimeOfDay{12, 0}},
    {"in few days", 2025_y / 3 / 8, kind::OFFSET, 0.85, "in few days"},
    {"in an hr", 2025_y / 3 / 5, kind::OFFSET, 0.85, "in an hr", std::nullopt, TimeOfDay{11, 0}},
    {"in 90 mins", 2025_y / 3 / 5, kind::OFFSET, 0.85, "in 90 mins", std::nullopt, TimeOfDay{11, 30}},
    {"in 24 hours", 2025_y / 3 / 6, kind::OFFSET, 0.85, "in 24 hours"},
    {"in 2 wks", 2025_y / 3 / 19, kind::OFFSET, 0.85, "in 2 wks"},
    {"due within 2 days", 2025_y / 3 / 7, kind::OFFSET, 0.85, "in 2 days"},
    // Digits of other scripts count as digits, and case-folded letters still name their words.
    {"mar \u0661\u0660", 2025_y / 3 / 10, kind::EXPLICIT, 0.95, "mar \u0661\u0660"},
    {"thur\u017Fday", 2025_y / 3 / 6, kind::WEEKDAY, 0.82, "thur\u017Fday"},
};

// Rows at the same anchor show how the qualifiers differ. Sent on a Wednesday, "this wednesday" is
// the 5th itself, "wednesday" and "coming wednesday" are the 12th, "next wednesday" is the 19th
// and "last wednesday" is 26 February.
TEST(DatePhrases, EachFormGivesItsDayKindAndConfidence) {
  for (const Single& c : SINGLES) {
    SCOPED_TRACE(std::string(c.text));
    const auto found = find(c.text);
    // One result also means that no shorter phrase is reported from inside a longer one: "day
    // after tomorrow" must not give "tomorrow" as well.
    ASSERT_EQ(found.size(), 1U);
    // A stated year is kept even when it is past, as in "March 1, 2024", while "mar 1" without one
    // has gone by on 5 March and moves to 2026.
    EXPECT_EQ(found[0].day, c.day);
    EXPECT_EQ(found[0].kind, c.kind);
    // Confidence reflects how the day was stated: "mar 10" has 0.95, a full date with its year
    // 0.97, and "mar 1", which had to be rolled, 0.8. A bare "3/15" has 0.6, but "due: 4/20" has
    // 0.8 thanks to the word before it.
    EXPECT_DOUBLE_EQ(found[0].confidence, c.confidence);
    // The phrase is cut from the text as written, with its case and spacing. It may start inside a
    // word: "due within 2 days" gives "in 2 days".
    EXPECT_EQ(phrase_of(c.text, found[0]), c.phrase);
    EXPECT_EQ(found[0].orientation, c.orientation);
    // Hour offsets carry the resulting time, so "in 2 hours" from 10:00 gives 12:00, and deadlines
    // carry 17:00. Day offsets carry none, and neither does "in 24 hours".
    EXPECT_EQ(found[0].hour, c.hour);
  }
}

// Several rows are near twins of rows in SINGLES and mark the edge of a rule. "3/4" alone is a
// fraction but "on 3/4" is a date; "6/5 x 2" is turned down while "6/5 xylophones" is not; "in a
// couple of hours" gives nothing although "in couple of hours" does. Change such a pair together.
TEST(DatePhrases, TextsThatNameNoDay) {
  const std::string_view texts[] = {
      "feb 30",            // no such day
      "april 31st",        // no such day
      "2025-02-29",        // not a leap year
      "13/15",             // no thirteenth month
      "1/2 cup of flour",  // a quantity after the pair
      "1/2         cups",
      "3/4 often",              // "of" is tested as a prefix
      "6/5 x 2",                // "x" as a whole word
      "rated 4/5",              // a rating word before the pair
      "maybe 7/5 people",       // a hedge word before the pair
      "3/4",                    // reads as a fraction
      "2/10",                   // reads as a score
      "I sat down",             // an ordinary verb
      "it's sun",               // nothing makes "sun" a day
      "c'mon at 5",             // the apostrophe rules out the day word
      "mon working late",       // "work" counts only as a whole word
      "sun okay",               // "ok" counts only as a whole word
      "sat everyone down",      // "eve" counts only as a whole word
      "in a couple of hours",   // only one number word may follow "in"
      "Arthur and the statue",  // day names inside longer words
      "salmon at 7",
      "the 5 of us",
      "weekends are nice",
      "next weekday",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    EXPECT_TRUE(find(text).empty());
  }
}

// 1 March lies four days before the send day. Rolling moves it to 2026 and lowers the confidence
// from 0.95 to 0.8; without rolling, both the year and the confidence stay.
TEST(DatePhrases, MonthDayWithoutYearRollsForwardOnlyWhenAsked) {
  auto rolled = find("mar 1", WEDNESDAY, true);
  ASSERT_EQ(rolled.size(), 1U);
  EXPECT_EQ(rolled[0].day, 2026_y / 3 / 1);
  EXPECT_DOUBLE_EQ(rolled[0].confidence, 0.8);

  auto kept = find("mar 1", WEDNESDAY, false);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].day, 2025_y / 3 / 1);
  EXPECT_DOUBLE_EQ(kept[0].confidence, 0.95);

  // The send day itself does not count as past, so it is neither moved a year ahead nor marked
  // down, even though its midnight is already gone at 10:00.
  auto today = find("March 5", WEDNESDAY, true);
  ASSERT_EQ(today.size(), 1U);
  EXPECT_EQ(today[0].day, 2025_y / 3 / 5);
  EXPECT_DOUBLE_EQ(today[0].confidence, 0.95);

  // The same flag governs numeric dates: 14 February is past, yet it stays in 2025.
  auto numeric = find("2/14", WEDNESDAY, false);
  ASSERT_EQ(numeric.size(), 1U);
  EXPECT_EQ(numeric[0].day, 2025_y / 2 / 14);
  EXPECT_DOUBLE_EQ(numeric[0].confidence, 0.6);
}

// Not rolled forward, a date without a year is its occurrence nearest the send day, across the turn of
// the year either way.
TEST(DatePhrases, MonthDayWithoutYearNotRolledIsTheNearestOccurrence) {
  // From 31 December, "jan 3" is 3 days ahead in the new year. From 2 January, "dec 29" is 4 days
  // back in the old one.
  const util::LocalMicros new_years_eve = date::local_days{2025_y / 12 / 31} + hours{22};
  const util::LocalMicros second_of_january = date::local_days{2026_y / 1 / 2} + hours{9};
  struct Case {
    const char* text;
    util::LocalMicros at;
    date::year_month_day day;
  };
  // "jul 1" is the closest call: from 2 January 2026 it is 180 days ahead but 185 days back, so
  // the coming one wins.
  for (const Case& c :
       {Case{"jan 3", new_years_eve, 2026_y / 1 / 3}, Case{"1/15", new_years_eve, 2026_y / 1 / 15},
        Case{"dec 29", new_years_eve, 2025_y / 12 / 29}, Case{"dec 29", second_of_january, 2025_y / 12 / 29},
        Case{"12/29", second_of_january, 2025_y / 12 / 29}, Case{"jan 1", second_of_january, 2026_y / 1 / 1},
        Case{"jul 1", second_of_january, 2026_y / 7 / 1}}) {
    auto found = find(c.text, c.at, false);
    ASSERT_EQ(found.size(), 1U) << c.text;
    EXPECT_EQ(found[0].day, c.day) << c.text;
  }
}

// A past 29 February rolls into a year that lacks it: no day is made up in its place.
TEST(DatePhrases, LeapDayThatWouldRollIntoACommonYearGivesNothing) {
  // On 5 March 2024 that year's 29 February has just gone by, and rolling it would need 29
  // February 2025. Without rolling, the real day in 2024 is kept.
  const util::LocalMicros leap = date::local_days{2024_y / 3 / 5} + hours{10};
  EXPECT_TRUE(find("feb 29", leap, true).empty());
  EXPECT_TRUE(find("2/29", leap, true).empty());
  auto kept = find("feb 29", leap, false);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].day, 2024_y / 2 / 29);
  // Sent in 2025, the leap day has no date in the send year, and the search does not fall back to
  // the one in 2024.
  EXPECT_TRUE(find("feb 29", WEDNESDAY, false).empty());
}

// The send moment is split into a day and an hour so that rows stay short. When the day is absent
// the hour is not looked at; otherwise an omitted hour means that none may be found.
struct Anchored {
  std::string_view text;
  date::local_days anchor_day;
  int anchor_hour;
  std::optional<date::year_month_day> day;  // absent: no candidate at all
  std::optional<TimeOfDay> hour = std::nullopt;
};

// Days counted from other send days: month ends, year ends and the weekday edges of the rules.
const Anchored ANCHORED[] = {
    {"the 31st", date::local_days{2025_y / 4 / 1}, 10, 2025_y / 5 / 31},
    {"the 30th", date::local_days{2025_y / 1 / 31}, 10, std::nullopt},
    {"the 31st", date::local_days{2025_y / 1 / 31}, 10, 2025_y / 1 / 31},
    {"the 2nd", date::local_days{2025_y / 12 / 30}, 22, 2026_y / 1 / 2},
    {"jan 2", date::local_days{2025_y / 12 / 30}, 22, 2026_y / 1 / 2},
    {"1/15", date::local_days{2025_y / 12 / 30}, 22, 2026_y / 1 / 15},
    {"next month", date::local_days{2025_y / 12 / 30}, 22, 2026_y / 1 / 1},
    {"next week", date::local_days{2025_y / 12 / 30}, 22, 2026_y / 1 / 5},
    {"friday", date::local_days{2025_y / 12 / 30}, 22, 2026_y / 1 / 2},
    {"eom", date::local_days{2025_y / 12 / 30}, 22, 2025_y / 12 / 31, TimeOfDay{17, 0}},
    {"eom", date::local_days{2024_y / 2 / 3}, 9, 2024_y / 2 / 29, TimeOfDay{17, 0}},
    {"in 3 hours", date::local_days{2025_y / 12 / 31}, 22, 2026_y / 1 / 1, TimeOfDay{1, 0}},
    {"in 2 days", date::local_days{2025_y / 12 / 31}, 22, 2026_y / 1 / 2},
    {"yesterday", date::local_days{2026_y / 1 / 1}, 8, 2025_y / 12 / 31},
    {"next week", date::local_days{2025_y / 3 / 3}, 10, 2025_y / 3 / 10},             // a Monday
    {"eow", date::local_days{2025_y / 3 / 7}, 10, 2025_y / 3 / 7, TimeOfDay{17, 0}},  // a Friday
    {"this weekend", date::local_days{2025_y / 3 / 8}, 10, 2025_y / 3 / 8},           // a Saturday
    {"this weekend", date::local_days{2025_y / 3 / 9}, 10, 2025_y / 3 / 9},           // a Sunday
    {"weekend", date::local_days{2025_y / 3 / 9}, 10, 2025_y / 3 / 15},
    {"next weekend", date::local_days{2025_y / 3 / 9}, 10, 2025_y / 3 / 22},
};

// An ordinal is tried in the send month and then in the next. From 1 April "the 31st" skips to 31
// May, as April has no such day; from 31 January "the 30th" gives nothing, being past in January
// and missing in February.
TEST(DatePhrases, DaysCountFromTheSendDay) {
  for (const Anchored& c : ANCHORED) {
    // The send day belongs in the trace because texts such as "eom" and "next week" appear in
    // several rows with different anchors.
    SCOPED_TRACE(std::string(c.text) + " sent " + date::format("%F", c.anchor_day));
    // The hour can change the day: "in 3 hours" sent at 22:00 on 31 December lands at 01:00 on 1
    // January of the next year.
    const auto found = find(c.text, c.anchor_day + hours{c.anchor_hour});
    if (!c.day) {
      EXPECT_TRUE(found.empty());
      // The row ends here because the checks below read the first result and the expected day, and
      // neither exists.
      continue;
    }
    ASSERT_EQ(found.size(), 1U);
    // On Sunday 9 March "this weekend" is that same Sunday, plain "weekend" is Saturday the 15th
    // and "next weekend" Saturday the 22nd. "next week" means the following Monday, even when sent
    // on a Monday.
    EXPECT_EQ(found[0].day, *c.day);
    EXPECT_EQ(found[0].hour, c.hour);
  }
}

// 23:50:42 plus 30 minutes is 00:20:42 on the next day, so the day must move to the 6th and the
// hour must read 00:20.
TEST(DatePhrases, OffsetKeepsMinutesAndDropsSeconds) {
  const util::LocalMicros late =
      date::local_days{2025_y / 3 / 5} + hours{23} + minutes{50} + std::chrono::seconds{42};
  const auto found = find("in 30 min", late);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].day, 2025_y / 3 / 6);
  EXPECT_EQ(found[0].hour, (TimeOfDay{0, 20}));
}

// The text is an owning string because some rows are built by joining pieces, and a view of such a
// temporary would dangle.
struct DayWord {
  std::string text;
  bool is_day;
};

// The count is in pieces, whatever their byte length: 22 arrows are 22 code points but 66 bytes,
// which is how the table tells the two measures apart.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The short day words that are also ordinary words stand only in company that makes them days.
const DayWord DAY_WORDS[] = {
    {"see you sat night", true},
    {"on sun", true},
    {"wed?", true},
    {"mon works for me", true},
    {"sun ok", true},
    {"sat 10am", true},
    {"sat eve", true},
    {"mon @ 5", true},
    {"wed at 3", true},
    {"wed - ok", true},
    {"until: wed", true},
    {"I sat down", false},
    {"the sun is out", false},
    {"it's sun", false},
    {"'sat at 5", false},
    {"mon, 3pm", false},
    {"we wed in june", false},
    // Fourteen characters after the word, and twenty-four before it, counted in code points.
    {"sun" + repeat(" ", 13) + "5", true},
    {"sun" + repeat(" ", 14) + "5", false},
    {"on" + repeat(" ", 22) + "sun", true},
    {"on" + repeat(" ", 23) + "sun", false},
    {"on" + repeat("\u2192", 22) + "sun", true},
    {"on" + repeat("\u2192", 23) + "sun", false},
};

// The distance rows sit on either side of each limit. After 13 spaces the "5" is the 14th
// character past "sun" and counts; after 14 it is the 15th and does not. Before the word, "on" and
// 22 fillers make 24 characters and still reach; 23 fillers push the start of "on" out.
TEST(DatePhrases, AmbiguousDayWordsNeedCompany) {
  for (const DayWord& c : DAY_WORDS) {
    SCOPED_TRACE(std::string(c.text));
    int weekdays = 0;
    // Only weekday candidates are counted, so a phrase of another kind in the same text can
    // neither satisfy a row nor break it.
    for (const auto& found : find(c.text)) weekdays += found.kind == kind::WEEKDAY ? 1 : 0;
    if (c.is_day) {
      EXPECT_GE(weekdays, 1);
    } else {
      EXPECT_EQ(weekdays, 0);
    }
  }
}

// The text holds "tomorrow" twice, but the second is part of the longer phrase, hence two results
// and not three. The longer form comes first although it stands later in the text.
TEST(DatePhrases, TomorrowInsideTheDayAfterIsNotCountedTwice) {
  const std::string_view text = "tomorrow, or the day after tomorrow";
  const auto found = find(text);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(phrase_of(text, found[0]), "day after tomorrow");
  EXPECT_EQ(found[0].day, 2025_y / 3 / 7);
  EXPECT_EQ(phrase_of(text, found[1]), "tomorrow");
  // The start offset proves that this is the opening "tomorrow"; the phrase alone would match the
  // inner one just as well.
  EXPECT_EQ(found[1].start, 0U);
  EXPECT_EQ(found[1].day, 2025_y / 3 / 6);
}

// Results are grouped by family, here explicit, numeric, relative and then weekday, so "mar 20"
// comes first although it ends the text. Code that needs the earliest phrase must compare start
// offsets, not take the first element.
TEST(DatePhrases, FamiliesComeInFinderOrderAndLeftToRightWithin) {
  const std::string_view text = "friday or tuesday, not 3/15 or tomorrow or mar 20";
  const auto found = find(text);
  ASSERT_EQ(found.size(), 5U);
  EXPECT_EQ(phrase_of(text, found[0]), "mar 20");
  EXPECT_EQ(phrase_of(text, found[1]), "3/15");
  EXPECT_EQ(phrase_of(text, found[2]), "tomorrow");
  EXPECT_EQ(phrase_of(text, found[3]), "friday");
  EXPECT_EQ(phrase_of(text, found[4]), "tuesday");
  // Each weekday is counted from the send day, not from the phrase before it: the Tuesday after
  // Wednesday the 5th is the 11th.
  EXPECT_EQ(found[4].day, 2025_y / 3 / 11);
}

// Both results use the bytes of "15th". Overlap removes a candidate inside the relative family, as
// the "tomorrow" test shows, but not between explicit and ordinal.
TEST(DatePhrases, DifferentFamiliesMayShareText) {
  const std::string_view text = "the 15th of march";
  const auto found = find(text);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].kind, kind::EXPLICIT);
  EXPECT_EQ(phrase_of(text, found[0]), "15th of march");
  EXPECT_EQ(found[1].kind, kind::ORDINAL);
  EXPECT_EQ(phrase_of(text, found[1]), "the 15th");
}

// The accented letter takes two bytes and the arrow three, so "friday" starts at 3 + 2 + 1 + 3 + 1
// = 10. Counted in code points it would be 7, and cutting the phrase out of the text would go
// wrong.
TEST(DatePhrases, OffsetsAreBytesIntoTheText) {
  const std::string_view text = "caf\u00e9 \u2192 friday";
  const auto found = find(text);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].start, 10U);
  EXPECT_EQ(found[0].end, 16U);
}

// Very long or malformed text must neither throw nor give made-up days. The digit and slash runs
// only have to return; what they yield is left open.
TEST(DatePhrases, HostileTextNeverFails) {
  std::string digits;
  for (int i = 0; i < 20000; ++i) digits += static_cast<char>('0' + i % 10);
  std::string slashes;
  for (int i = 0; i < 5000; ++i) slashes += "1/1/";
  std::string long_text(200000, 'a');
  long_text += " see you friday";
  // Bytes that are not valid UTF-8 empty the whole result, even though "see you friday" before
  // them is well formed and would otherwise name a day.
  const std::string invalid = "see you friday \xff\xfe on the 5th";
  // Ends after two bytes of a three-byte sequence; a text cut short like this is treated as
  // invalid too, so "sat night" is not reported.
  const std::string truncated = "sat night \xe2\x82";

  EXPECT_TRUE(find("").empty());
  EXPECT_NO_THROW(find(digits));
  EXPECT_NO_THROW(find(slashes));
  EXPECT_TRUE(find(invalid).empty());
  EXPECT_TRUE(find(truncated).empty());
  // The length is passed because a view made from the literal alone would stop at the zero byte: 6
  // bytes, the zero and 7 more make 14.
  EXPECT_NO_THROW(find(std::string_view("on sun\0the 5th", 14)));

  const auto found = find(long_text);
  ASSERT_EQ(found.size(), 1U);
  // The 200000 letters and the 9 bytes of " see you " come before "friday", so a long lead-in
  // neither hides the phrase nor shifts its offset.
  EXPECT_EQ(found[0].start, 200009U);
}

}  // namespace
}  // namespace ferrowin::judgement
