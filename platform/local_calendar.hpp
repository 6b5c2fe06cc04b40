#pragma once

// The calendar of this machine's own calendar app, where an approved item may go directly instead of
// through an `.ics` file. Linux desktops have no shared calendar store to write to, so the Linux layer
// is the null one: it reports "not available" and the `.ics` route is used.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace ferrowin::platform {

// The null calendar's reason.
inline constexpr std::string_view LOCAL_CALENDAR_NOT_AVAILABLE = "not available";

// One event to file.
struct LocalEvent {
  std::string title;
  util::Instant start;
  std::optional<util::Instant> end{};
  bool all_day = false;
  std::string notes{};
  std::optional<std::string> link{};  // where the message itself can be opened
};

class LocalCalendar {
 public:
  virtual ~LocalCalendar() = default;
  // Absent when events can be filed; otherwise why not, in words for the user.
  virtual std::optional<std::string> unavailable() const = 0;
  // Files the event and returns its identifier; absent when it was not filed.
  virtual std::optional<std::string> add(const LocalEvent& event) = 0;
  // Takes a filed event off; false when it was not there or could not be removed.
  virtual bool remove(std::string_view id) = 0;
};

// The calendar that files nothing and says LOCAL_CALENDAR_NOT_AVAILABLE.
std::unique_ptr<LocalCalendar> null_local_calendar();

// The calendar of this platform: on Linux, the null one.
std::unique_ptr<LocalCalendar> make_local_calendar();

}  // namespace ferrowin::platform
