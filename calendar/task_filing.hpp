#pragma once

// Filing an item's task at most once. Google Tasks has no id of our choosing that would catch a second
// insert (as the derived id of a calendar event does), so the attempt is written down before Google is
// called, and an attempt found unfinished means the task may already be on the list.

#include <optional>
#include <string>

#include "calendar/google_api.hpp"
#include "calendar/writer.hpp"
#include "stores/review_queue.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

// Pages of a list looked through for the task of an unfinished attempt; with Google's `updatedMin` set
// to the attempt's day they hold only what changed since.
inline constexpr int MAX_LOOKUP_PAGES = 10;

// One item's task: the item's key, what the task says, and its list (the default list when absent).
struct TaskPlan {
  std::string source;
  std::string guid;
  std::string title;
  std::optional<util::Instant> due{};
  std::string notes{};
  std::optional<std::string> link{};
  std::optional<std::string> list_id{};
};

// Files the item's task unless an earlier attempt for it, ended before its answer was recorded, put it
// on the list already: while `queue` keeps an attempt for the item, the attempt's list is searched first
// for a task as that attempt sent it that no item records, and that task is the result. Otherwise the
// attempt is kept in `queue` and the task inserted. Returns route "google-tasks" with the task's id and
// link; recording it (mark_scheduled "tasks") ends the attempt. Throws PlannerError as add_task does,
// and with Google's words when the list cannot be searched (nothing is inserted then).
Scheduled file_task_once(stores::Queue& queue, const GoogleAccess& access, const TaskPlan& plan,
                         const util::Zone& zone = util::Zone::machine());

}  // namespace ferrowin::calendar
