#include "judgement/date_phrases.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "judgement/triggers.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {

namespace {

using util::Match;
using util::Regex;

// Longer names come first so that an alternation never settles on a shorter name when a longer one
// stands in the text.
constexpr std::string_view MONTH_NAMES =
    "september|february|november|december|january|october|august|march|april|june|july|sept|may|"
    "jan|feb|mar|apr|jun|jul|aug|sep|oct|nov|dec";
// Meals and parts of the day that people glue to a day name in a hurry ("wedlunch", "frinite").
constexpr std::string_view GLUED_PARTS =
    "breakfast|brunch|lunch|dinner|morning|afternoon|evening|eve|night|nite";
constexpr std::string_view WEEKDAY_NAMES =
    "wednesday|thursday|saturday|tuesday|monday|friday|sunday|thurs|tues|weds|thur|mon|tue|wed|thu|fri|sat|"
    "sun";

constexpr std::array<std::pair<std::string_view, int>, 24> MONTHS{{
    {"january", 1},  {"jan", 1},    {"february", 2},  {"feb", 2},       {"march", 3},     {"mar", 3},
    {"april", 4},    {"apr", 4},    {"may", 5},       {"june", 6},      {"jun", 6},       {"july", 7},
    {"jul", 7},      {"august", 8}, {"aug", 8},       {"september", 9}, {"sept", 9},      {"sep", 9},
    {"october", 10}, {"oct", 10},   {"november", 11}, {"nov", 11},      {"december", 12}, {"dec", 12},
}};

constexpr std::array<std::pair<std::string_view, int>, 18> WEEKDAYS{{
    {"monday", 0},
    {"mon", 0},
    {"tuesday", 1},
    {"tue", 1},
    {"tues", 1},
    {"wednesday", 2},
    {"wed", 2},
    {"weds", 2},
    {"thursday", 3},
    {"thu", 3},
    {"thur", 3},
    {"thurs", 3},
    {"friday", 4},
    {"fri", 4},
    {"saturday", 5},
    {"sat", 5},
    {"sunday", 6},
    {"sun", 6},
}};

// Without a modifier such as "next", these count as days only when `day_word_stands` agrees, and
// even then with a lower confidence than the other names.
constexpr std::array<std::string_view, 4> AMBIGUOUS_DAY_WORDS{"mon", "sat", "sun", "wed"};

constexpr std::array<std::pair<std::string_view, int>, 16> NUMBER_WORDS{{
    {"a", 1},
    {"an", 1},
    {"one", 1},
    {"two", 2},
    {"three", 3},
    {"four", 4},
    {"five", 5},
    {"six", 6},
    {"seven", 7},
    {"eight", 8},
    {"nine", 9},
    {"ten", 10},
    {"couple", 2},
    {"few", 3},
    {"a couple of", 2},
    {"a few", 3},
}};

constexpr std::array<std::string_view, 32> DATE_PREPOSITIONS{
    "on",   "by",       "due",  "until",   "til",      "till",  "before", "after",
    "from", "for",      "thru", "through", "starting", "start", "starts", "ends",
    "end",  "is",       "this", "next",    "coming",   "every", "@",      "at",
    "date", "deadline", "and",  "or",      "-",        ",",     "until:", "due:",
};

constexpr std::array<std::string_view, 15> FRACTION_WORDS_BEFORE{
    "a",    "rated", "rate",   "rating",  "about",  "like",   "only",  "half",
    "than", "over",  "around", "roughly", "nearly", "almost", "maybe",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

template <std::size_t N>
std::optional<int> look_up(const std::array<std::pair<std::string_view, int>, N>& table,
                           std::string_view word) {
  for (const auto& [name, value] : table) {
    if (name == word) return value;
  }
  return std::nullopt;
}

// Case-insensitive patterns also accept the long s and the Kelvin sign for "s" and "k"; folding them
// here keeps every matched word findable in the tables above.
std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    const char32_t cp = util::next_code_point(text, i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
    } else if (cp == 0x17F) {
      out.push_back('s');
    } else if (cp == 0x212A) {
      out.push_back('k');
    } else {
      // Any other code point is copied with all its bytes, from where it began to where
      // `next_code_point` left `i`.
      out.append(text.substr(from, i - from));
    }
  }
  return out;
}

// The code point of "0" in each run of ten decimal digits of Unicode, so that digits of any script
// (which the patterns' \d accepts) read as numbers.
constexpr std::array<char32_t, 66> DIGIT_ZEROS{
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// Finds the last zero that is not above the code point and takes the distance to it, so
// `DIGIT_ZEROS` must stay in ascending order. U+0665 lies 5 above 0x660 and gives 5; a distance
// over 9 falls between two runs and is no digit.
std::optional<int> digit_value(char32_t cp) {
  auto it = std::upper_bound(DIGIT_ZEROS.begin(), DIGIT_ZEROS.end(), cp);
  if (it == DIGIT_ZEROS.begin()) return std::nullopt;
  const char32_t offset = cp - *(it - 1);
  if (offset > 9) return std::nullopt;
  return static_cast<int>(offset);
}

// The value of a run of at most four decimal digits; absent for anything else.
std::optional<int> to_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits.size();) {
    auto d = digit_value(util::next_code_point(digits, i));
    // Tested before the multiplication, so that a long run of digits is refused before `value`
    // could overflow.
    if (!d || value > 100000) return std::nullopt;
    value = value * 10 + *d;
  }
  return value;
}

// A count written in digits or as a number word; a word missing from the table counts one.
int count_of(std::string_view text) {
  // Digits are tried first; "3" gives 3 here, while "a few" fails as a number and gets its 3 from
  // the table.
  if (auto n = to_number(text)) return *n;
  return look_up(NUMBER_WORDS, fold(text)).value_or(1);
}

// One pattern per phrase family, followed by four helpers that test the text around a match.
struct Patterns {
  Regex month_day;
  Regex day_month;
  Regex iso;
  Regex month_slash_day;
  Regex ordinal;
  Regex day_after_tomorrow;
  Regex tomorrow;
  Regex today;
  Regex yesterday;
  Regex ago;
  Regex weekday;
  Regex weekend;
  Regex end_of_day;
  Regex end_of_week;
  Regex end_of_month;
  Regex next_week;
  Regex next_month;
  Regex offset;
  Regex previous_word;
  Regex day_word_follower;
  Regex fraction_after;
  Regex time_after;
};

// The group around the names is opened at the end of `head` and closed at the start of `tail`, so
// a caller must supply both brackets.
std::string with_names(std::string_view head, std::string_view names, std::string_view tail) {
  std::string out(head);
  out += names;
  out += tail;
  return out;
}

const Patterns& patterns() {
  constexpr unsigned CI = Regex::CASELESS;
  static const Patterns p{
      Regex(with_names(R"(\b()", MONTH_NAMES, R"()\.?\s+(\d{1,2})(?:st|nd|rd|th)?\b(?:,?\s*(20\d{2}))?)"),
            CI),
      Regex(with_names(R"((\d{1,2})(?:st|nd|rd|th)?\s+(?:of\s+)?()", MONTH_NAMES,
                       R"()\b\.?(?:,?\s*(20\d{2}))?)"),
            CI),
      Regex(R"(\b(20\d{2})-(\d{1,2})-(\d{1,2})\b)", CI),
      Regex(R"(\b(\d{1,2})/(\d{1,2})(?:/(\d{2,4}))?\b)", CI),
      Regex(R"((?:on\s+)?the\s+(\d{1,2})(?:st|nd|rd|th)\b)", CI),
      Regex(R"(\bday after (?:tomorrow|tmrw|tmr)\b)", CI),
      Regex(R"(\b(?:tomorrow|tomorow|tmrw|tmmrw|tmr|tmw|2morrow|2mrw|2moro|2morow|tomo)\b)", CI),
      Regex(R"(\b(?:today|tonight|tonite|2nite|2day)\b|\bthis\s+(?:morning|afternoon|evening)\b)", CI),
      Regex(R"(\byesterday\b|\blast\s+night\b)", CI),
      Regex(R"(\b(\d{1,3}|a couple of|a few|an|a|one|two|three)\s+(days?|weeks?)\s+ago\b)", CI),
      // A day name may be glued to the meal or part of the day it names ("wedlunch", "satnite").
      Regex(with_names(R"(\b(?:(this coming|next|this|last|coming)\s+)?()", WEEKDAY_NAMES,
                       std::string(R"()(?:\b|(?=(?:)") + std::string(GLUED_PARTS) + R"()\b)))"),
            CI),
      Regex(R"((?:(this|next|the)\s+)?\b(?:weekend|wknd)\b)", CI),
      Regex(R"(\b(?:eod|end of day|end of the day|cob|close of business)\b)", CI),
      Regex(R"(\b(?:eow|end of week|end of the week|end of this week)\b)", CI),
      Regex(R"(\b(?:eom|end of month|end of the month|end of this month)\b)", CI),
      Regex(R"(\bnext\s+week\b)", CI),
      Regex(R"(\bnext\s+month\b)", CI),
      Regex(
          R"(in\s+(?:(\d{1,3})|(an|a|one|two|three|four|five|six|seven|eight|nine|ten|couple|few)(?:\s+of)?)\s+)"
          R"((minutes|minute|mins|min|hours|hour|hrs|hr|days|day|weeks|week|wks|wk)\b|in\s+half\s+an?\s+hour\b)",
          CI),
      Regex(R"(([\w@'\-,:]+)[^\w@'\-,:]*\z)", CI),
      Regex(R"(\A\s*(?:night|morning|afternoon|eve\b|evening|at\s+\d|@|\d|\?|works|work\b|ok\b|good\b|-))",
            CI),
      Regex(
          R"(\A\s*(?:of|star|stars|rating|ratings|would|chance|cup|cups|tsp|tbsp|mile|miles|inch|inches|lb|lbs|)"
          R"(oz|pt|pts|point|points|%|x\b|scale|split))",
          CI),
      Regex(R"(\A\s*(?:at|@)\s*\d)", CI),
  };
  return p;
}

// What the finder knows about the moment the message was sent.
struct Anchor {
  // The full local moment, needed by `find_offset` for hours and minutes. `today`, `ymd` and
  // `weekday` are derived from it in `candidates` and must describe the same day.
  util::LocalMicros at;
  date::local_days today;
  date::year_month_day ymd;
  int weekday = 0;  // Monday = 0
  // When set, a month and day without a year that has already passed is taken as next year's;
  // otherwise it stays in the year of the message. `find_ordinal` does not consult it.
  bool roll_forward = true;
  core::DateOrder order = core::DateOrder::Unknown;
};

using Out = std::vector<DayCandidate>;

date::year_month_day days_from(const Anchor& a, int n) {
  return date::year_month_day{a.today + date::days{n}};
}

date::year_month_day make_day(int year, int month, int day) {
  // Month 0 and day 0 make a date that is not `ok()`, so `add` drops it. Checking here keeps a
  // negative number from turning into a large unsigned one.
  if (month < 0 || day < 0) return date::year_month_day{date::year{year}, date::month{0}, date::day{0}};
  return date::year_month_day{date::year{year}, date::month{static_cast<unsigned>(month)},
                              date::day{static_cast<unsigned>(day)}};
}

bool before_today(const date::year_month_day& day, const Anchor& a) {
  return date::local_days{day} < a.today;
}

// Without rolling forward, a date without a year is its occurrence nearest the send day: "January 3" in
// a mail of 31 December is the coming one, "December 29" in one of 2 January the one just gone.
date::year_month_day nearest_year(const date::year_month_day& this_year, const Anchor& a) {
  if (!this_year.ok()) return this_year;
  constexpr date::days HALF_YEAR{183};
  const date::local_days day{this_year};
  int shift = 0;
  if (day + HALF_YEAR < a.today) shift = 1;
  if (day > a.today + HALF_YEAR) shift = -1;
  const date::year_month_day other{this_year.year() + date::years{shift}, this_year.month(), this_year.day()};
  return other.ok() ? other : this_year;
}

// Records a candidate unless its day does not exist.
void add(Out& out, const date::year_month_day& day, std::string_view kind_name, double confidence,
         const Match& m, std::optional<std::string_view> orientation = std::nullopt,
         std::optional<TimeOfDay> hour = std::nullopt) {
  if (!day.ok()) return;
  out.push_back(DayCandidate{day, kind_name, confidence, m.start(), m.end(), orientation, hour});
}

// The last run of word characters (and "@", "'", "-", ",", ":") among the 24 characters before `pos`,
// lower-cased the way the word tables are written.
std::string previous_word(std::string_view text, std::size_t pos) {
  // Steps back by code points, not bytes, so the window never starts inside a character.
  const std::size_t from = util::back_code_points(text, pos, 24);
  const std::string_view window = text.substr(from, pos - from);
  auto m = patterns().previous_word.find(window);
  if (!m) return {};
  std::string out;
  const std::string_view word = m->str(1);
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    const char32_t cp = util::next_code_point(word, i);
    if (cp == 0x212A) {
      out.push_back('k');  // the Kelvin sign lower-cases to a plain "k"
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
    } else {
      out.append(word.substr(at, i - at));
    }
  }
  return out;
}

// Month-day rule for a month name and a day, with or without a year.
void add_month_day(Out& out, const Anchor& a, const Match& m, std::size_t month_group, std::size_t day_group,
                   std::size_t year_group) {
  const auto month = look_up(MONTHS, fold(m.str(month_group)));
  const auto day = to_number(m.str(day_group));
  if (!month || !day) return;
  if (m.has(year_group)) {
    if (auto year = to_number(m.str(year_group)))
      add(out, make_day(*year, *month, *day), kind::EXPLICIT, 0.97, m);
    return;
  }
  const int year = static_cast<int>(a.ymd.year());
  const auto this_year = make_day(year, *month, *day);
  if (this_year.ok() && before_today(this_year, a) && a.roll_forward) {
    add(out, make_day(year + 1, *month, *day), kind::EXPLICIT, 0.8, m);
  } else {
    add(out, a.roll_forward ? this_year : nearest_year(this_year, a), kind::EXPLICIT, 0.95, m);
  }
}

void find_month_day(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().month_day.find_all(text)) add_month_day(out, a, m, 1, 2, 3);
}

void find_day_month(std::string_view text, const Anchor& a, Out& out) {
  // The day is group 1 and the month group 2 here, the reverse of the month-day pattern.
  for (const auto& m : patterns().day_month.find_all(text)) add_month_day(out, a, m, 2, 1, 3);
}

// The anchor goes unused because the year is always part of the match.
void find_iso(std::string_view text, const Anchor&, Out& out) {
  for (const auto& m : patterns().iso.find_all(text)) {
    auto y = to_number(m.str(1));
    auto mo = to_number(m.str(2));
    auto d = to_number(m.str(3));
    if (y && mo && d) add(out, make_day(*y, *mo, *d), kind::EXPLICIT, 0.97, m);
  }
}

// Moves by whole code points and reads ahead in a copy, so that the result is the start of the
// first character that is not a space, or the end of the text.
std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!util::is_space(util::next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

// The stretch after a number pair that the tests of what follows it can reach: white space, "at" or
// "@", white space again and a short word. Searching only this keeps a text full of number pairs
// from being read (and checked as UTF-8) again for every pair.
std::string_view after_pair(std::string_view text, std::size_t end) {
  // The result still begins at `end`, with the white space included, because the patterns applied
  // to it are anchored there. After "5/12 at 7pm" it holds " at 7pm".
  std::size_t pos = skip_space(text, end);
  pos = skip_space(text, util::forward_code_points(text, pos, 2));
  pos = util::forward_code_points(text, pos, 8);
  return text.substr(end, pos - end);
}

// How surely a month/day number pair is a date rather than a fraction, a rating or a quantity.
double plausibility(std::string_view text, const Match& m, int first, int second) {
  // A pair with a year, such as "3/4/25", is a date whatever stands around it.
  if (m.has(3)) return 0.9;
  const std::string before = previous_word(text, m.start());
  const std::string_view after = after_pair(text, m.end());
  const Patterns& p = patterns();
  // This test comes before the one for prepositions, so "for 3/4 cup" is a quantity although "for"
  // is in the list of prepositions.
  if (listed(FRACTION_WORDS_BEFORE, before) || p.fraction_after.search(after)) return 0.0;
  const bool preposition = listed(DATE_PREPOSITIONS, before);
  // "24/7" reads as a day in July only where something marks it as a date.
  if (first == 24 && second == 7 && !preposition) return 0.0;
  // Without such support a small rising pair looks like a fraction: a bare "3/4" gets 0.0 and is
  // dropped, "on 3/4" gets 0.8, and a bare "5/12" gets 0.6.
  if (preposition || p.time_after.search(after)) return 0.8;
  if (first < second && second <= 10) return 0.0;
  return 0.6;
}

void find_month_slash_day(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().month_slash_day.find_all(text)) {
    const auto first = to_number(m.str(1));
    const auto second = to_number(m.str(2));
    if (!first || !second) continue;
    // No month is above 12, so "20/12" can only be the 20th of December, whoever wrote it.
    const bool day_first = a.order == core::DateOrder::DayFirst || *first > 12;
    const auto month = day_first ? second : first;
    const auto day = day_first ? first : second;
    const double confidence = plausibility(text, m, *first, *second);
    if (confidence == 0.0) continue;
    if (m.has(3)) {
      auto year = to_number(m.str(3));
      if (!year) continue;
      add(out, make_day(*year < 100 ? *year + 2000 : *year, *month, *day), kind::NUMERIC, confidence, m);
      continue;
    }
    const int year = static_cast<int>(a.ymd.year());
    auto when = make_day(year, *month, *day);
    if (when.ok() && before_today(when, a) && a.roll_forward) when = make_day(year + 1, *month, *day);
    if (!a.roll_forward) when = nearest_year(when, a);
    add(out, when, kind::NUMERIC, confidence, m);
  }
}

void find_ordinal(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().ordinal.find_all(text)) {
    const auto n = to_number(m.str(1));
    if (!n) continue;
    const date::day day{static_cast<unsigned>(*n)};
    date::year_month_day when{a.ymd.year(), a.ymd.month(), day};
    // Moves to the next month when the day has passed or this month lacks it. On 20 March "the
    // 5th" is 5 April; on 10 April "the 31st" is 31 May. Only one step is taken: on 31 January
    // "the 30th" lands on 30 February, which `add` drops.
    if (!when.ok() || before_today(when, a)) {
      const auto next = date::year_month{a.ymd.year(), a.ymd.month()} + date::months{1};
      when = date::year_month_day{next.year(), next.month(), day};
    }
    add(out, when, kind::ORDINAL, 0.7, m);
  }
}

void find_day_after_tomorrow(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().day_after_tomorrow.find_all(text))
    add(out, days_from(a, 2), kind::RELATIVE, 0.9, m);
}

void find_tomorrow(std::string_view text, const Anchor& a, Out& out) {
  const Patterns& p = patterns();
  for (const auto& m : p.tomorrow.find_all(text)) {
    // "the day after tomorrow" names another day; its "tomorrow" must not count twice.
    const std::size_t from = util::back_code_points(text, m.start(), 10);
    if (p.day_after_tomorrow.search(text.substr(from, m.end() - from))) continue;
    add(out, days_from(a, 1), kind::RELATIVE, 0.92, m);
  }
}

void find_today(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().today.find_all(text)) add(out, a.ymd, kind::RELATIVE, 0.9, m);
}

void find_yesterday(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().yesterday.find_all(text))
    add(out, days_from(a, -1), kind::RELATIVE, 0.9, m, PAST);
}

void find_ago(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().ago.find_all(text)) {
    // "2 weeks ago" gives 2 * 7 = 14 days back, "a few days ago" gives 3.
    const int unit = fold(m.str(2)).starts_with("week") ? 7 : 1;
    add(out, days_from(a, -count_of(m.str(1)) * unit), kind::RELATIVE, 0.8, m, PAST);
  }
}

// Whether a short day word that is also an ordinary word ("sat", "sun") stands as a day here.
bool day_word_stands(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && text[start - 1] == '\'') return false;
  // Glued to a meal or a part of the day ("satnite"), the word is a day: nothing else is written so.
  if (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z')))
    return true;
  if (listed(DATE_PREPOSITIONS, previous_word(text, start))) return true;
  const std::size_t to = util::forward_code_points(text, end, 14);
  return patterns().day_word_follower.search(text.substr(end, to - end));
}

int weekday_offset(const std::string& modifier, int target, int today) {
  // The remainder of a negative number is negative in C++, so 7 is added and the remainder taken
  // again: Monday seen from Friday is -4, then 3 days ahead.
  int d = ((target - today) % 7 + 7) % 7;
  // On a Wednesday, Friday has `d` = 2: "friday", "this friday" and "coming friday" give 2, "next
  // friday" 9 and "last friday" -5.
  if (modifier == "last") return -(d == 0 ? 7 : 7 - d);
  if ((modifier == "this" || modifier == "this coming") && d == 0) return 0;
  if (modifier == "this" || modifier == "this coming") return d;
  // A bare name on that same weekday means a week ahead, not today. On a Friday "friday" gives 7,
  // "next friday" 14, "this friday" 0 and "last friday" -7.
  if (d == 0) d = 7;
  return modifier == "next" ? d + 7 : d;
}

void find_weekday(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().weekday.find_all(text)) {
    const std::string name = fold(m.str(2));
    const auto target = look_up(WEEKDAYS, name);
    if (!target) continue;
    const bool ambiguous = listed(AMBIGUOUS_DAY_WORDS, name);
    const std::string modifier = fold(m.str(1));
    // A modifier is enough to make "sat" or "sun" a day, so the surroundings are tested only
    // without one.
    if (ambiguous && modifier.empty() && !day_word_stands(text, m.start(2), m.end(2))) continue;
    const int ahead = weekday_offset(modifier, *target, a.weekday);
    const double confidence = ambiguous ? 0.72 : 0.82;
    add(out, days_from(a, ahead), kind::WEEKDAY, confidence, m,
        modifier == "last" ? std::optional<std::string_view>(PAST) : std::nullopt);
  }
}

void find_weekend(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().weekend.find_all(text)) {
    const std::string modifier = fold(m.str(1));
    // Counts the days to Saturday, the day that stands for the whole weekend. On a Wednesday that
    // is 3, and "next weekend" makes it 10.
    int ahead = ((5 - a.weekday) % 7 + 7) % 7;
    // On a Sunday the weekend is still running, so "this weekend" is that day itself; other
    // wordings mean the coming Saturday, 6 days on.
    if (a.weekday == 6) ahead = modifier == "this" ? 0 : 6;
    if (modifier == "next") ahead += 7;
    add(out, days_from(a, ahead), kind::WEEKEND, 0.6, m);
  }
}

// The time of day attached to each of the three deadline families.
constexpr TimeOfDay CLOSE_OF_BUSINESS{17, 0};

void find_end_of_day(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().end_of_day.find_all(text)) {
    add(out, a.ymd, kind::DEADLINE, 0.85, m, std::nullopt, CLOSE_OF_BUSINESS);
  }
}

void find_end_of_week(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().end_of_week.find_all(text)) {
    add(out, days_from(a, ((4 - a.weekday) % 7 + 7) % 7), kind::DEADLINE, 0.8, m, std::nullopt,
        CLOSE_OF_BUSINESS);
  }
}

void find_end_of_month(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().end_of_month.find_all(text)) {
    const date::year_month_day last{
        date::year_month_day_last{a.ymd.year(), date::month_day_last{a.ymd.month()}}};
    add(out, last, kind::DEADLINE, 0.75, m, std::nullopt, CLOSE_OF_BUSINESS);
  }
}

void find_next_week(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().next_week.find_all(text))
    add(out, days_from(a, 7 - a.weekday), kind::VAGUE, 0.4, m);
}

void find_next_month(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().next_month.find_all(text)) {
    // Adding to a year and month carries December over into January of the next year. The first of
    // the month stands for all of it.
    const auto next = date::year_month{a.ymd.year(), a.ymd.month()} + date::months{1};
    add(out, next / date::day{1}, kind::VAGUE, 0.3, m);
  }
}

std::chrono::minutes offset_of(const Match& m) {
  using std::chrono::minutes;
  if (!m.has(3)) return minutes{30};  // "in half an hour"
  // Group 1 holds a count in digits, group 2 one in words; the pattern fills just one of them.
  const int n = m.has(1) ? to_number(m.str(1)).value_or(0) : count_of(m.str(2));
  const std::string unit = fold(m.str(3));
  // The first letters are enough, since the pattern admits only minutes, hours, days and weeks in
  // their various spellings. Whatever passes the three tests is a week.
  if (unit.starts_with("min")) return minutes{n};
  if (unit.starts_with("h")) return std::chrono::hours{n};
  if (unit.starts_with("d")) return date::days{n};
  return date::weeks{n};
}

void find_offset(std::string_view text, const Anchor& a, Out& out) {
  for (const auto& m : patterns().offset.find_all(text)) {
    const auto offset = offset_of(m);
    const util::LocalMicros then = a.at + offset;
    // The day is taken from the shifted moment, as hours can cross midnight: "in 2 hours" sent at
    // 23:30 falls on the next day at 01:30.
    const auto day = date::floor<date::days>(then);
    std::optional<TimeOfDay> hour;
    // Only an offset shorter than a day yields a clock time. "in 24 hours" is a full day and, like
    // "in 1 day", names a day alone.
    if (offset < date::days{1}) {
      const date::hh_mm_ss<util::Micros> clock{then - day};
      hour = TimeOfDay{static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count())};
    }
    add(out, date::year_month_day{day}, kind::OFFSET, 0.85, m, std::nullopt, hour);
  }
}

using Finder = void (*)(std::string_view, const Anchor&, Out&);

// Finder order: the date reader breaks its last ties by this order.
constexpr std::array<Finder, 18> FAMILIES{
    find_month_day,    find_day_month,
    find_iso,          find_month_slash_day,
    find_ordinal,      find_day_after_tomorrow,
    find_tomorrow,     find_today,
    find_yesterday,    find_ago,
    find_weekday,      find_weekend,
    find_end_of_day,   find_end_of_week,
    find_end_of_month, find_next_week,
    find_next_month,   find_offset,
};

// Each family's pattern and form, in finder order.
struct FamilyPattern {
  // A pointer to member, so that the table can be a constant although the `Regex` objects are
  // built at run time.
  Regex Patterns::*pattern;
  PhraseForm form;
};

// A new family needs an entry at the same index in `FAMILIES`, here and in `FAMILY_GATES`. Too few
// entries would still compile, leaving a null pattern pointer in the last place.
constexpr std::array<FamilyPattern, FAMILIES.size()> FAMILY_PATTERNS{{
    {&Patterns::month_day, PhraseForm::MonthDate},
    {&Patterns::day_month, PhraseForm::MonthDate},
    {&Patterns::iso, PhraseForm::NumericDate},
    {&Patterns::month_slash_day, PhraseForm::NumericDate},
    {&Patterns::ordinal, PhraseForm::MonthDate},  // a day of the month
    {&Patterns::day_after_tomorrow, PhraseForm::RelativeDay},
    {&Patterns::tomorrow, PhraseForm::RelativeDay},
    {&Patterns::today, PhraseForm::RelativeDay},
    {&Patterns::yesterday, PhraseForm::RelativeDay},
    {&Patterns::ago, PhraseForm::RelativeDay},
    {&Patterns::weekday, PhraseForm::Weekday},
    {&Patterns::weekend, PhraseForm::RelativeDay},
    {&Patterns::end_of_day, PhraseForm::RelativeDay},
    {&Patterns::end_of_week, PhraseForm::RelativeDay},
    {&Patterns::end_of_month, PhraseForm::RelativeDay},
    {&Patterns::next_week, PhraseForm::RelativeDay},
    {&Patterns::next_month, PhraseForm::RelativeDay},
    {&Patterns::offset, PhraseForm::RelativeDay},
}};

// The words every match of a family contains (at least one of `any`, all of `all`) and whether it
// holds a digit, in finder order. A family whose gate is shut for a text is not searched (see
// triggers.hpp): most texts name no day, and this keeps them to one scan. Gates must never be
// narrower than their patterns.
struct FamilyGate {
  // Both lists separate their words with "|", as `split_words` expects.
  std::string_view any;
  std::string_view all;
  bool digit;
};

constexpr std::array<FamilyGate, FAMILIES.size()> FAMILY_GATES{{
    {"jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec", "", true},  // month-day
    {"jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec", "", true},  // day-month
    {"-", "", true},                                                // ISO date
    {"/", "", true},                                                // month/day
    {"st|nd|rd|th", "", true},                                      // ordinal
    {"day after", "", false},
    {"tom|tmr|tmw|tmmrw|2mor|2mrw", "", false},
    {"today|tonight|tonite|2nite|2day|morning|afternoon|evening", "", false},
    {"yesterday|night", "", false},
    {"ago", "", false},
    {"mon|tue|wed|thu|fri|sat|sun", "", false},
    {"weekend|wknd", "", false},
    {"eod|end of|cob|close of business", "", false},
    {"eow|end of", "", false},
    {"eom|end of", "", false},
    {"week", "next", false},
    {"month", "next", false},
    {"min|hour|hr|day|wk|week", "", false},  // in N units
}};

// Words a clock time without digits is written with.
constexpr std::string_view CLOCK_WORDS = "noon|midday|midnight";
// What a clock time in digits holds besides them: a range or a time ends in "am" or "pm", or has a
// colon (or a dot, "at 7.30", looked for on its own).
constexpr std::string_view CLOCK_MARKS = "am|pm|:";

// The word scanner together with the gates expressed in its bits; the bits have a meaning only for
// the `words` they came from.
struct Gates {
  Triggers words;
  std::array<Gate, FAMILIES.size()> family;
  TriggerBits clock_words;
  Gate clock_in_words;
  Gate clock_in_digits;
};

const Gates& gates() {
  static const Gates built = [] {
    std::vector<std::string_view> words;
    for (const FamilyGate& g : FAMILY_GATES) {
      for (std::string_view list : {g.any, g.all}) {
        for (std::string_view word : split_words(list)) {
          if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
        }
      }
    }
    for (std::string_view word : split_words(CLOCK_WORDS)) words.push_back(word);
    for (std::string_view word : split_words(CLOCK_MARKS)) words.push_back(word);
    Gates out{Triggers(std::move(words)), {}, {}, {}, {}};
    out.clock_words = out.words.bits(CLOCK_WORDS);
    out.clock_in_words.any_of = out.clock_words;
    out.clock_in_digits.any_of = out.words.bits(CLOCK_MARKS);
    out.clock_in_digits.digit = true;
    for (std::size_t i = 0; i < FAMILY_GATES.size(); ++i) {
      out.family[i].any_of = out.words.bits(FAMILY_GATES[i].any);
      if (!FAMILY_GATES[i].all.empty()) out.family[i].all_of = out.words.bits(FAMILY_GATES[i].all);
      out.family[i].digit = FAMILY_GATES[i].digit;
    }
    return out;
  }();
  return built;
}

}  // namespace

// A cheap first test that runs no pattern. Yes means only that a closer look is worthwhile: any
// digit is enough, so "room 5" passes although `candidates` finds no day in it.
bool may_name_a_day(std::string_view normalized) {
  const Gates& g = gates();
  const TriggerScan& scan = g.words.scan_remembered(normalized);
  if (scan.digit || (scan.found & g.clock_words).any()) return true;
  return std::any_of(g.family.begin(), g.family.end(), [&](const Gate& gate) { return gate.open(scan); });
}

bool may_state_a_clock_time(std::string_view normalized) {
  const Gates& g = gates();
  const TriggerScan& scan = g.words.scan_remembered(normalized);
  return g.clock_in_digits.open(scan) || g.clock_in_words.open(scan) ||
         (scan.digit && normalized.find('.') != std::string_view::npos);
}

// Reports which wanted forms occur, judged by the patterns alone. A phrase the finders would turn
// down still counts: "24/7" sets `NumericDate`, though `candidates` drops it without a
// preposition. Empty or invalid text gives an empty set.
PhraseForms phrase_forms(const util::CheckedText& normalized, PhraseForms wanted) {
  PhraseForms found;
  if (wanted.none() || normalized.text().empty() || !normalized.valid()) return found;
  const Gates& g = gates();
  const TriggerScan& scan = g.words.scan_remembered(normalized.text());
  const Patterns& p = patterns();
  for (std::size_t i = 0; i < FAMILY_PATTERNS.size(); ++i) {
    const FamilyPattern& family = FAMILY_PATTERNS[i];
    const auto form = static_cast<std::size_t>(family.form);
    // Many families share a form, so once "tomorrow" has set `RelativeDay` the remaining relative
    // families are passed over. The gate is tested last, before the costlier pattern search.
    if (!wanted[form] || found[form] || !g.family[i].open(scan)) continue;
    if ((p.*family.pattern).search(normalized)) found.set(form);
  }
  return found;
}

std::vector<DayCandidate> candidates(std::string_view normalized, util::LocalMicros anchored,
                                     bool roll_forward, core::DateOrder order) {
  std::vector<DayCandidate> out;
  // The patterns never match text that is not UTF-8, so such text has no candidates.
  if (normalized.empty() || !util::is_valid_utf8(normalized)) return out;
  Anchor a;
  a.at = anchored;
  a.today = date::floor<date::days>(anchored);
  a.ymd = date::year_month_day{a.today};
  a.weekday = static_cast<int>(date::weekday{a.today}.iso_encoding()) - 1;
  a.roll_forward = roll_forward;
  a.order = order;
  const Gates& g = gates();
  const TriggerScan& scan = g.words.scan_remembered(normalized);
  for (std::size_t i = 0; i < FAMILIES.size(); ++i) {
    if (g.family[i].open(scan)) FAMILIES[i](normalized, a, out);
  }
  return out;
}

}  // namespace ferrowin::judgement
