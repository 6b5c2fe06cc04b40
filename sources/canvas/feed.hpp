#pragma once

// The calendar feed a Canvas course site publishes for a student, read into the assignments it
// states due dates for. The feed's address is a bearer secret: only redact_feed_url's form of it may
// be shown.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/signal.hpp"
#include "util/time.hpp"

namespace ferrowin::sources::canvas {

// The source key of every Canvas Signal.
inline constexpr std::string_view SOURCE = "canvas";
// The longest wait for the feed.
inline constexpr std::chrono::seconds TIMEOUT{30};
// The User-Agent the feed is asked with.
inline constexpr std::string_view USER_AGENT = "Ferrowin";

// A feed that cannot be read; the message is for the user and never holds the feed's address.
class CanvasError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One assignment of the feed.
struct Assignment {
  core::Signal signal;   // the assignment as a message, due at signal.stated_due
  bool all_day = false;  // the feed gave a bare date rather than a time
  std::string course;    // the course label from the title's trailing brackets, or empty
  std::string link;      // the assignment's own page, or empty

  friend bool operator==(const Assignment&, const Assignment&) = default;
};

// The assignments of a feed's text (invalid UTF-8 read as U+FFFD), sorted by due instant, feed order
// kept among equals. Times without "Z" and bare dates are read in `tz` (the machine's zone when
// absent); an event without DTSTAMP is published at `now` (the current time when absent). Events that
// are not assignments are dropped. Throws CanvasError naming the value when a kept event's DTSTART or
// DTSTAMP cannot be read.
std::vector<Assignment> parse(std::string_view text, std::optional<util::Instant> now = std::nullopt,
                              const std::optional<util::Zone>& tz = std::nullopt);

// The title and course label of an event summary: "Essay 2 [ENG 101]" gives "Essay 2" and "ENG 101";
// without trailing brackets, the trimmed summary and an empty label.
std::pair<std::string, std::string> course_of(std::string_view summary);

// The course code in a label ("F26 ACCT D001C 64Z Manag Accountg" gives "ACCT D001C"): a department
// of two to four capitals and a course number; the whole label when it holds none.
std::string short_code(std::string_view course);

// The assignment page behind a calendar address that names a course in `include_contexts` and an
// assignment in its fragment (scheme and host, then /courses/<course>/assignments/<assignment>); any
// other address unchanged.
std::string assignment_url(std::string_view url);

// The feed address in a form safe to show: its scheme and host, then "/feeds/calendars/…" for a
// Canvas feed path and "/…" for any other; the path's token, the query, the fragment and any user
// information never appear. "the Canvas feed" when the address has no readable host.
std::string redact_feed_url(std::string_view url);

}  // namespace ferrowin::sources::canvas
