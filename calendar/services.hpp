#pragma once

// What the review actions hand approved items to: the scheduling service that puts an item's event on
// a calendar or takes it off, and the tasks service that ticks a filed task. Until an account can
// reach a calendar or a task list, the null services stand in.

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "stores/review_item.hpp"

namespace ferrowin::calendar {

// A service refused; the message is the reason, in words for the user.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CalendarService {
 public:
  virtual ~CalendarService() = default;
  // Takes the item's event off the calendar it was filed on; what was removed, or null when there was
  // nothing to take off. Throws ServiceError when the calendar refuses.
  virtual nlohmann::ordered_json unschedule(const stores::ReviewItem& item) = 0;
};

class TasksService {
 public:
  virtual ~TasksService() = default;
  // Whether an account can change tasks right now.
  virtual bool ready() const = 0;
  // Sets the completion of task `id` on list `list`. Throws ServiceError with the reason when refused.
  virtual void set_done(const std::string& list, const std::string& id, bool done) = 0;
};

// Nothing is ever on a calendar: unschedule answers null.
std::shared_ptr<CalendarService> null_calendar_service();
// No account can change tasks: never ready, and set_done refuses.
std::shared_ptr<TasksService> null_tasks_service();

}  // namespace ferrowin::calendar
