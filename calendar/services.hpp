#pragma once

// What the review server hands approved items to: the scheduling service (where approved items go, the
// draft, putting an item on a calendar or task list and taking it off, the calendar view and the edits
// made from it) and the tasks service that ticks a filed task. The real ones reach Google through the
// connected accounts; the null ones reach no account, so nothing leaves the machine.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "calendar/view.hpp"
#include "calendar/view_cache.hpp"
#include "core/config.hpp"
#include "core/review_item.hpp"
#include "judgement/phrasing.hpp"

namespace ferrowin::calendar {

// A service refused; the message is the reason, in words for the user.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No connected account can change tasks right now (none can take tasks, or its grant would not give
// a token).
class NoTasksAccess : public ServiceError {
 public:
  using ServiceError::ServiceError;
};

// What one request brings the services: the settings in effect (null when the server runs without
// any), the review queue's file, the calendar view's caches and the names for handles.
struct Session {
  std::shared_ptr<const core::Config> cfg;
  std::filesystem::path queue_path;
  ViewCache& cache;
  judgement::ContactLookup lookup{};
};

// Every answer is a JSON object for the page; a failure is an answer with an `error` text. Each
// throws only what the review queue throws (util::SqliteError).
class CalendarService {
 public:
  virtual ~CalendarService() = default;
  // {options, current, tasks}: the calendar choices, the one in effect and the account that would take
  // tasks (null); without settings no options, "mac" and null.
  virtual nlohmann::ordered_json state(const Session& session) = 0;
  // The event an item would become, for the editor; {error: "not found"} for an unknown item.
  virtual nlohmann::ordered_json draft(const Session& session, std::string_view source,
                                       std::string_view guid) = 0;
  // Puts an item on a calendar or task list as a schedule request's body asks ({ok, how, link, existed,
  // updated}, or {ok, how, link, already} when it is there already). Presses for one item are taken one
  // at a time, so they never make a second event or task.
  virtual nlohmann::ordered_json schedule(const Session& session, const nlohmann::json& body) = 0;
  // Takes the item's event off its calendar and clears its record: {ok, removed, note}.
  virtual nlohmann::ordered_json unschedule(const Session& session, std::string_view source,
                                            std::string_view guid) = 0;
  // The calendar view: the chosen account's events in a range beside the queue's dated items.
  virtual nlohmann::ordered_json view(const Session& session, const ViewRequest& request) = 0;
  // Edits (and moves) any event of the chosen account: {ok, calendar}; an item holding it follows.
  virtual nlohmann::ordered_json edit_event(const Session& session, const nlohmann::json& body) = 0;
  // Deletes an event of the chosen account: {ok}; an item holding it loses its record.
  virtual nlohmann::ordered_json delete_event(const Session& session, const nlohmann::json& body) = 0;
  // The forced sync after a background pass, while a Google calendar is chosen: items this program put
  // on Google follow their events. Returns how many items changed. Throws with the reason when the
  // account cannot be reached.
  virtual int sync(const Session& session) = 0;
};

class TasksService {
 public:
  virtual ~TasksService() = default;
  // Sets the completion of task `id` on list `list` with the account that files tasks. Throws
  // NoTasksAccess when no account can change tasks now, PlannerError with Google's reason when refused.
  virtual void set_done(const Session& session, const std::string& list, const std::string& id,
                        bool done) = 0;
};

// No account is ever reached: this computer's calendar is the only choice and approved items go there
// (an `.ics` file where it has none); tasks cannot be filed or ticked.
std::shared_ptr<CalendarService> null_calendar_service();
std::shared_ptr<TasksService> null_tasks_service();

}  // namespace ferrowin::calendar
