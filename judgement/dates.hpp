#pragma once

// The date reader: which day, and where possible which time of day, a message refers to, measured
// from the moment it was sent. Pure rule work over the candidates of date_phrases.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "core/signal.hpp"
#include "util/regex.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {

// The reader's only output.
struct DateRead {
  util::Instant when;       // the chosen day at the resolved time (09:00 when none), in the anchoring zone
  std::string kind;         // a kind from date_phrases.hpp
  double confidence = 0.0;  // fixed per phrase form; 0.55 for a clock time alone
  bool time_known = false;  // a time of day was stated
  bool all_day = false;     // no time of day was stated or implied
  std::string orientation;  // "future", "past" or "habitual"
  std::optional<util::Instant> end;  // only when the message said when it stops
  std::string phrase;                // the chosen phrase as it stands in the normalised text, trimmed

  friend bool operator==(const DateRead&, const DateRead&) = default;
};

// Whether `normalized` states the clock time `read` would use (a range, a time with "am", "pm" or a
// colon, noon, midday, midnight), by the reader's own rules. Never fails.
bool states_a_clock_time(const util::CheckedText& normalized);

// Reads the day a message names, anchored on `sent_at` shown in `tz` (the machine's zone, TZ
// honoured, when absent). `roll_forward` moves a month-day or numeric date without a year that lies
// before the send day into the next year; without it, such a date is its occurrence nearest the send
// day (so the turn of the year goes either way). `order` is how the source writes numeric dates (see
// date_phrases.hpp). A reading that looks ahead never lands before the minute the message was sent.
// Absent when the message names no day and no clock time. Bytes that are not UTF-8 are read as
// replacement characters. Total: any internal failure gives absent for this message, and nothing is
// thrown.
std::optional<DateRead> read(std::string_view body, const util::Instant& sent_at,
                             const std::optional<util::Zone>& tz = std::nullopt, bool roll_forward = true,
                             core::DateOrder order = core::DateOrder::Unknown);

}  // namespace ferrowin::judgement
