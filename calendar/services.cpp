/*
 * Builds the services that reach no account: the ordinary scheduling service given a default
 * ServiceSetup, and a tasks service that refuses each call with NoTasksAccess, which callers can
 * catch as ServiceError.
 */
#include "calendar/services.hpp"

#include "calendar/calendar_service.hpp"

namespace ferrowin::calendar {

namespace {

class NullTasksService final : public TasksService {
 public:
  void set_done(const Session&, const std::string&, const std::string&, bool) override {
    throw NoTasksAccess("no account can change tasks");
  }
};

}  // namespace

std::shared_ptr<CalendarService> null_calendar_service() {
  return std::make_shared<SchedulingService>(ServiceSetup{});
}

std::shared_ptr<TasksService> null_tasks_service() {
  return std::make_shared<NullTasksService>();
}

}  // namespace ferrowin::calendar
