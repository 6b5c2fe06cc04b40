/*
 * Turns message templates into text by swapping each {name} for words worked out from the send
 * time and the time the message is about. The scan in fill hands each name to words_for, which
 * picks one of the word helpers. A helper that has no fitting words for the pair of days returns
 * nothing, and words_for makes that a PhrasingError. Days are compared as local calendar days
 * under the offset each instant carries, so instants must be in the wanted zone before they get
 * here.
 */
#include "tools/demo/phrasing.hpp"

#include <array>
#include <chrono>

namespace ferrowin::demo {

namespace {

// Sunday must stay first: c_encoding() counts weekdays from Sunday as 0 and is used directly as
// the index.
constexpr std::array<std::string_view, 7> WEEKDAYS{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string weekday_name(date::sys_days day) {
  return std::string(WEEKDAYS[date::weekday(day).c_encoding()]);
}

// Minutes past local midnight, and the hour and minute, of an instant as shown with its offset.
struct WallClock {
  int hour = 0;
  int minute = 0;
};

// Flooring to the day leaves the time since local midnight, so 19:45 becomes 1185 minutes and then
// 19 and 45. Seconds are dropped, not rounded.
WallClock wall_clock(const util::Instant& moment) {
  const auto wall = moment.local();
  const auto since_midnight =
      std::chrono::floor<std::chrono::minutes>(wall - std::chrono::floor<date::days>(wall));
  const auto minutes = static_cast<int>(since_midnight.count());
  return WallClock{minutes / 60, minutes % 60};
}

std::string words_for(std::string_view name, const util::Instant& sent, const util::Instant& target) {
  const date::sys_days from = local_day(sent);
  const date::sys_days to = local_day(target);
  const WallClock clock = wall_clock(target);
  std::optional<std::string> words;
  if (name == "day" || name == "Day") {
    words = day_words(from, to);
    // Nobody texts "today at 8pm" about the evening; they say tonight.
    if (words && from == to && clock.hour >= 18) words = "tonight";
    // Runs after the evening swap, so {Day} can also give "Tonight". Weekday names already start
    // with a capital and fail the range test.
    if (words && name == "Day" && !words->empty() && (*words)[0] >= 'a' && (*words)[0] <= 'z') {
      (*words)[0] = static_cast<char>((*words)[0] - 'a' + 'A');
    }
  } else if (name == "wday") {
    words = weekday_words(from, to);
  } else if (name == "time") {
    words = clock_words(clock.hour, clock.minute);
  } else if (name == "date") {
    words = month_day_words(date::year_month_day(to));
  } else if (name == "ord") {
    words = ordinal_words(static_cast<unsigned>(date::year_month_day(to).day()));
  } else {
    throw PhrasingError("unknown placeholder {" + std::string(name) + "}");
  }
  // Only the day and weekday helpers can leave this empty; the other branches always assign a
  // string.
  if (!words) {
    throw PhrasingError("no words for {" + std::string(name) + "} from " + sent.iso() + " to " +
                        target.iso());
  }
  return *words;
}

}  // namespace

// Rewrapping the local day count as sys_days lets callers subtract calendar days: 23:30 to 00:30
// the next night is one day, not zero.
date::sys_days local_day(const util::Instant& moment) {
  return date::sys_days(std::chrono::floor<date::days>(moment.local()).time_since_epoch());
}

std::optional<std::string> day_words(date::sys_days sent, date::sys_days target) {
  const auto ahead = (target - sent).count();
  // The shortest month has 28 days, so within 27 days a day number cannot repeat. From 5 February,
  // 5 March can be 28 days off, and "the 5th" would name the send day too.
  if (ahead < 0 || ahead >= 28) return std::nullopt;
  if (ahead == 0) return "today";
  if (ahead == 1) return "tomorrow";
  if (ahead <= 6) return weekday_name(target);
  // A bare weekday naming the send day's own weekday means a week on, which people rarely mean by it;
  // "next Friday" said on a Wednesday is the Friday nine days later, so "next" covers eight to fourteen.
  if (ahead >= 8 && ahead <= 14) return "next " + weekday_name(target);
  return "the " + ordinal_words(static_cast<unsigned>(date::year_month_day(target).day()));
}

std::optional<std::string> weekday_words(date::sys_days sent, date::sys_days target) {
  const auto ahead = (target - sent).count();
  if (ahead < 1 || ahead > 6) return std::nullopt;
  return weekday_name(target);
}

std::string clock_words(int hour, int minute) {
  // Hours 0 and 12 both leave remainder 0 and must show as 12: 0:05 gives "12:05am", 12:00 gives
  // "12pm".
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  std::string out = std::to_string(twelve);
  if (minute != 0) out += (minute < 10 ? ":0" : ":") + std::to_string(minute);
  return out + (hour < 12 ? "am" : "pm");
}

std::string ordinal_words(unsigned day) {
  const unsigned tens = day % 100;
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" despite their last digit, while 21 gives "21st".
  if (tens < 11 || tens > 13) {
    if (day % 10 == 1) suffix = "st";
    if (day % 10 == 2) suffix = "nd";
    if (day % 10 == 3) suffix = "rd";
  }
  return std::to_string(day) + suffix;
}

std::string month_day_words(const date::year_month_day& day) {
  const auto month = static_cast<unsigned>(day.month());
  // Adding 11 rather than subtracting 1 keeps the unsigned index in range even for month 0;
  // January gives 12 % 12 = 0.
  return std::string(MONTHS[(month + 11) % 12]) + " " + std::to_string(static_cast<unsigned>(day.day()));
}

std::string fill(std::string_view text, const util::Instant& sent,
                 const std::optional<util::Instant>& target) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) throw PhrasingError("unclosed placeholder in: " + std::string(text));
    out.append(text.substr(at, open - at));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // Checked only once a placeholder is found, so plain text needs no target.
    if (!target)
      throw PhrasingError("placeholder {" + std::string(name) + "} without a day in: " + std::string(text));
    out += words_for(name, sent, *target);
    // Scanning resumes past the brace, so inserted words are never searched for placeholders.
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace ferrowin::demo
