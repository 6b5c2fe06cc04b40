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
      R"('ll\b|\b(?:will|i'll|we'll|you'?ll|gonna|going to|let'?s|lets|can|could|should|would|wanna|want to)"
      R"(|needs|need|free|next|coming|planning|plan|see you|are you|r u|are u|u free|you free|still on)"
      R"(|down for|due|by|until|til|tomorrow|tmrw|2moro|tomo|tonight|tonite|2nite|upcoming|remind)\b)",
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

// Groups: 1 hour, 2 minutes, 3 marker (twelve-hour form); 4 hour, 5 minutes (24-hour form); 6 hour,
// 7 minutes (a dotted time, "at 7.30", read only after a word that introduces a time, since "7.30"
// alone is as often a price).
const Regex& clock_rule() {
  static const Regex re(
      R"(([0-9]{1,2})(?:[:.]([0-9]{2}))?\s*(am|pm)\b|\b([0-9]{1,2}):([0-9]{2})\b)"
      R"(|(?:\b(?:at|by|bout|till|until|til|from|before|after)|@)\s*([0-9]{1,2})\.([0-9]{2})\b(?![.,]?[0-9]))",
      Regex::CASELESS);
  return re;
}

// A part of the day after noon: an hour without "am" or "pm" in its clause is that afternoon's or
// evening's ("this afternoon, say at 1:30", "tonight at 8").
const Regex& later_part_rule() {
  static const Regex re(R"(\b(?:afternoon|evening|tonight|tonite|2nite|night|nite|dinner|supper)\b)",
                        Regex::CASELESS);
  return re;
}

// Words that carry a plan forward in a sub-clause of its own ("... and wants me to meet him today").
const Regex& own_future_rule() {
  static const Regex re(
      R"(\b(?:wants?|wanted|asks?|asked|needs?|hopes?|plans?|planning|going|supposed)\s+(?:\w+\s+){0,2}?to\b)"
      R"(|\b(?:will|shall|gonna|wanna)\b|'ll\b)",
      Regex::CASELESS);
  return re;
}

// Where a clause splits into parts that each can say their own tense.
const Regex& conjunction_rule() {
  static const Regex re(R"(,|\s(?:and|but|so|then|while|though|although)\s)", Regex::CASELESS);
  return re;
}

// A weekday named with its date beside it: "tuesday (10/16)", "friday, 3/14", "tue evening 10/16".
const Regex& date_beside_weekday_rule() {
  static const Regex re(R"(\A[\s,(]*(?:(?:morning|afternoon|evening|night|the)[\s,(]*)?\z)", Regex::CASELESS);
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
    // A part may be glued to the day it belongs to ("wedlunch", "frinite").
    auto add = [&t](const char* words, int hour) {
      t.push_back({Regex(std::string(R"((?:\b|(?<=mon|tue|wed|thu|fri|sat|sun))(?:)") + words + R"()\b)",
                         Regex::CASELESS),
                   hour});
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
  if (c.kind == kind::WEEKEND) {
    // The latest Saturday on or before today: "hope your weekend was nice" on a Tuesday.
    int back = ((weekday_of(today) - 5) % 7 + 7) % 7;
    return date::year_month_day{date::sys_days(today) - date::days(back)};
  }
  if (c.kind == kind::EXPLICIT && c.day > today && c.day.year() > today.year()) {
    date::year_month_day moved{today.year(), c.day.month(), c.day.day()};
    if (moved.ok()) return moved;
  }
  return c.day;
}

// The part of a clause between the conjunctions around a phrase ("... last night and | wants me to
// meet him today at 2 pm").
std::string_view sub_clause(std::string_view clause, std::size_t start, std::size_t end) {
  std::size_t from = 0;
  std::size_t to = clause.size();
  for (const auto& m : conjunction_rule().find_all(clause)) {
    if (m.end() <= start) from = m.end();
    if (m.start() >= end) {
      to = m.start();
      break;
    }
  }
  return clause.substr(from, to - from);
}

// A phrase named with a clock time right after it ("today at 2 pm").
bool timed_phrase(std::string_view text, std::size_t end) {
  static const Regex timed(R"(\A\s*(?:at\s*|@\s*)?[0-9]{1,2}(?:[:.][0-9]{2})?\s*(?:am|pm)\b)",
                           Regex::CASELESS);
  return timed.search(text.substr(end));
}

// A past word elsewhere in a clause does not make a plan of its own past: a sub-clause with no past
// word that carries its own future ("wants me to meet him today") or names its time ("today at 2 pm")
// stands for itself.
bool stands_for_itself(std::string_view text, std::pair<std::size_t, std::size_t> bounds,
                       const DayCandidate& c) {
  const std::string_view clause = text.substr(bounds.first, bounds.second - bounds.first);
  const std::string_view own = sub_clause(clause, c.start - bounds.first, c.end - bounds.first);
  if (own.size() == clause.size() || past_rule().search(own)) return false;
  return own_future_rule().search(own) || timed_phrase(text, c.end);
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
    if (known->second == PAST && stands_for_itself(text, bounds, c)) c.orientation = FUTURE;
    if (*c.orientation == PAST) c.day = most_recent(c, today);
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
  bool ambiguous = false;  // "7:30" with no "am" or "pm": morning or evening, as its context says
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
  if (m.has(4) || m.has(6)) {
    const std::size_t h = m.has(4) ? 4 : 6;
    int hour = number(m.str(h));
    int minute = number(m.str(h + 1));
    if (hour >= 24 || minute >= 60) return std::nullopt;
    // "08:30" is written as a 24-hour time; "8:30" may be either half of the day.
    const bool ambiguous = hour >= 1 && hour <= 11 && m.str(h).size() == 1;
    return Clock{{hour, minute}, m.start(), std::nullopt, ambiguous};
  }
  int hour = number(m.str(1));
  int minute = minutes_of(m, 2);
  if (hour < 1 || hour > 12 || minute > 59) return std::nullopt;
  if (hour == 12) hour = 0;
  if (is_pm(m.str(3))) hour += 12;
  return Clock{{hour, minute}, m.start(), std::nullopt};
}

using Span = std::pair<std::size_t, std::size_t>;

// The first valid match of a rule: a malformed time ("24-2pm", "99pm") is passed over whole, not
// taken for the absence of any, and nothing inside it is read again. Matches starting inside one of
// `skip` (malformed matches of an earlier rule) do not count; `malformed` collects this rule's own.
template <typename Read>
std::optional<Clock> first_valid(const Regex& rule, std::string_view text, Read read,
                                 const std::vector<Span>& skip, std::vector<Span>* malformed) {
  for (std::size_t from = 0; from <= text.size();) {
    auto m = rule.find(text, from);
    if (!m) return std::nullopt;
    from = std::max(m->end(), m->start() + 1);
    const bool inside = std::any_of(skip.begin(), skip.end(), [&](const Span& s) {
      return m->start() >= s.first && m->start() < s.second;
    });
    if (inside) continue;
    if (auto clock = read(*m)) return clock;
    if (malformed) malformed->emplace_back(m->start(), m->end());
  }
  return std::nullopt;
}

std::optional<Clock> find_clock(std::string_view text) {
  std::vector<Span> bad_ranges;
  if (auto c = first_valid(range_rule(), text, range_clock, {}, &bad_ranges)) return c;
  if (auto c = first_valid(clock_rule(), text, single_clock, bad_ranges, nullptr)) return c;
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

// "p.m.", "p. m." and "a.m." become "pm" and "am" padded with spaces to the same length, so that
// offsets keep their meaning and the dots of "3p.m." end no clause.
void undot_markers(std::string& text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const char c = text[i];
    if (c != 'a' && c != 'A' && c != 'p' && c != 'P') continue;
    if (text[i + 1] != '.' || (i > 0 && letter(text[i - 1]))) continue;
    std::size_t m = i + 2;
    if (m < text.size() && text[m] == ' ') ++m;
    if (m >= text.size() || (text[m] != 'm' && text[m] != 'M')) continue;
    std::size_t end = m + 1;
    if (end < text.size() && text[end] == '.') ++end;
    if (end < text.size() && letter(text[end])) continue;
    const char marker = text[m];
    for (std::size_t k = i + 1; k < end; ++k) text[k] = ' ';
    text[i + 1] = marker;
  }
}

// "Good night" and "nite nite" take leave; they name no part of a day.
const Regex& farewell_rule() {
  static const Regex re(R"(\b(?:good\s*(?:night|nite)|nite\s+nite|night\s+night)\b)", Regex::CASELESS);
  return re;
}

// The part of the day named in the chosen phrase's own clause, outside every other phrase ("last
// night" is a day of its own) and every farewell.
std::optional<TimeOfDay> part_of_day(std::string_view text, const std::vector<DayCandidate>& found,
                                     const DayCandidate& chosen, const std::vector<SeparatorRun>& runs) {
  const auto bounds = clause_bounds(runs, text.size(), chosen.start, chosen.end);
  const std::string_view clause = text.substr(bounds.first, bounds.second - bounds.first);
  auto counts = [&](const util::Match& m) {
    const std::size_t at = bounds.first + m.start();
    for (const auto& c : found) {
      if (&c != &chosen && at >= c.start && at < c.end) return false;
    }
    for (const auto& f : farewell_rule().find_all(clause)) {
      if (m.start() >= f.start() && m.start() < f.end()) return false;
    }
    return true;
  };
  for (const auto& part : parts_of_day()) {
    for (const auto& m : part.pattern.find_all(clause)) {
      if (counts(m)) return TimeOfDay{part.hour, 0};
    }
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
    auto m = until_rule().find(text, clock.offset);  // an end is said after its start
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

std::string_view clause_at(std::string_view text, const std::vector<SeparatorRun>& runs, std::size_t at) {
  const auto bounds = clause_bounds(runs, text.size(), at, at);
  return text.substr(bounds.first, bounds.second - bounds.first);
}

// An hour written without "am" or "pm" is the later one when its clause names the afternoon or the
// evening, when the earlier would fall before waking hours ("Thursday at 2:00"), or when the earlier
// had already gone by on the day it was sent and the later had not ("until about 7:30", at 14:30).
// "At 12" said after noon for the same day is midnight.
void settle_half_of_day(Settled& s, std::optional<std::size_t> offset, std::string_view text,
                        const std::vector<SeparatorRun>& runs, util::LocalMicros sent) {
  if (!offset || s.at.hour == 0 || s.at.hour > 12) return;
  const auto sent_day = std::chrono::floor<date::days>(sent);
  const int sent_minute = static_cast<int>(std::chrono::floor<std::chrono::minutes>(sent - sent_day).count());
  const bool same_day = date::local_days(s.day) == sent_day;
  const bool later_named = later_part_rule().search(clause_at(text, runs, *offset));
  if (s.at.hour == 12) {
    if (s.from == TimeFrom::BareHour && (later_named || (same_day && sent_minute > 12 * 60))) s.at = {23, 59};
    return;
  }
  const bool gone_by =
      same_day && minute_of_day(s.at) < sent_minute && minute_of_day(s.at) + 12 * 60 >= sent_minute;
  if (later_named || s.at.hour < 7 || gone_by) s.at.hour += 12;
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
  // The morning said of the same day after noon is over ("I felt awful this morning", at 15:00).
  if (s.from == TimeFrom::PartOfDay && s.at.hour < 12 && sent_minute >= 12 * 60) {
    s.orientation = PAST;
    return;
  }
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

DateRead reading(std::string_view text, const util::Zone& zone, const std::vector<DayCandidate>& found,
                 const DayCandidate& c, const std::optional<Clock>& clock,
                 const std::optional<BareHour>& bare, const std::vector<SeparatorRun>& runs,
                 util::LocalMicros sent) {
  Settled s{c.day, TimeFrom::None, TimeOfDay{9, 0}, *c.orientation};
  std::optional<TimeOfDay> part;
  std::optional<std::size_t> loose_hour;  // where an hour without "am" or "pm" was read
  if (clock) {
    s.from = TimeFrom::Clock, s.at = clock->time;
    if (clock->ambiguous) loose_hour = clock->offset;
  } else if (c.hour) {
    s.from = TimeFrom::Phrase, s.at = *c.hour;
  } else if (bare) {
    s.from = TimeFrom::BareHour, s.at = bare->time;
    loose_hour = bare->offset;
  } else if ((part = part_of_day(text, found, c, runs))) {
    s.from = TimeFrom::PartOfDay, s.at = *part;
  }
  if (s.orientation != PAST) settle_half_of_day(s, loose_hour, text, runs, sent);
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
    if (auto stop = end_time(text, *clock)) {
      // Settling may have read the start in the afternoon ("7:54-9" said at ten in the morning); an end
      // read in the morning goes with it, and an end never lies before its start.
      if (s.at.hour >= 12 && clock->time.hour < 12 && stop->hour < 12) stop->hour += 12;
      if (stop->hour * 60 + stop->minute > s.at.hour * 60 + s.at.minute) out.end = zone.at_local(wall(*stop));
    }
  }
  return out;
}

// A weekday with its date right after it names that date: "possibly Tuesday evening (10/16)" is the
// 16th whatever the weekday rule would count. The two become one candidate with the date's day,
// graded as sharply as a date with its weekday is.
void join_dates_to_weekdays(std::vector<DayCandidate>& found, std::string_view text) {
  constexpr double DATE_WITH_WEEKDAY = 0.95;
  for (auto& w : found) {
    if (w.kind != kind::WEEKDAY || w.orientation) continue;
    for (auto& d : found) {
      if ((d.kind != kind::NUMERIC && d.kind != kind::EXPLICIT) || d.start < w.end || d.start - w.end > 24)
        continue;
      if (!date_beside_weekday_rule().search(text.substr(w.end, d.start - w.end))) continue;
      w.day = d.day;
      w.kind = d.kind;
      w.confidence = std::max(d.confidence, DATE_WITH_WEEKDAY);
      w.end = d.end;
      d.kind = {};  // taken into the weekday's candidate
      break;
    }
  }
  std::erase_if(found, [](const DayCandidate& c) { return c.kind.empty(); });
}

// "This morning" said after noon speaks of a morning that is over.
void morning_gone_by(std::vector<DayCandidate>& found, std::string_view text, util::LocalMicros sent) {
  static const Regex morning(R"(\bmorning\b)", Regex::CASELESS);
  const auto sent_day = std::chrono::floor<date::days>(sent);
  if (sent - sent_day < std::chrono::hours(12)) return;
  for (auto& c : found) {
    if (c.kind != kind::RELATIVE || *c.orientation != FUTURE || date::local_days(c.day) != sent_day) continue;
    if (morning.search(text.substr(c.start, c.end - c.start))) c.orientation = PAST;
  }
}

std::optional<DateRead> read_unguarded(std::string_view body, const util::Instant& sent_at,
                                       const std::optional<util::Zone>& tz, bool roll_forward,
                                       core::DateOrder order) {
  // Broken UTF-8 would make every pattern miss, and the message would lose a date it plainly names.
  std::string text = core::normalize_for_matching(body);
  undot_markers(text);
  if (!may_name_a_day(text)) return std::nullopt;
  const util::Zone zone = tz ? *tz : util::Zone::machine();
  const util::Instant anchored = zone.localize(sent_at);
  const date::year_month_day today{std::chrono::floor<date::days>(anchored.local())};

  std::vector<DayCandidate> found = candidates(text, anchored.local(), roll_forward, order);
  join_dates_to_weekdays(found, text);
  const std::vector<SeparatorRun> runs = separator_runs(text);
  orient(found, text, runs, today);
  morning_gone_by(found, text, anchored.local());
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
  return reading(text, zone, found, found[pick], clock, found[pick].hour ? std::nullopt : bare, runs,
                 anchored.local());
}

}  // namespace

bool states_a_clock_time(const util::CheckedText& normalized) {
  try {
    if (!normalized.valid()) return false;
    std::string_view text = normalized.text();
    std::string undotted;
    if (text.find(".m") != std::string_view::npos || text.find(". m") != std::string_view::npos) {
      undotted = text;
      undot_markers(undotted);
      text = undotted;
    }
    return may_state_a_clock_time(text) && find_clock(text).has_value();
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
