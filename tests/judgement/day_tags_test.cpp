// A message the prefilter gives no tag is never read at all, so whatever the date reader can read
// must get a day or time tag. One table runs through both; the texts built from every word the
// patterns look for check the same promise more widely.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "judgement/dates.hpp"
#include "judgement/prefilter.hpp"
#include "tests/judgement/rule_texts.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {
namespace {

const std::vector<std::string> DAY_TAGS{"relative_day", "weekday", "month_date", "numeric_date",
                                        "clock_time"};

util::Instant sent_at() {
  return *util::parse_iso("2025-03-05T10:00:00+00:00");
}

bool has_tag(const std::vector<std::string>& tags, const std::string& tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

TEST(DayTags, WhatTheReaderReadsTheFilterLetsThrough) {
  struct Case {
    const char* text;
    const char* tag;  // the day or time tag it must get
  };
  const Case cases[] = {
      // Relative days, in the spellings people type.
      {"i.ll be free next weekend", "relative_day"},
      {"tonite", "relative_day"},
      {"see you 2nite", "relative_day"},
      {"tmrw works", "relative_day"},
      {"tmr?", "relative_day"},
      {"call me tomorow", "relative_day"},
      {"day after tmrw", "relative_day"},
      {"this\tafternoon", "relative_day"},
      {"this  morning", "relative_day"},
      {"the weekend?", "relative_day"},
      {"in 2 days", "relative_day"},
      {"back in 20 mins", "relative_day"},
      {"back in half an hour", "relative_day"},
      {"two weeks ago", "relative_day"},
      {"by end of the month", "relative_day"},
      {"by cob", "relative_day"},
      {"next week?", "relative_day"},
      // Weekdays.
      {"Thursday", "weekday"},
      {"see you sat night", "weekday"},
      {"next tues", "weekday"},
      // Month names, ordinals and numbers.
      {"Are you available for soiree on June 3rd?", "month_date"},
      {"March 5th", "month_date"},
      {"5th of june", "month_date"},
      {"on the 3rd", "month_date"},
      {"the 21st works", "month_date"},
      {"2025-03-09", "numeric_date"},
      {"on 20/12", "numeric_date"},
      {"12/25/24", "numeric_date"},
      // Clock times with no day named.
      {"at 9pm", "clock_time"},
      {"9 pm", "clock_time"},
      {"at 5  pm", "clock_time"},
      {"2-4pm works", "clock_time"},
      {"meet 10:30", "clock_time"},
      {"lunch at noon", "clock_time"},
      {"cut off at noon", "clock_time"},
      {"midnight snack?", "clock_time"},
      // A bare hour only counts with a day, and the day brings the tag.
      {"tomorrow at 9", "relative_day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(read(c.text, sent_at(), util::Zone::utc()).has_value());
    EXPECT_TRUE(has_tag(match(c.text), c.tag)) << testing::PrintToString(match(c.text));
  }
  // The one exception: nothing shorter than MIN_LENGTH is a candidate, whatever it says.
  EXPECT_TRUE(read("9pm", sent_at(), util::Zone::utc()).has_value());
  EXPECT_TRUE(match("9pm").empty());
}

TEST(DayTags, EveryBuiltTextTheReaderReadsIsTagged) {
  int missed = 0;
  for (const std::string& text : rule_texts::texts()) {
    if (util::code_points(util::trim(text)) < MIN_LENGTH) continue;
    if (!read(text, sent_at(), util::Zone::utc()) &&
        !read(text, sent_at(), util::Zone::utc(), true, core::DateOrder::DayFirst)) {
      continue;
    }
    const auto tags = match(text);
    const bool tagged =
        std::any_of(DAY_TAGS.begin(), DAY_TAGS.end(), [&](const auto& t) { return has_tag(tags, t); });
    if (!tagged && ++missed <= 5) ADD_FAILURE() << "read but not tagged: " << text;
  }
  EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace ferrowin::judgement
