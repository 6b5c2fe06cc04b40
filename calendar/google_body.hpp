#pragma once

// The JSON this program sends to Google Calendar and Google Tasks, and what it takes from Google's
// answers. Building a body never calls Google; the remote layer sends it.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/writer.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

inline constexpr std::string_view TASKS_API_OFF =
    "The Google Tasks API is switched off for this app's Google Cloud project. Enable it in the Cloud "
    "Console, then try again.";

// The IANA zone name a /etc/localtime link points at: the part of its target after "zoneinfo/".
// Absent when `link` is not a symbolic link or its target has no such part. Never fails.
std::optional<std::string> zone_name_from_link(const std::filesystem::path& link = "/etc/localtime");

// The machine's zone name as Google should show timed events in: TZ when it names a zone the tz
// database knows (the zone every local time here is computed in), else zone_name_from_link. Absent
// when neither gives one. Never fails.
std::optional<std::string> machine_zone_name(const std::filesystem::path& link = "/etc/localtime");

// The request body of one Google Calendar event: summary, description, id (only with a key), start
// and end (timed: UTC date-times plus `time_zone` when known; all-day: dates, the end exclusive and
// stretched to the given end's day when that is later), reminders, and source (only with a link).
// Throws PlannerError NO_DATE when `due` is absent.
nlohmann::ordered_json google_event(const EventPlan& plan,
                                    const std::optional<std::string>& time_zone = machine_zone_name());

// A change to an existing event; absent members are left as they are on Google's side.
struct EventEdits {
  std::optional<std::string> title{};
  std::optional<std::string> location{};
  std::optional<std::string> description{};
  std::optional<util::Instant> start{};
  std::optional<util::Instant> end{};
  bool all_day = false;
  std::optional<std::optional<int>> reminder{};  // present: minutes, or absent for no reminder
};

// The PATCH body of an event edit: only what `edits` names (present texts even when empty). With a
// start, all-day gives dates (end exclusive, stretched to an end on or after the start's day) and
// timed gives UTC date-times (an end not after the start becomes start plus DEFAULT_MINUTES) with
// `time_zone` when known; the other form is set to null so an event can switch between the two. A
// reminder, when named, is sent as a new event's would be.
// Never fails.
nlohmann::ordered_json event_patch(const EventEdits& edits,
                                   const std::optional<std::string>& time_zone = machine_zone_name());

// The body of a new Google Task: title, notes, due (the due instant's date in `zone` followed by
// "T00:00:00.000Z"; only when given) and links (only with a link). Never fails.
nlohmann::ordered_json task_body(std::string_view title, const std::optional<util::Instant>& due,
                                 std::string_view notes, const std::optional<std::string>& link,
                                 const util::Zone& zone = util::Zone::machine());

// The PATCH body that ticks a task off ("completed") or puts it back ("needsAction", completion
// cleared). Never fails.
nlohmann::ordered_json task_status_patch(bool done);

// The id of the first list in Google's task-lists answer whose title is exactly `title`, or absent.
// Never fails.
std::optional<std::string> find_task_list(const nlohmann::json& lists_answer, std::string_view title);

// What a refusal of a task write says to the user: TASKS_API_OFF when Google's message tells that the
// Tasks API is switched off ("has not been used" or "is disabled"), else Google's message. Never fails.
std::string tasks_refusal(std::string_view google_message);

// Route "google" from an event Google answered: its `id` and `htmlLink`. Never fails.
Scheduled scheduled_from_event(const nlohmann::json& event, bool existed = false);
// Route "google-tasks" from a task Google answered: its `id` and `webViewLink`. Never fails.
Scheduled scheduled_from_task(const nlohmann::json& task);

}  // namespace ferrowin::calendar
