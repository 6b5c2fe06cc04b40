#include "judgement/dates.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/signal.hpp"
#include "judgement/date_phrases.hpp"
#include "judgement/triggers.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {

namespace {

using util::Regex;

// ---------------------------------------------------------------------------------------------
// Patterns, compiled once. Digits are ASCII digits: the numbers read here are clock hours.

const Regex& habit_rule() {
  static const Regex re(
      R"(\b(?:every|each)\s+(?:day|week|month|morning|night|other|mon|tue|wed|thu|fri|sat|sun))"
      R"(|\b(?:mondays|tuesdays|wednesdays|thursdays|fridays|saturdays|sundays)\b)"
      R"(|\b(?:usually|always|normally|typically|weekly|daily)\b)",
      Regex::CASELESS);
  return re;
}

const Regex& past_rule() {
  static const Regex re(
      R"(\b(?:was|were|went|did|had|got|saw|came|left|happened|ended|finished|yesterday|ago|last|already)"
      R"(|earlier|remember when|used to)\b)",
      Regex::CASELESS);
  return re;
}

const Regex& future_rule() {
  static const Regex re(
      R"(\b(?:will|i'?ll|we'?ll|you'?ll|gonna|going to|let'?s|lets|can|could|should|would|wanna|want to)"
      R"(|needs|need|free|next|coming|planning|plan|see you|are you|r u|are u|u free|you free|still on)"
      R"(|down for|due|by|until|til|tomorrow|tmrw|tonight|upcoming|remind)\b|\?)",
      Regex::CASELESS);
  return re;
}

const Regex& decline_words() {
  static const Regex re(R"(\b(?:can'?t|cant|won'?t|wont|not|no|busy|instead|rather|actually)\b)",
                        Regex::CASELESS);
  return re;
}

// Groups: 1 start hour, 2 start minutes, 3 end hour, 4 end minutes, 5 marker.
const Regex& range_rule() {
  static const Regex re(
      R"(([0-9]{1,2})(?::([0-9]{2}))?\s*(?:am|pm)?\s*-\s*([0-9]{1,2})(?::([0-9]{2}))?\s*(am|pm)\b)",
      Regex::CASELESS);
  return re;
}

// Groups: 1 hour, 2 minutes, 3 marker (twelve-hour form); 4 hour, 5 minutes (24-hour form).
const Regex& clock_rule() {
  static const Regex re(R"(([0-9]{1,2})(?::([0-9]{2}))?\s*(am|pm)\b|\b([0-9]{1,2}):([0-9]{2})\b)",
                        Regex::CASELESS);
  return re;
}

const Regex& noon_rule() {
  static const Regex re(R"(\b(?:noon|midday)\b)", Regex::CASELESS);
  return re;
}

const Regex& midnight_rule() {
  static const Regex re(R"(\bmidnight\b)", Regex::CASELESS);
  return re;
}

// Groups: 1 hour of the "ish" form, 2 hour of the "at" form.
const Regex& bare_hour_rule() {
  static const Regex re(R"((?:at\s+)?([0-9]{1,2})-?ish|\bat\s+([0-9]{1,2})\b(?!\s*:))", Regex::CASELESS);
  return re;
}

// Groups: 1 hour, 2 minutes, 3 marker.
const Regex& until_rule() {
  static const Regex re(
      R"((?:\b(?:to|until|till|til)\b|(?<=\w)-)\s*([0-9]{1,2})(?::([0-9]{2}))?\s*(am|pm)?\b)",
      Regex::CASELESS);
  return re;
}

struct PartOfDay {
  Regex pattern;
  int hour;
};

const std::vector<PartOfDay>& parts_of_day() {
  static const std::vector<PartOfDay> table = [] {
    std::vector<PartOfDay> t;
    auto add = [&t](const char* words, int hour) {
      t.push_back({Regex(std::string(R"(\b(?:)") + words + R"()\b)", Regex::CASELESS), hour});
    };
    add("breakfast", 9);
    add("morning", 9);
    add("brunch", 11);
    add("lunch", 12);
    add("afternoon", 14);
    add("after work|after school|after class", 17);
    add("evening", 18);
    add("dinner", 19);
    add("tonight|tonite|2nite", 19);
    add("night", 20);
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------------------------
// Small helpers.

int number(std::string_view digits) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) throw std::runtime_error("not a number");
  return value;
}

int minutes_of(const util::Match& m, std::size_t group) {
  return m.has(group) ? number(m.str(group)) : 0;
}

bool is_pm(std::string_view marker) {
  return util::ascii_lower(marker) == "pm";
}

int weekday_of(date::year_month_day day) {
  return static_cast<int>(date::weekday(date::sys_days(day)).iso_encoding()) - 1;  // Monday = 0
}

// The confidence rounded to one decimal place as the double it is, ties to even, so that 0.95
// (stored just below) grades 0.9 while 0.75 (stored exactly) grades 0.8.
double grade(double confidence) {
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, confidence, std::chars_format::fixed, 1);
  double out = 0.0;
  std::from_chars(buffer, written.ptr, out);
  return out;
}

int rank(std::string_view orientation) {
  if (orientation == FUTURE) return 2;
  if (orientation == HABITUAL) return 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Clauses and orientation.

bool is_separator(char c) {
  return c == '.' || c == '!' || c == '?' || c == ';' || c == '\n';
}

// One run of clause separators; `last_question` is the position of its last "?" or npos.
struct SeparatorRun {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t last_question = std::string_view::npos;
};

// Found once per text so that many phrases in one long clause do not each rescan it. Separators are
// ASCII, so a byte scan never splits a character.
std::vector<SeparatorRun> separator_runs(std::string_view text) {
  std::vector<SeparatorRun> runs;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_separator(text[i])) {
      ++i;
      continue;
    }
    SeparatorRun run{i, i, std::string_view::npos};
    for (; run.end < text.size() && is_separator(text[run.end]); ++run.end) {
      if (text[run.end] == '?') run.last_question = run.end;
    }
    i = run.end;
    runs.push_back(run);
  }
  return runs;
}

// The clause opens after the last run lying wholly before the phrase and closes at the first
// separator from the phrase's end on, taking the rest of that run along when it holds a "?".
std::pair<std::size_t, std::size_t> clause_bounds(const std::vector<SeparatorRun>& runs, std::size_t length,
                                                  std::size_t start, std::size_t end) {
  auto before =
      std::partition_point(runs.begin(), runs.end(), [&](const SeparatorRun& r) { return r.end <= start; });
  const std::size_t from = before == runs.begin() ? 0 : std::prev(before)->end;
  auto closing =
      std::partition_point(runs.begin(), runs.end(), [&](const SeparatorRun& r) { return r.end <= end; });
  if (closing == runs.end()) return {from, length};
  const std::size_t first = std::max(closing->start, end);
  const bool question = closing->last_question != std::string_view::npos && closing->last_question >= first;
  return {from, question ? closing->end : first};
}

std::string_view clause_orientation(std::string_view clause) {
  if (habit_rule().search(clause)) return HABITUAL;
  if (past_rule().search(clause) && !future_rule().search(clause)) return PAST;
  return FUTURE;
}

date::year_month_day most_recent(const DayCandidate& c, date::year_month_day today) {
  if (c.kind == kind::WEEKDAY) {
    int back = ((weekday_of(today) - weekday_of(c.day)) % 7 + 7) % 7;
    return date::year_month_day{date::sys_days(today) - date::days(back)};
  }
  if (c.kind == kind::EXPLICIT && c.day > today && c.day.year() > today.year()) {
    date::year_month_day moved{today.year(), c.day.month(), c.day.day()};
    if (moved.ok()) return moved;
  }
  return c.day;
}

// Gives every candidate its orientation; a clause is judged once however many candidates share it.
void orient(std::vector<DayCandidate>& found, std::string_view text, const std::vector<SeparatorRun>& runs,
            date::year_month_day today) {
  std::map<std::pair<std::size_t, std::size_t>, std::string_view> judged;
  for (auto& c : found) {
    if (c.orientation) continue;
    auto bounds = clause_bounds(runs, text.size(), c.start, c.end);
    auto known = judged.find(bounds);
    if (known == judged.end()) {
      known =
          judged.emplace(bounds, clause_orientation(text.substr(bounds.first, bounds.second - bounds.first)))
              .first;
    }
    c.orientation = known->second;
    if (known->second == PAST) c.day = most_recent(c, today);
  }
}

// ---------------------------------------------------------------------------------------------
// Clock time, bare hour, part of day, end.

struct RangeEnd {
  int hour = 0;
  int minute = 0;
  bool pm = false;
};

struct Clock {
  TimeOfDay time;
  std::size_t offset = 0;
  std::optional<RangeEnd> range_end;
};

std::optional<Clock> range_clock(const util::Match& m) {
  int hour = number(m.str(1));
  int minute = minutes_of(m, 2);
  int end_hour = number(m.str(3));
  if (hour > 23 || minute > 59 || end_hour > 59) return std::nullopt;
  bool pm = is_pm(m.str(5));
  if (pm && hour != 12 && hour <= end_hour) hour += 12;
  if (!pm && hour == 12) hour = 0;
  return Clock{{hour, minute}, m.start(), RangeEnd{end_hour, minutes_of(m, 4), pm}};
}

std::optional<Clock> single_clock(const util::Match& m) {
  if (m.has(4)) {
    int hour = number(m.str(4));
    int minute = number(m.str(5));
    if (hour >= 24 || minute >= 60) return std::nullopt;
    return Clock{{hour, minute}, m.start(), std::nullopt};
  }
  int hour = number(m.str(1));
  int minute = minutes_of(m, 2);
  if (hour < 1 || hour > 12 || minute > 59) return std::nullopt;
  if (hour == 12) hour = 0;
  if (is_pm(m.str(3))) hour += 12;
  return Clock{{hour, minute}, m.start(), std::nullopt};
}

// The first rule with a match decides, valid or not: a malformed first time means the text states none.
std::optional<Clock> find_clock(std::string_view text) {
  if (auto m = range_rule().find(text)) return range_clock(*m);
  if (auto m = clock_rule().find(text)) return single_clock(*m);
  if (auto m = noon_rule().find(text)) return Clock{{12, 0}, m->start(), std::nullopt};
  if (auto m = midnight_rule().find(text)) return Clock{{23, 59}, m->start(), std::nullopt};
  return std::nullopt;
}

struct BareHour {
  TimeOfDay time;
  std::size_t offset = 0;
};

std::optional<BareHour> bare_hour(std::string_view text) {
  auto m = bare_hour_rule().find(text);
  if (!m) return std::nullopt;
  int hour = number(m->has(1) ? m->str(1) : m->str(2));
  if (hour > 23) return std::nullopt;
  if (hour >= 1 && hour <= 7) hour += 12;
  return BareHour{{hour, 0}, m->start()};
}

std::optional<TimeOfDay> part_of_day(std::string_view text) {
  for (const auto& part : parts_of_day()) {
    if (part.pattern.search(text)) return TimeOfDay{part.hour, 0};
  }
  return std::nullopt;
}

std::optional<TimeOfDay> end_time(std::string_view text, const Clock& clock) {
  int hour = 0;
  int minute = 0;
  std::string marker;
  if (clock.range_end) {
    hour = clock.range_end->hour;
    minute = clock.range_end->minute;
    marker = clock.range_end->pm ? "pm" : "am";
  } else {
    auto m = until_rule().find(text);
    if (!m) return std::nullopt;
    hour = number(m->str(1));
    minute = minutes_of(*m, 2);
    marker = util::ascii_lower(m->str(3));
    if (marker.empty() && clock.time.hour >= 12) marker = "pm";  // an assumed marker counts as one below
  }
  if ((hour > 12 && !marker.empty()) || hour > 23 || minute > 59) return std::nullopt;
  if (marker == "pm" && hour != 12) hour += 12;
  if (marker == "am" && hour == 12) hour = 0;
  if (hour * 60 + minute <= clock.time.hour * 60 + clock.time.minute) return std::nullopt;
  return TimeOfDay{hour, minute};
}

// ---------------------------------------------------------------------------------------------
// Choosing and turning down.

// Which clause a position lies in, counted by the separator runs before it.
std::size_t clause_index(const std::vector<SeparatorRun>& runs, std::size_t pos) {
  return static_cast<std::size_t>(
      std::partition_point(runs.begin(), runs.end(), [&](const SeparatorRun& r) { return r.start < pos; }) -
      runs.begin());
}

// `time_clause` is the clause of the stated time of day, if any: among phrases equal in orientation
// and grade, the one that shares its clause is the day that time belongs to ("sorry about tonight!
// see you tomorrow, call me at 9" means tomorrow at 9), before the earliest start decides.
std::size_t choose(const std::vector<DayCandidate>& found, const std::vector<SeparatorRun>& runs,
                   std::optional<std::size_t> time_clause) {
  auto holds_time = [&](const DayCandidate& c) {
    return time_clause && clause_index(runs, c.start) == *time_clause;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < found.size(); ++i) {
    const auto& a = found[i];
    const auto& b = found[best];
    int ra = rank(*a.orientation);
    int rb = rank(*b.orientation);
    if (ra != rb) {
      if (ra > rb) best = i;
      continue;
    }
    double ga = grade(a.confidence);
    double gb = grade(b.confidence);
    if (ga != gb) {
      if (ga > gb) best = i;
      continue;
    }
    bool ta = holds_time(a);
    bool tb = holds_time(b);
    if (ta != tb) {
      if (ta) best = i;
      continue;
    }
    if (a.start < b.start) best = i;
  }
  return best;
}

// Whether the text from `from` up to `to` holds a decline word, judged as if the text stopped at
// `to`. `first_end` is where the first decline word after `from` ends in the longest such stretch,
// so that only a word cut short at `to` needs a fresh look.
bool declines(std::string_view text, std::size_t from, std::size_t to, std::size_t first_end) {
  if (first_end <= to) return true;
  std::string_view stretch = text.substr(from, to - from);
  std::size_t tail = util::back_code_points(stretch, stretch.size(), 10);
  auto m = decline_words().find(stretch, tail);
  return m && m->end() == stretch.size();
}

std::size_t turn_down(const std::vector<DayCandidate>& found, std::size_t chosen, std::string_view text) {
  const std::size_t from = util::back_code_points(text, found[chosen].start, 20);
  std::size_t longest = from;
  for (const auto& c : found) {
    if (*c.orientation == FUTURE && c.start > found[chosen].start) longest = std::max(longest, c.start);
  }
  auto first = decline_words().find(text.substr(from, longest - from));
  const std::size_t first_end = first ? from + first->end() : std::string_view::npos;
  std::size_t pick = chosen;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& c = found[i];
    if (*c.orientation != FUTURE || c.start <= found[chosen].start) continue;
    if (declines(text, from, c.start, first_end)) pick = i;
  }
  return pick;
}

// Where the time of day of a reading comes from, in the order they are tried.
enum class TimeFrom { Clock, Phrase, BareHour, PartOfDay, None };

// The day and time of day a reading settles on, before it becomes an instant.
struct Settled {
  date::year_month_day day;
  TimeFrom from = TimeFrom::None;
  TimeOfDay at{9, 0};
  std::string_view orientation;
};

int minute_of_day(TimeOfDay t) {
  return t.hour * 60 + t.minute;
}

// A reading that looks ahead cannot mean a time that had already gone by when the message was sent.
// A bare hour taken as morning ("today at 9", sent at 14:30) then means the evening; a clock time
// with no day named ("I will call you at noon", sent at 14:30) means that time on the next day,
// unless its clause looks back ("I called at noon"). Every other reading stays as it is.
void not_before_sending(Settled& s, const DayCandidate& c, const std::optional<Clock>& clock,
                        std::string_view text, const std::vector<SeparatorRun>& runs,
                        util::LocalMicros sent) {
  if (s.orientation == PAST) return;
  const auto sent_day = std::chrono::floor<date::days>(sent);
  if (date::local_days(s.day) != sent_day) return;
  const int sent_minute = static_cast<int>(std::chrono::floor<std::chrono::minutes>(sent - sent_day).count());
  if (minute_of_day(s.at) >= sent_minute) return;
  if (s.from == TimeFrom::BareHour && s.at.hour >= 8 && s.at.hour <= 11 &&
      minute_of_day(s.at) + 12 * 60 >= sent_minute) {
    s.at.hour += 12;
    return;
  }
  if (s.from != TimeFrom::Clock || c.kind != kind::CLOCK) return;
  const auto bounds = clause_bounds(runs, text.size(), clock->offset, clock->offset);
  if (clause_orientation(text.substr(bounds.first, bounds.second - bounds.first)) == PAST) {
    s.orientation = PAST;
  } else {
    s.day = date::year_month_day{date::local_days(s.day) + date::days{1}};
  }
}

DateRead reading(std::string_view text, const util::Zone& zone, const DayCandidate& c,
                 const std::optional<Clock>& clock, const std::optional<BareHour>& bare,
                 const std::vector<SeparatorRun>& runs, util::LocalMicros sent) {
  Settled s{c.day, TimeFrom::None, TimeOfDay{9, 0}, *c.orientation};
  std::optional<TimeOfDay> part;
  if (clock) {
    s.from = TimeFrom::Clock, s.at = clock->time;
  } else if (c.hour) {
    s.from = TimeFrom::Phrase, s.at = *c.hour;
  } else if (bare) {
    s.from = TimeFrom::BareHour, s.at = bare->time;
  } else if ((part = part_of_day(text))) {
    s.from = TimeFrom::PartOfDay, s.at = *part;
  }
  not_before_sending(s, c, clock, text, runs, sent);

  DateRead out;
  out.kind = std::string(c.kind);
  out.confidence = c.confidence;
  out.orientation = std::string(s.orientation);
  out.phrase = std::string(util::trim(text.substr(c.start, c.end - c.start)));
  out.time_known = s.from == TimeFrom::Clock || s.from == TimeFrom::Phrase || s.from == TimeFrom::BareHour;
  out.all_day = s.from == TimeFrom::None;
  auto wall = [&](TimeOfDay t) {
    return util::LocalMicros(date::local_days(s.day)) + std::chrono::hours(t.hour) +
           std::chrono::minutes(t.minute);
  };
  out.when = zone.at_local(wall(s.at));
  if (clock) {
    if (auto stop = end_time(text, *clock)) out.end = zone.at_local(wall(*stop));
  }
  return out;
}

std::optional<DateRead> read_unguarded(std::string_view body, const util::Instant& sent_at,
                                       const std::optional<util::Zone>& tz, bool roll_forward,
                                       core::DateOrder order) {
  // Broken UTF-8 would make every pattern miss, and the message would lose a date it plainly names.
  const std::string text = core::normalize_for_matching(body);
  if (!may_name_a_day(text)) return std::nullopt;
  const util::Zone zone = tz ? *tz : util::Zone::machine();
  const util::Instant anchored = zone.localize(sent_at);
  const date::year_month_day today{std::chrono::floor<date::days>(anchored.local())};

  std::vector<DayCandidate> found = candidates(text, anchored.local(), roll_forward, order);
  const std::vector<SeparatorRun> runs = separator_runs(text);
  orient(found, text, runs, today);
  const std::optional<Clock> clock = find_clock(text);
  if (found.empty()) {
    if (!clock) return std::nullopt;
    DayCandidate only{today, kind::CLOCK, 0.55, clock->offset, clock->offset, std::nullopt, std::nullopt};
    only.orientation = habit_rule().search(text) ? HABITUAL : FUTURE;
    found.push_back(only);
  }
  const std::optional<BareHour> bare = clock ? std::nullopt : bare_hour(text);
  std::optional<std::size_t> time_clause;
  if (clock)
    time_clause = clause_index(runs, clock->offset);
  else if (bare)
    time_clause = clause_index(runs, bare->offset);
  std::size_t pick = turn_down(found, choose(found, runs, time_clause), text);
  // A bare hour is the time of day only when the chosen phrase carries none of its own.
  return reading(text, zone, found[pick], clock, found[pick].hour ? std::nullopt : bare, runs,
                 anchored.local());
}

}  // namespace

bool states_a_clock_time(const util::CheckedText& normalized) {
  try {
    return normalized.valid() && may_state_a_clock_time(normalized.text()) &&
           find_clock(normalized.text()).has_value();
  } catch (...) {
    return true;  // when in doubt, let the message through to the reader
  }
}

std::optional<DateRead> read(std::string_view body, const util::Instant& sent_at,
                             const std::optional<util::Zone>& tz, bool roll_forward, core::DateOrder order) {
  try {
    return read_unguarded(body, sent_at, tz, roll_forward, order);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ferrowin::judgement
