#pragma once

// The candidate finder of the date reader: every phrase of a message that names a day, turned into
// a calendar day relative to the send time, with its kind and a confidence fixed by its form.

#include <date/date.h>

#include <bitset>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/signal.hpp"
#include "util/regex.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {

// Orientation texts, as stored and shown.
inline constexpr std::string_view FUTURE = "future";
inline constexpr std::string_view PAST = "past";
inline constexpr std::string_view HABITUAL = "habitual";

// Date kinds, as stored in the review queue and used as a learner feature.
namespace kind {
inline constexpr std::string_view EXPLICIT = "explicit";
inline constexpr std::string_view NUMERIC = "numeric";
inline constexpr std::string_view ORDINAL = "ordinal";
inline constexpr std::string_view RELATIVE = "relative";
inline constexpr std::string_view WEEKDAY = "weekday";
inline constexpr std::string_view WEEKEND = "weekend";
inline constexpr std::string_view DEADLINE = "deadline";
inline constexpr std::string_view VAGUE = "vague";
inline constexpr std::string_view OFFSET = "offset";
inline constexpr std::string_view CLOCK = "clock";
inline constexpr std::string_view STATED = "stated";
}  // namespace kind

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// One day candidate. `start` and `end` are byte offsets of the phrase in the normalised text.
struct DayCandidate {
  date::year_month_day day;
  std::string_view kind;
  double confidence = 0.0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::string_view> orientation;  // preset "past" by phrases that only look back
  std::optional<TimeOfDay> hour;                // a time of day the phrase itself implies
};

// Whether `normalized` could hold any day phrase or clock time at all: each of them holds a digit or
// one of a few words, so one scan settles most messages. False only when `candidates` would find
// nothing and no clock rule could match. Never fails.
bool may_name_a_day(std::string_view normalized);

// Whether `normalized` could hold a clock time at all: digits with "am", "pm" or a colon, or one of
// "noon", "midday", "midnight". False only when no clock rule of the reader could match. Never fails.
bool may_state_a_clock_time(std::string_view normalized);

// Which of the date reader's clock rules could match `normalized`, one flag per rule, each false only
// when that rule cannot match: a range ending in "am" or "pm", a single time, "noon" or "midday",
// "midnight", and an hour alone ("at 5", "5ish"). Never fails.
struct ClockGates {
  bool range = true;
  bool single = true;
  bool noon = true;
  bool midnight = true;
  bool bare_hour = true;
};
ClockGates clock_gates(std::string_view normalized);

// Whether the reader's habit words ("every", "usually") and past words ("was", "ago") could occur in
// `normalized` or any part of it; each false only when no word of its rule can. Never fails.
struct TenseGates {
  bool habit = true;
  bool past = true;
};
TenseGates tense_gates(std::string_view normalized);

// The broad forms of day phrase, one for each of the prefilter's day tags.
enum class PhraseForm { RelativeDay, Weekday, MonthDate, NumericDate };
using PhraseForms = std::bitset<4>;  // indexed by PhraseForm

// Which of the `wanted` forms have a pattern that matches somewhere in `normalized`, whether or not
// the day it names exists or stands (a fraction, an ordinary word): whatever `candidates` finds, this
// finds too, so a filter in front of the reader that asks it drops nothing the reader could read.
// Never fails.
PhraseForms phrase_forms(const util::CheckedText& normalized, PhraseForms wanted);

// Every day candidate in `normalized` (already passed through core::normalize), family by family in
// finder order and left to right within a family. `anchored` is the send time as wall-clock time in
// the anchoring zone: its date is today. A number pair is read month first unless `order` says the
// sender writes the day first, or its first number is above 12 and so can only be a day. Days that
// do not exist are never produced. Never fails on any text; text that is not valid UTF-8 has no
// candidates.
std::vector<DayCandidate> candidates(std::string_view normalized, util::LocalMicros anchored,
                                     bool roll_forward, core::DateOrder order = core::DateOrder::Unknown);
// The same for text checked beforehand, which is not checked again.
std::vector<DayCandidate> candidates(const util::CheckedText& normalized, util::LocalMicros anchored,
                                     bool roll_forward, core::DateOrder order = core::DateOrder::Unknown);

}  // namespace ferrowin::judgement
