#pragma once

// Calendar days as the calendar writers and readers spell them.

#include <date/date.h>

#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace ferrowin::calendar::days {

// The calendar day `moment` falls on as shown with its own offset.
inline date::local_days day_of(const util::Instant& moment) {
  return std::chrono::floor<date::days>(moment.local());
}

// YYYY-MM-DD, or YYYYMMDD when `compact`.
std::string day_text(date::local_days day, bool compact = false);

// YYYYMMDDTHHMMSSZ of the moment in UTC (whole seconds).
std::string utc_stamp(const util::Instant& moment);

// The day a YYYY-MM-DD text names; absent for anything else.
std::optional<date::local_days> parse_day(std::string_view text);

}  // namespace ferrowin::calendar::days
