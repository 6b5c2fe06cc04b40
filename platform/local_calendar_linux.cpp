#include "platform/local_calendar.hpp"

namespace ferrowin::platform {

namespace {

class NullLocalCalendar final : public LocalCalendar {
 public:
  std::optional<std::string> unavailable() const override {
    return std::string(LOCAL_CALENDAR_NOT_AVAILABLE);
  }
  std::optional<std::string> add(const LocalEvent&) override { return std::nullopt; }
  bool remove(std::string_view) override { return false; }
};

}  // namespace

std::unique_ptr<LocalCalendar> null_local_calendar() {
  return std::make_unique<NullLocalCalendar>();
}

std::unique_ptr<LocalCalendar> make_local_calendar() {
  return null_local_calendar();
}

}  // namespace ferrowin::platform
