/*
 * Converts calendar days and moments to fixed-width date text, and dashed day text back to a day.
 * Each function works on local data alone, so they can be called in any order. The compact form is
 * for writing only: parse_day refuses it.
 */
#include "calendar/days.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

namespace ferrowin::calendar::days {

std::string day_text(date::local_days day, bool compact) {
  const date::year_month_day ymd{day};
  char buf[16];
  // Even a year like -32767 makes only 12 characters in the dashed form, so the buffer holds the
  // whole text and `n` is its true length.
  const int n = std::snprintf(buf, sizeof buf, compact ? "%04d%02u%02u" : "%04d-%02u-%02u",
                              static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day()));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string utc_stamp(const util::Instant& moment) {
  // Floor rounds towards the past, also before 1970, so the time left after taking off the day is
  // never negative.
  const auto utc = std::chrono::floor<std::chrono::seconds>(moment.utc());
  const auto day = std::chrono::floor<date::days>(utc);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{utc - day};
  char buf[24];
  const int n =
      std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count()));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<date::local_days> parse_day(std::string_view text) {
  // Fixing the length at 10 first keeps the indexes used below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // Digits alone do not make a day: 2023-02-29 or a month 13 gets this far and is refused here.
  if (!ymd.ok()) return std::nullopt;
  return date::local_days{ymd};
}

}  // namespace ferrowin::calendar::days
