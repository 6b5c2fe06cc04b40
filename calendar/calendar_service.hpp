#pragma once

// The scheduling service over the connected Google accounts (through the connect layer, which alone
// holds their credentials), this computer's calendar and the `.ics` route.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/connect.hpp"
#include "calendar/google_api.hpp"
#include "calendar/item_locks.hpp"
#include "calendar/scheduling.hpp"
#include "calendar/services.hpp"
#include "calendar/writer.hpp"
#include "platform/local_calendar.hpp"
#include "util/clock.hpp"

namespace ferrowin::calendar {

// What the service is built from.
struct ServiceSetup {
  std::shared_ptr<accounts::Connect> connect{};      // null: no account is ever reached
  std::shared_ptr<platform::LocalCalendar> local{};  // null: this computer has no calendar of its own
  FileOpener open{};             // how `.ics` files are handed over; empty: the platform's
  std::filesystem::path temp{};  // where `.ics` files go; empty: the user's temporary folder
  util::Clock clock = util::now_utc;
};

class SchedulingService final : public CalendarService {
 public:
  explicit SchedulingService(ServiceSetup setup);

  nlohmann::ordered_json state(const Session& session) override;
  nlohmann::ordered_json draft(const Session& session, std::string_view source,
                               std::string_view guid) override;
  nlohmann::ordered_json schedule(const Session& session, const nlohmann::json& body) override;
  nlohmann::ordered_json unschedule(const Session& session, std::string_view source,
                                    std::string_view guid) override;
  nlohmann::ordered_json view(const Session& session, const ViewRequest& request) override;
  nlohmann::ordered_json edit_event(const Session& session, const nlohmann::json& body) override;
  nlohmann::ordered_json delete_event(const Session& session, const nlohmann::json& body) override;
  int sync(const Session& session) override;

  // Access to the account a calendar choice names ("" for the one in effect; "mac" and the other
  // values of this computer give none), or absent. Throws accounts::AuthError (ExpiredGrant included)
  // when the account's token cannot be had.
  std::optional<GoogleAccess> access_for(const Session& session, std::string_view target) const;
  // Access to the account an event's record names and to no other, absent when that account is not
  // connected; a record naming none is the first calendar account's. Throws as access_for.
  std::optional<GoogleAccess> record_access(const Session& session,
                                            const std::optional<std::string>& account) const;
  // The calendar choice in effect: "mac" without settings or accounts.
  std::string current_choice(const Session& session) const;

 private:
  nlohmann::ordered_json choices(const Session& session) const;
  nlohmann::ordered_json schedule_item(const Session& session, const ScheduleRequest& request);
  Scheduled to_tasks(const Session& session, const ScheduleRequest& request, const EventPlan& planned) const;
  Scheduled to_calendar(const Session& session, const ScheduleRequest& request, const EventPlan& planned,
                        const std::optional<CalendarRecord>& done) const;
  nlohmann::ordered_json unschedule_item(const Session& session, const core::ReviewItem& item);
  // Edits an item whose calendar record holds `event`, after that event changed.
  void follow_edit(const Session& session, std::string_view event, const EventEdits& edits,
                   std::string_view calendar) const;
  DraftContext draft_context(const Session& session) const;

  ServiceSetup setup_;
  ItemLocks locks_;
};

class GoogleTasksService final : public TasksService {
 public:
  explicit GoogleTasksService(std::shared_ptr<accounts::Connect> connect) : connect_(std::move(connect)) {}
  void set_done(const Session& session, const std::string& list, const std::string& id, bool done) override;

 private:
  std::shared_ptr<accounts::Connect> connect_;
};

// The account that files tasks, ready to call; absent when none can take tasks. Throws accounts::AuthError
// (ExpiredGrant included) when its token cannot be had.
std::optional<GoogleAccess> tasks_access(const accounts::Connect& connect, const core::Config& cfg);

}  // namespace ferrowin::calendar
