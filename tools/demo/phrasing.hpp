#pragma once

// How people write a day and a time of day in a message ("tomorrow", "Friday", "next Tuesday",
// "the 22nd", "7pm", "Mar 10"), chosen so that a reader measuring from the send day lands on the
// day that was meant.

#include <date/date.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace ferrowin::demo {

// A message template asks for words that cannot name its day (a fault in the script, not in input).
class PhrasingError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The words for `target` seen from a message sent on `sent`: "today", "tomorrow", the weekday's name
// for two to six days ahead, "next" and the weekday's name for eight to fourteen days ahead, and "the"
// with an ordinal ("the 22nd") for seven days and for fifteen to twenty-seven. Absent for a target
// before the send day or twenty-eight days or more after it. Never throws.
std::optional<std::string> day_words(date::sys_days sent, date::sys_days target);

// The weekday's name alone ("Friday"), which a reader takes as the next such day: only for one to six
// days ahead; absent otherwise. Never throws.
std::optional<std::string> weekday_words(date::sys_days sent, date::sys_days target);

// A clock time as people text it: "7pm", "6:30pm", "10am", "12pm", "11:59pm". Never throws.
std::string clock_words(int hour, int minute);

// A day of the month with its ordinal suffix: "1st", "22nd", "13th". Never throws.
std::string ordinal_words(unsigned day);

// A short month name and day, as reminder services write them: "Mar 10". Never throws.
std::string month_day_words(const date::year_month_day& day);

// Fills the placeholders of `text` for a message sent at `sent` about `target` (both shown in their
// local zone): {day} and {Day} (day_words, "tonight" for a same-day target from 18:00, {Day}
// capitalised), {wday} (weekday_words), {time} (clock_words), {date} (month_day_words) and {ord}
// (ordinal_words). Text without placeholders is returned as it is. Throws PhrasingError when a
// placeholder is unknown, has no target, or has no words for this pair of days.
std::string fill(std::string_view text, const util::Instant& sent,
                 const std::optional<util::Instant>& target);

// The local calendar day of an instant, as shown with its own offset. Never throws.
date::sys_days local_day(const util::Instant& moment);

}  // namespace ferrowin::demo
