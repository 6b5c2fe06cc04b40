#include "calendar/services.hpp"

namespace ferrowin::calendar {

namespace {

class NullCalendarService final : public CalendarService {
 public:
  nlohmann::ordered_json unschedule(const stores::ReviewItem&) override { return nullptr; }
};

class NullTasksService final : public TasksService {
 public:
  bool ready() const override { return false; }
  void set_done(const std::string&, const std::string&, bool) override {
    throw ServiceError("the task writer is not available");
  }
};

}  // namespace

std::shared_ptr<CalendarService> null_calendar_service() { return std::make_shared<NullCalendarService>(); }

std::shared_ptr<TasksService> null_tasks_service() { return std::make_shared<NullTasksService>(); }

}  // namespace ferrowin::calendar
