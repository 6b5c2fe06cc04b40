#pragma once

// Putting one approved item on a calendar: the event it becomes, its derived id, and the choice of
// route (a Google calendar when the caller hands one in, this computer's calendar when the platform
// has one, else an `.ics` file handed to the desktop's calendar application).

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/local_calendar.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

// Length of a timed event whose end is missing or not after its start.
inline constexpr int DEFAULT_MINUTES = 60;
// The default reminder before a timed event; also the fixed alarm of the local and `.ics` routes.
inline constexpr int REMINDER_MINUTES = 30;

// Route names of a Scheduled result.
inline constexpr std::string_view ROUTE_GOOGLE = "google";
inline constexpr std::string_view ROUTE_EVENTKIT = "eventkit";
inline constexpr std::string_view ROUTE_ICS = "ics";
inline constexpr std::string_view ROUTE_GOOGLE_TASKS = "google-tasks";

inline constexpr std::string_view NO_DATE = "This item has no date, so there is nothing to schedule.";
inline constexpr std::string_view CALENDAR_REFUSED = "Calendar refused the event.";

// A calendar or task write failed; the message is written for the user and shown as it is.
class PlannerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  explicit PlannerError(std::string_view message) : std::runtime_error(std::string(message)) {}
};

// Where an add went: the route name, the event or task id (absent for `.ics`), its web link, and
// whether a Google event with the derived id was there already.
struct Scheduled {
  std::string how;
  std::optional<std::string> ident{};
  std::optional<std::string> link{};
  bool existed = false;

  // The stored form: "how", "id" (or null) and "link" (or null); `existed` is not part of it.
  nlohmann::ordered_json record() const;

  friend bool operator==(const Scheduled& scheduled, std::string_view route) {
    return scheduled.how == route;
  }
  friend bool operator==(const Scheduled&, const Scheduled&) = default;
};

// One event to add. `due` absent means the item is undated; `reminder` absent means no reminder.
struct EventPlan {
  std::string title;
  std::optional<util::Instant> due{};
  std::string notes{};
  bool all_day = false;
  std::optional<util::Instant> end{};
  std::optional<std::string> key{};
  std::optional<std::string> link{};
  std::optional<int> reminder = REMINDER_MINUTES;
};

// The span of a timed event: `due` to `end` when `end` is later, else `due` plus DEFAULT_MINUTES.
struct EventWindow {
  util::Instant start;
  util::Instant end;
};
EventWindow event_window(const util::Instant& due, const std::optional<util::Instant>& end);

// The Google event id of an item key ("source:guid"): the lower-case hex SHA-1 of "ferrowin:" + key,
// always 40 characters. Never fails.
std::string event_id(std::string_view key);

// Where the message itself can be opened: Gmail's web address for a "gmail" item whose guid is
// "gm:" + mailbox + ":" + message id; absent for every other item. Never fails.
std::optional<std::string> source_link(std::string_view source, std::string_view guid);

// The Google Calendar route, supplied by whoever holds a token for the chosen account.
class GoogleCalendarWriter {
 public:
  virtual ~GoogleCalendarWriter() = default;
  // Inserts `body` (google_event's form) into the primary calendar and returns route "google" with
  // the event's id and link; when the body carries an id Google already has, returns that event with
  // `existed` true. Throws PlannerError with Google's message when refused.
  virtual Scheduled insert(const nlohmann::ordered_json& body) = 0;
};

// Hands a file to the desktop's default application; the answer is ignored, as the file is there
// whether or not an application took it.
using FileOpener = std::function<bool(const std::string& path)>;

// The routes add_event may take. `google` present means the user chose a Google calendar: it is then
// the only route tried. `local` is this computer's calendar, skipped when absent or unavailable.
struct EventRoutes {
  GoogleCalendarWriter* google = nullptr;
  platform::LocalCalendar* local = nullptr;
  FileOpener open{};             // empty: the platform's opener
  std::filesystem::path temp{};  // where `.ics` files go; empty: the user's temporary folder
};

// Adds one event by the first route that applies: Google when given (its failure is the result),
// else the local calendar when available (it refusing the event is a PlannerError), else an `.ics`
// file opened with the desktop's calendar application. Throws PlannerError NO_DATE when `due` is
// absent, and PlannerError when the `.ics` file cannot be written.
Scheduled add_event(const EventPlan& plan, const EventRoutes& routes);

}  // namespace ferrowin::calendar
