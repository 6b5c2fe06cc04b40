#include "judgement/dates.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "judgement/date_phrases.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::judgement {
namespace {

using util::Instant;
using util::Zone;

// Wednesday 5 March 2025, 10:00 wall-clock time in `zone`.
Instant wednesday_ten(const Zone& zone) {
  return zone.at_local(util::LocalMicros(date::local_days(date::year{2025} / 3 / 5)) +
                       std::chrono::hours(10));
}

// "YYYY-MM-DD HH:MM" as the instant shows on its own offset.
std::string wall(const Instant& at) {
  auto local = at.local();
  auto day = std::chrono::floor<date::days>(local);
  date::year_month_day ymd{day};
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(local - day).count();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return buffer;
}

std::optional<DateRead> read_in(const Zone& zone, const std::string& text, bool roll_forward = true) {
  return read(text, wednesday_ten(zone), zone, roll_forward);
}

// The instant must carry the zone's own offset for that moment, daylight saving included.
void expect_zone_offset(const Zone& zone, const Instant& at) {
  EXPECT_EQ(at.offset_seconds(), zone.offset_at(at.utc())) << at.iso();
}

struct Example {
  const char* text;
  bool roll_forward;
  const char* when;  // wall-clock time in the anchoring zone; nullptr: no reading at all
  const char* kind;
  double confidence;
  bool time_known;
  bool all_day;
  const char* orientation;
  const char* end;  // nullptr: no end
  const char* phrase;
};

const std::vector<Example> EXAMPLES = {
    {"see you friday at 3pm", true, "2025-03-07 15:00", "weekday", 0.82, true, false, "future", nullptr,
     "friday"},
    {"can't do friday, how about saturday?", true, "2025-03-08 09:00", "weekday", 0.82, false, true, "future",
     nullptr, "saturday"},
    {"tomorrow works, or thursday?", true, "2025-03-06 09:00", "relative", 0.92, false, true, "future",
     nullptr, "tomorrow"},
    {"dinner at 7pm", true, "2025-03-05 19:00", "clock", 0.55, true, false, "future", nullptr, ""},
    {"dinner at 7", true, nullptr, "", 0, false, false, "", nullptr, ""},
    {"lunch tomorrow", true, "2025-03-06 12:00", "relative", 0.92, false, false, "future", nullptr,
     "tomorrow"},
    {"meeting tomorrow 2-4pm", true, "2025-03-06 14:00", "relative", 0.92, true, false, "future",
     "2025-03-06 16:00", "tomorrow"},
    {"from 9am to 5pm on the 20th", true, "2025-03-20 09:00", "ordinal", 0.7, true, false, "future",
     "2025-03-20 17:00", "on the 20th"},
    {"party at midnight friday", true, "2025-03-07 23:59", "weekday", 0.82, true, false, "future", nullptr,
     "friday"},
    {"I saw her monday", true, "2025-03-03 09:00", "weekday", 0.82, false, true, "past", nullptr, "monday"},
    {"yoga every tuesday", true, "2025-03-11 09:00", "weekday", 0.82, false, true, "habitual", nullptr,
     "tuesday"},
    {"March 1 was fun", true, "2025-03-01 09:00", "explicit", 0.8, false, true, "past", nullptr, "March 1"},
    {"March 1 is the deadline", false, "2025-03-01 09:00", "explicit", 0.95, false, true, "future", nullptr,
     "March 1"},
    {"thanks, sounds good", true, nullptr, "", 0, false, false, "", nullptr, ""},
    {"gym at 6pm every day", true, "2025-03-05 18:00", "clock", 0.55, true, false, "habitual", nullptr, ""},
    {"we went out yesterday", true, "2025-03-04 09:00", "relative", 0.9, false, true, "past", nullptr,
     "yesterday"},
    {"call me in 2 hours", true, "2025-03-05 12:00", "offset", 0.85, true, false, "future", nullptr,
     "in 2 hours"},
    {"report due eod", true, "2025-03-05 17:00", "deadline", 0.85, true, false, "future", nullptr, "eod"},
    {"report due eod, by 3pm", true, "2025-03-05 15:00", "deadline", 0.85, true, false, "future", nullptr,
     "eod"},
};

void check_examples(const Zone& zone) {
  for (const auto& e : EXAMPLES) {
    SCOPED_TRACE(std::string(e.text) + " in " + zone.name());
    auto r = read_in(zone, e.text, e.roll_forward);
    if (e.when == nullptr) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(wall(r->when), e.when);
    expect_zone_offset(zone, r->when);
    EXPECT_EQ(r->kind, e.kind);
    EXPECT_DOUBLE_EQ(r->confidence, e.confidence);
    EXPECT_EQ(r->time_known, e.time_known);
    EXPECT_EQ(r->all_day, e.all_day);
    EXPECT_EQ(r->orientation, e.orientation);
    EXPECT_EQ(r->phrase, e.phrase);
    if (e.end == nullptr) {
      EXPECT_FALSE(r->end.has_value());
    } else {
      ASSERT_TRUE(r->end.has_value());
      EXPECT_EQ(wall(*r->end), e.end);
      expect_zone_offset(zone, *r->end);
    }
  }
}

TEST(DateRead, ExamplesInUtc) {
  check_examples(Zone::utc());
}

// New York changes to daylight saving time on 9 March, so the 20th carries -04:00 while the
// message was sent at -05:00.
TEST(DateRead, ExamplesInNewYork) {
  auto zone = Zone::named("America/New_York");
  ASSERT_TRUE(zone.has_value());
  check_examples(*zone);
  auto r = read_in(*zone, "from 9am to 5pm on the 20th");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->when.iso(), "2025-03-20T09:00:00-04:00");
  EXPECT_EQ(r->end->iso(), "2025-03-20T17:00:00-04:00");
}

// The day is fixed by "tomorrow" (Thursday 6 March); only the time of day and the end vary.
struct TimeCase {
  const char* text;
  const char* when;  // time of day on 6 March
  bool time_known;
  bool all_day;
  const char* end;  // nullptr: none
};

void check_times(const std::vector<TimeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_in(Zone::utc(), c.text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(wall(r->when), std::string("2025-03-06 ") + c.when);
    EXPECT_EQ(r->time_known, c.time_known);
    EXPECT_EQ(r->all_day, c.all_day);
    if (c.end == nullptr) {
      EXPECT_FALSE(r->end.has_value()) << r->end->iso();
    } else {
      ASSERT_TRUE(r->end.has_value());
      EXPECT_EQ(wall(*r->end), std::string("2025-03-06 ") + c.end);
    }
  }
}

TEST(DateRead, ClockRules) {
  check_times({
      // Ranges: the marker after the end applies to the start.
      {"tomorrow 10-2pm", "10:00", true, false, "14:00"},
      {"tomorrow 2-4pm", "14:00", true, false, "16:00"},
      {"tomorrow 2 - 4 PM", "14:00", true, false, "16:00"},
      {"tomorrow 12-1am", "00:00", true, false, "01:00"},
      {"tomorrow 12-2pm", "12:00", true, false, "14:00"},
      {"tomorrow 9:30-11am", "09:30", true, false, "11:00"},
      {"tomorrow 9am-5:15pm", "09:00", true, false, "17:15"},
      {"tomorrow 5-5pm", "17:00", true, false, nullptr},   // an end must lie after the start
      {"tomorrow 9-14pm", "21:00", true, false, nullptr},  // an end above 12 with a marker is no end
      // A malformed range is passed over whole, and the next good time is read.
      {"tomorrow 24-2pm or 5pm", "17:00", true, false, nullptr},
      {"tomorrow 9-60pm or 5pm", "17:00", true, false, nullptr},
      {"tomorrow 9:75-11pm or 5pm", "17:00", true, false, nullptr},
      {"tomorrow 24-2pm", "09:00", false, true, nullptr},
      // A malformed time is no reason to stop looking; dotted times and dotted markers are times.
      {"tomorrow I cud pick you up bout 7.30pm", "19:30", true, false, nullptr},
      {"tomorrow 99pm or 4pm", "16:00", true, false, nullptr},
      {"tomorrow at 3p.m. ok", "15:00", true, false, nullptr},
      {"tomorrow at 3 p. m.", "15:00", true, false, nullptr},
      {"tomorrow at 8.15", "08:15", true, false, nullptr},
      {"tomorrow, it costs 7.30", "09:00", false, true, nullptr},  // a price, not a time
      // Single clock times.
      {"tomorrow 14:30", "14:30", true, false, nullptr},
      {"tomorrow 12am", "00:00", true, false, nullptr},
      {"tomorrow 12pm", "12:00", true, false, nullptr},
      {"tomorrow 7:45 pm", "19:45", true, false, nullptr},
      {"tomorrow 14:30pm", "09:00", false, true, nullptr},
      {"tomorrow 13pm, or noon", "12:00", true, false, nullptr},
      {"tomorrow 25:00 or 3pm", "15:00", true, false, nullptr},
      {"tomorrow 0pm", "09:00", false, true, nullptr},
      // Noon and midnight lose to any stated time.
      {"tomorrow at noon", "12:00", true, false, nullptr},
      {"tomorrow midday", "12:00", true, false, nullptr},
      {"tomorrow at midnight", "23:59", true, false, nullptr},
      {"tomorrow at noon, or 3pm", "15:00", true, false, nullptr},
      {"tomorrow at midnight or 11pm", "23:00", true, false, nullptr},
      // End times from "to", "until" and a dash.
      {"tomorrow 5pm to 7", "17:00", true, false, "19:00"},
      {"tomorrow 9am to 5", "09:00", true, false, nullptr},
      {"tomorrow 10am until 1pm", "10:00", true, false, "13:00"},
      {"tomorrow 10am to 13", "10:00", true, false, "13:00"},
      {"tomorrow 14:00 to 16:00", "14:00", true, false, nullptr},  // the assumed "pm" rules out 16
      {"tomorrow 14:00 to 4", "14:00", true, false, "16:00"},
      {"tomorrow 3pm until 11am", "15:00", true, false, nullptr},
      {"tomorrow 11:30am to 12:75", "11:30", true, false, nullptr},
      {"tomorrow noon-2", "12:00", true, false, "14:00"},
      {"tomorrow at noon till 1", "12:00", true, false, "13:00"},
      // "1:30" is a stated time, and without a marker not one before waking hours.
      {"tomorrow at noon till 1:30", "13:30", true, false, nullptr},
  });
}

// A range whose start has gone by this morning is read in the evening, its end with it, in any zone.
TEST(DateRead, ARangeReadInTheEveningTakesItsEndAlong) {
  for (const char* name : {"UTC", "Australia/Lord_Howe"}) {
    const Zone zone = *Zone::named(name);
    for (const char* text : {"7:54-9", "7:30-9"}) {
      SCOPED_TRACE(std::string(name) + ": " + text);
      const auto r = read_in(zone, text);
      ASSERT_TRUE(r.has_value());
      ASSERT_TRUE(r->end.has_value());
      EXPECT_GT(*r->end, r->when);
      EXPECT_EQ(wall(*r->end), "2025-03-05 21:00");
    }
  }
}

TEST(DateRead, BareHourAndPartOfDay) {
  check_times({
      {"tomorrow 5ish", "17:00", true, false, nullptr},
      {"tomorrow at 7-ish", "19:00", true, false, nullptr},
      {"tomorrow at 5", "17:00", true, false, nullptr},
      {"tomorrow at 10", "10:00", true, false, nullptr},
      {"tomorrow at 8", "08:00", true, false, nullptr},
      {"tomorrow at 0", "00:00", true, false, nullptr},
      {"tomorrow at 23", "23:00", true, false, nullptr},
      {"tomorrow at 24", "09:00", false, true, nullptr},
      {"tomorrow at 123", "09:00", false, true, nullptr},
      {"tomorrow at 10:", "09:00", false, true, nullptr},
      {"tomorrow at 10 :", "09:00", false, true, nullptr},
      {"tomorrow at 3 or 6ish", "15:00", true, false, nullptr},  // the leftmost of either form
      {"lunch tomorrow at 2", "14:00", true, false, nullptr},    // a bare hour beats a part of the day
      // Parts of the day: the first of the list, wherever it stands in the text.
      {"breakfast tomorrow", "09:00", false, false, nullptr},
      {"tomorrow morning", "09:00", false, false, nullptr},
      {"brunch tomorrow", "11:00", false, false, nullptr},
      {"tomorrow afternoon", "14:00", false, false, nullptr},
      {"tomorrow after school", "17:00", false, false, nullptr},
      {"tomorrow evening", "18:00", false, false, nullptr},
      {"dinner tomorrow", "19:00", false, false, nullptr},
      {"tomorrow night", "20:00", false, false, nullptr},
      {"dinner tomorrow, or lunch", "12:00", false, false, nullptr},
      {"tomorrow night, then breakfast", "09:00", false, false, nullptr},
      {"tomorrow mornings", "09:00", false, true, nullptr},  // whole words only
  });
  auto tonight = read_in(Zone::utc(), "tonight?");
  ASSERT_TRUE(tonight.has_value());
  EXPECT_EQ(wall(tonight->when), "2025-03-05 19:00");
  EXPECT_FALSE(tonight->time_known);
  EXPECT_FALSE(tonight->all_day);
}

struct Choice {
  const char* text;
  const char* day;
  const char* phrase;
  const char* orientation;
};

void check_choices(const std::vector<Choice>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_in(Zone::utc(), c.text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(wall(r->when).substr(0, 10), c.day);
    EXPECT_EQ(r->phrase, c.phrase);
    EXPECT_EQ(r->orientation, c.orientation);
  }
}

// Grades are the confidence rounded as stored: 0.95 and 0.92 both grade 0.9, 0.85 and 0.82 grade
// 0.8, 0.75 grades 0.8; equal grades fall to the earlier phrase.
TEST(DateRead, ChoiceByOrientationGradeAndPosition) {
  check_choices({
      {"tomorrow or mar 6", "2025-03-06", "tomorrow", "future"},
      {"mar 6 or tomorrow", "2025-03-06", "mar 6", "future"},
      {"friday or in 2 days", "2025-03-07", "friday", "future"},
      {"in 3 days or friday", "2025-03-08", "in 3 days", "future"},
      {"eom or friday", "2025-03-31", "eom", "future"},
      {"friday or eom", "2025-03-07", "friday", "future"},
      {"next week or friday", "2025-03-07", "friday", "future"},
      // A looking-ahead phrase beats a routine, and a routine beats a recollection.
      {"I went monday. see you friday", "2025-03-07", "friday", "future"},
      {"we always meet tuesday. see you friday!", "2025-03-07", "friday", "future"},
      {"I went friday. usually we go tuesday", "2025-03-11", "tuesday", "habitual"},
  });
}

TEST(DateRead, TurningDown) {
  const std::string accent = "\xC3\xA9";  // one code point, two bytes
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += accent;
  check_choices({
      {"can't do friday, how about saturday?", "2025-03-08", "saturday", "future"},
      {"friday or saturday", "2025-03-07", "friday", "future"},
      {"cant friday, saturday instead", "2025-03-08", "saturday", "future"},
      {"not friday, saturday or thursday", "2025-03-06", "thursday", "future"},
      // The last in finder order, not in text order: "the 20th" is found before any weekday.
      {"can't tomorrow, friday or the 20th", "2025-03-07", "friday", "future"},
      // A later day that looks back is never offered instead.
      {"can't friday. saturday was great", "2025-03-07", "friday", "future"},
      // The stretch starts 20 characters (not bytes) before the chosen phrase.
      {("no " + sixteen + " friday or saturday").c_str(), "2025-03-08", "saturday", "future"},
      {("no " + sixteen + accent + " friday or saturday").c_str(), "2025-03-07", "friday", "future"},
      {"not sure yet, but maybe friday works, or saturday", "2025-03-07", "friday", "future"},
      {"not sure, but maybe friday works, or saturday", "2025-03-08", "saturday", "future"},
      // The stretch is read as if the text ended at the later phrase, so a word cut there counts.
      {"friday or nothe 20th", "2025-03-20", "the 20th", "future"},
  });
}

TEST(DateRead, ClauseOrientation) {
  check_choices({
      // A question about the past is still about the past.
      {"did you go monday?", "2025-03-03", "monday", "past"},
      {"did you go monday?!", "2025-03-03", "monday", "past"},
      {"how was your weekend?", "2025-03-01", "weekend", "past"},
      {"are you free monday?", "2025-03-10", "monday", "future"},
      {"did you want to meet monday?", "2025-03-10", "monday", "future"},
      // A past weekend is the latest one (5 March 2025 is a Wednesday).
      {"hope your weekend was nice", "2025-03-01", "weekend", "past"},
      // A plan in a sub-clause of its own is not made past by a past word beside it.
      {"He got in touch with me last night and wants me to meet him today at 2 pm", "2025-03-05", "today",
       "future"},
      {"I saw him today at 2 pm", "2025-03-05", "today", "past"},
      {"we went out friday and had fun", "2025-02-28", "friday", "past"},
      {"did you go monday. ok", "2025-03-03", "monday", "past"},
      {"did you go monday; ok?", "2025-03-03", "monday", "past"},
      {"I saw her wednesday", "2025-03-05", "wednesday", "past"},
      {"I saw it and will fix it friday", "2025-03-07", "friday", "future"},
      {"remember when we met on march 20", "2025-03-20", "march 20", "past"},
      {"we met on march 1, 2026 already", "2025-03-01", "march 1, 2026", "past"},  // even a stated year
      {"last friday was fun", "2025-02-28", "last friday", "past"},
      {"we went friday\nsee you monday", "2025-03-10", "monday", "future"},
      {"every other friday", "2025-03-07", "friday", "habitual"},
      {"tuesdays and friday", "2025-03-07", "friday", "habitual"},
  });
}

// The offset of the day itself applies, not the one in force when the message was sent.
TEST(DateRead, DaylightSavingChangeOvernight) {
  struct Case {
    const char* zone;
    const char* sent;
    const char* text;
    const char* when;
  };
  const Case cases[] = {
      {"America/New_York", "2025-03-08T10:00:00-05:00", "tomorrow at 9am", "2025-03-09T09:00:00-04:00"},
      {"America/New_York", "2025-03-08T10:00:00-05:00", "tomorrow", "2025-03-09T09:00:00-04:00"},
      {"America/New_York", "2025-11-01T10:00:00-04:00", "tomorrow at 9am", "2025-11-02T09:00:00-05:00"},
      {"Europe/London", "2025-03-29T10:00:00+00:00", "tomorrow at 9am", "2025-03-30T09:00:00+01:00"},
      {"Europe/London", "2025-03-29T10:00:00+00:00", "tomorrow 9am-5pm", "2025-03-30T09:00:00+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    auto zone = Zone::named(c.zone);
    ASSERT_TRUE(zone.has_value());
    auto sent = util::parse_iso(c.sent);
    ASSERT_TRUE(sent.has_value());
    auto r = read(c.text, *sent, zone);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->when.iso(), c.when);
  }
  auto london = Zone::named("Europe/London");
  auto r = read("tomorrow 9am-5pm", *util::parse_iso("2025-03-29T10:00:00Z"), london);
  ASSERT_TRUE(r.has_value() && r->end.has_value());
  EXPECT_EQ(r->end->iso(), "2025-03-30T17:00:00+01:00");
}

// A reading that looks ahead never lands before the minute its message was sent; one that looks back
// may. Numeric dates follow the order the source writes its own dates in, and a first number above
// 12 can only be a day. Send times are UTC; 5 March 2025 is a Wednesday.
TEST(DateRead, NeverBeforeItsOwnMessageUnlessLookingBack) {
  using core::DateOrder;
  struct Case {
    const char* text;
    const char* sent;
    const char* when;  // wall-clock time in UTC; nullptr: no reading
    const char* orientation;
    DateOrder order = DateOrder::Unknown;
  };
  const Case cases[] = {
      // The time of day belongs to the day named in its own clause.
      {"SORRY ABOUT TONIGHT! I REALLY WANNA SEE U TOMORROW SO CALL ME AT 9", "2025-03-05T14:30:00Z",
       "2025-03-06 09:00", "future"},
      {"thanks for today! see you tomorrow at 3", "2025-03-05T10:00:00Z", "2025-03-06 15:00", "future"},
      {"friday works. saturday at 3pm?", "2025-03-05T10:00:00Z", "2025-03-08 15:00", "future"},
      // A clock time alone that has gone by means the next day, unless its clause looks back.
      {"I will call you at noon", "2025-03-05T14:30:00Z", "2025-03-06 12:00", "future"},
      {"I will call you at noon", "2025-03-05T10:00:00Z", "2025-03-05 12:00", "future"},
      {"I will call you at noon", "2025-03-05T12:00:40Z", "2025-03-05 12:00", "future"},  // the same minute
      {"meeting at 9am", "2025-03-05T14:30:00Z", "2025-03-06 09:00", "future"},
      {"call me at 09:30", "2025-03-05T14:30:00Z", "2025-03-06 09:30", "future"},  // 24-hour, as written
      // An hour without "am" or "pm" is the later one when the earlier has gone by, would fall before
      // waking hours, or when its clause names the afternoon or the evening.
      {"call me at 9:30", "2025-03-05T14:30:00Z", "2025-03-05 21:30", "future"},
      {"won't be home until about 7:30", "2025-03-05T14:30:00Z", "2025-03-05 19:30", "future"},
      {"this afternoon, say at 1:30?", "2025-03-05T09:00:00Z", "2025-03-05 13:30", "future"},
      {"Thursday at 2:00 EST", "2025-03-05T09:00:00Z", "2025-03-06 14:00", "future"},
      {"tonight at 8", "2025-03-05T06:00:00Z", "2025-03-05 20:00", "future"},
      {"tomorrow at 8:30", "2025-03-05T14:30:00Z", "2025-03-06 08:30", "future"},
      {"see you at 12 today", "2025-03-05T14:30:00Z", "2025-03-05 23:59", "future"},
      {"see you at 12 today", "2025-03-05T09:00:00Z", "2025-03-05 12:00", "future"},
      // A part of the day counts for the day of its own clause, never from another phrase or a farewell,
      // and a morning of the same day spoken of after noon is over.
      {"have a good night and i will give u a call tomorrow", "2025-03-05T08:00:00Z", "2025-03-06 09:00",
       "future"},
      {"ran dry last night and I can't pick up more until sunday", "2025-03-05T15:00:00Z", "2025-03-09 09:00",
       "future"},
      {"NOT COMIN 2NITE! EXPLAIN EVERYTHIN ON MON", "2025-03-05T15:00:00Z", "2025-03-10 09:00", "future"},
      {"will buzz u wedlunch", "2025-03-04T09:00:00Z", "2025-03-05 12:00", "future"},
      {"I felt awful this morning but we leave on sat", "2025-03-05T15:00:00Z", "2025-03-08 09:00", "future"},
      {"I felt awful this morning", "2025-03-05T15:00:00Z", "2025-03-05 09:00", "past"},
      {"see you this morning", "2025-03-05T07:00:00Z", "2025-03-05 09:00", "future"},
      {"He says he'll call when his friend got the money, before the end of the week", "2025-03-05T09:00:00Z",
       "2025-03-07 17:00", "future"},
      {"It wont b until 2.15, is that ok?", "2025-03-05T09:00:00Z", "2025-03-05 14:15", "future"},
      {"C YA 2MORO!", "2025-03-05T09:00:00Z", "2025-03-06 09:00", "future"},
      {"dont make plans for nxt wknd", "2025-03-05T09:00:00Z", "2025-03-08 09:00", "future"},
      {"tot about u 2day", "2025-03-05T09:00:00Z", "2025-03-05 09:00", "future"},
      // A weekday with its date beside it names that date (25 September 2025 is a Thursday).
      {"possibly Tuesday evening (10/16)", "2025-09-25T10:00:00Z", "2025-10-16 18:00", "future"},
      {"friday, march 14 works", "2025-03-05T10:00:00Z", "2025-03-14 09:00", "future"},
      {"gym at 6pm every day", "2025-03-05T19:00:00Z", "2025-03-06 18:00", "habitual"},
      {"we had lunch at noon", "2025-03-05T14:30:00Z", "2025-03-05 12:00", "past"},
      // A bare hour read as morning that has gone by on the named day means the evening.
      {"see you today at 9", "2025-03-05T14:30:00Z", "2025-03-05 21:00", "future"},
      {"tonight at 10?", "2025-03-05T14:30:00Z", "2025-03-05 22:00", "future"},
      {"see you today at 9", "2025-03-05T08:00:00Z", "2025-03-05 09:00", "future"},
      // A bare hour with no day is no reading at all; a day named with only an implied time stays.
      {"CALL ME AT 9", "2025-03-05T14:30:00Z", nullptr, ""},
      {"dinner tonight?", "2025-03-05T20:30:00Z", "2025-03-05 19:00", "future"},
      {"I saw her monday", "2025-03-05T14:30:00Z", "2025-03-03 09:00", "past"},
      // Numeric dates.
      {"Dinner on 20/12 at 19:30", "2025-12-14T10:00:00Z", "2025-12-20 19:30", "future"},
      {"Dinner on 20/12 at 19:30", "2025-12-14T10:00:00Z", "2025-12-20 19:30", "future", DateOrder::DayFirst},
      {"Dinner on 20/12 at 19:30", "2025-12-14T10:00:00Z", "2025-12-20 19:30", "future",
       DateOrder::MonthFirst},
      {"Dinner on 5/12 at 19:30", "2025-03-05T10:00:00Z", "2025-12-05 19:30", "future", DateOrder::DayFirst},
      {"Dinner on 5/12 at 19:30", "2025-03-05T10:00:00Z", "2025-05-12 19:30", "future"},
      {"Dinner on 5/12 at 19:30", "2025-03-05T10:00:00Z", "2025-05-12 19:30", "future",
       DateOrder::MonthFirst},
      {"on 13/1", "2025-03-05T10:00:00Z", "2026-01-13 09:00", "future"},  // rolled into next year
      {"due 31/12/24", "2025-03-05T10:00:00Z", "2024-12-31 09:00", "future"},
      {"2/3 of us", "2025-03-05T10:00:00Z", nullptr, "", DateOrder::DayFirst},  // still a fraction
      {"we're open 24/7", "2025-03-05T10:00:00Z", nullptr, ""},
      {"party on 24/7", "2025-03-05T10:00:00Z", "2025-07-24 09:00", "future"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + std::string(" sent ") + c.sent);
    auto r = read(c.text, *util::parse_iso(c.sent), Zone::utc(), true, c.order);
    if (c.when == nullptr) {
      EXPECT_FALSE(r.has_value()) << wall(r->when);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(wall(r->when), c.when);
    EXPECT_EQ(r->orientation, c.orientation);
  }
  // A range that has gone by moves whole.
  auto range = read("2-4pm works", *util::parse_iso("2025-03-05T15:00:00Z"), Zone::utc());
  ASSERT_TRUE(range.has_value() && range->end.has_value());
  EXPECT_EQ(wall(range->when), "2025-03-06 14:00");
  EXPECT_EQ(wall(*range->end), "2025-03-06 16:00");
}

// Without a zone the machine's applies, and a change of TZ between calls is seen at once.
TEST(DateRead, MachineZoneFollowsTz) {
  auto sent = *util::parse_iso("2025-03-05T23:30:00+00:00");
  {
    testing::ScopedEnv tz("TZ", "America/New_York");
    auto r = read("tomorrow at 9am", sent);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->when.iso(), "2025-03-06T09:00:00-05:00");  // sent on the 5th in New York
  }
  {
    testing::ScopedEnv tz("TZ", "Asia/Tokyo");
    auto r = read("tomorrow at 9am", sent);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->when.iso(), "2025-03-07T09:00:00+09:00");  // already the 6th in Tokyo
  }
  auto r = read("tomorrow at 9am", sent);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->when.iso(), "2025-03-06T09:00:00+00:00");
}

TEST(DateRead, NormalisedBeforeReading) {
  // A typographic apostrophe still declines, and the phrase comes from the normalised text.
  auto r = read_in(Zone::utc(), "can\xE2\x80\x99t do friday, how about saturday?");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->phrase, "saturday");
  // An en dash makes a range.
  r = read_in(Zone::utc(),
              "tomorrow 2\xE2\x80\x93"
              "4pm");
  ASSERT_TRUE(r.has_value() && r->end.has_value());
  EXPECT_EQ(wall(*r->end), "2025-03-06 16:00");
}

// Reading never throws, whatever the text or the send time.
TEST(DateRead, TotalOnHostileInput) {
  const Zone utc = Zone::utc();
  auto broken = read_in(utc, "tomorrow\xFF at 5pm \xC3");  // broken UTF-8 is read with replacements
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(wall(broken->when), "2025-03-06 17:00");
  EXPECT_EQ(broken->phrase, "tomorrow");
  EXPECT_FALSE(read_in(utc, "").has_value());
  EXPECT_FALSE(read_in(utc, std::string(1, '\0') + "\x01\x02").has_value());

  std::string digits(200000, '9');
  EXPECT_NO_THROW(read_in(utc, digits + "pm tomorrow"));
  EXPECT_FALSE(read_in(utc, digits + "pm tomorrow")->time_known);

  std::string many;
  for (int i = 0; i < 20000; ++i) many += "not friday, saturday at 5pm? ";
  auto r = read_in(utc, many);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(wall(r->when), "2025-03-08 17:00");

  std::string one_clause;
  for (int i = 0; i < 20000; ++i) one_clause += "monday tuesday ";
  EXPECT_TRUE(read_in(utc, one_clause).has_value());

  for (const char* sent : {"0001-01-01T00:00:00Z", "9999-12-31T23:00:00Z", "1970-01-01T00:00:00Z"}) {
    SCOPED_TRACE(sent);
    EXPECT_NO_THROW(
        read("the 31st, or next month at 5pm", *util::parse_iso(sent), Zone::named("Asia/Tokyo")));
  }
}

}  // namespace
}  // namespace ferrowin::judgement
