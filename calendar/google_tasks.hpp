#pragma once

// Google Tasks, for things that are owed rather than attended: the task list found (or made) by its
// title, a task filed on a list, and a task ticked off or put back. Every call goes to Google with
// one account's access token; a refusal becomes a PlannerError with Google's words.

#include <optional>
#include <string>
#include <string_view>

#include "calendar/google_api.hpp"
#include "calendar/writer.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

// The id of the account's first task list titled exactly `title` (first page of lists only), made when
// there is none. Throws PlannerError with Google's message when Google refuses or cannot be reached,
// and UNREADABLE_ANSWER when a new list comes back without an id.
std::string task_list(const GoogleAccess& access, std::string_view title);

// Files one task on list `list_id` (the default list when absent): title, notes, the due day (its
// date in `zone`; none when `due` is absent) and the message's link. Returns route "google-tasks" with
// the task's id and link. Throws PlannerError: TASKS_API_OFF when the Tasks API is switched off for
// the client's project, Google's message for any other refusal, UNREADABLE_ANSWER when the task comes
// back without an id.
Scheduled add_task(const GoogleAccess& access, std::string_view title,
                   const std::optional<util::Instant>& due, std::string_view notes = {},
                   const std::optional<std::string>& link = std::nullopt,
                   const std::optional<std::string>& list_id = std::nullopt,
                   const util::Zone& zone = util::Zone::machine());

// Files the task `body` (task_body's form) as it is on list `list_id` ("@default" when empty); returns
// and throws as add_task does.
Scheduled insert_task(const GoogleAccess& access, std::string_view list_id, const nlohmann::json& body);

// Ticks task `task_id` of list `list_id` off (`done`) or puts it back (completion cleared). Only ever
// called because a person asked. Throws PlannerError with Google's message when refused.
void set_task_done(const GoogleAccess& access, std::string_view list_id, std::string_view task_id,
                   bool done = true);

}  // namespace ferrowin::calendar
