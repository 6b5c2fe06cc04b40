#pragma once

// Google Calendar over one account: the add route (idempotent through the event's derived id), the
// reads of the calendar view (calendar list, events of a range with recurring events expanded), and
// the changes made from the event editor (edit, move, update in place, delete). Google's refusals
// become PlannerError with Google's words; "gone" (404, 410, cancelled) is an answer, not an error,
// where a caller needs to tell it apart.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/google_api.hpp"
#include "calendar/google_body.hpp"
#include "calendar/view.hpp"
#include "calendar/writer.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

// Events read per calendar and range: one page of Google's answer.
inline constexpr int EVENTS_LIMIT = 250;

// The Google route of add_event for one account.
class GoogleEventWriter final : public GoogleCalendarWriter {
 public:
  explicit GoogleEventWriter(GoogleAccess access) : access_(std::move(access)) {}
  // Inserts into the primary calendar. When the body's id exists already, answers that event with
  // `existed` true (its id alone when it cannot be read); when that event was deleted in Google, it is
  // put back with the new body and answered as new. Throws PlannerError with Google's message otherwise.
  Scheduled insert(const nlohmann::ordered_json& body) override;

 private:
  GoogleAccess access_;
};

// The event as Google holds it, absent when Google no longer has it (404, 410 or status "cancelled").
// Throws PlannerError with Google's message for any other refusal.
std::optional<nlohmann::json> get_event(const GoogleAccess& access, std::string_view event,
                                        std::string_view calendar = "primary");

// Changes only what `edits` names on any event the account can write to; returns the changed event.
// Throws PlannerError with Google's message.
nlohmann::json edit_event(const GoogleAccess& access, std::string_view event, const EventEdits& edits,
                          std::string_view calendar = "primary",
                          const std::optional<std::string>& time_zone = machine_zone_name());

// Moves an event to another calendar of the account, keeping its id; returns the moved event. Throws
// PlannerError with Google's message.
nlohmann::json move_event(const GoogleAccess& access, std::string_view event, std::string_view source,
                          std::string_view destination);

// Rewrites an event of the primary calendar whole from `plan` (google_event's body, without an id);
// returns route "google" with its id and link. Throws PlannerError NO_DATE without a due time and
// with Google's message when refused.
Scheduled update_event(const GoogleAccess& access, std::string_view event, const EventPlan& plan);

// Deletes an event; one Google no longer has (404, 410) counts as deleted. Throws PlannerError with
// Google's message for any other refusal.
bool delete_event(const GoogleAccess& access, std::string_view event, std::string_view calendar = "primary");

// Google's events answer for one calendar over [from, to): occurrences of recurring events as single
// events, by start time, the first page of at most `limit`. Throws PlannerError with Google's message.
nlohmann::json events_answer(const GoogleAccess& access, std::string_view calendar, const util::Instant& from,
                             const util::Instant& to, int limit = EVENTS_LIMIT);

// The flattened events of events_answer, cancelled ones left out. Throws as events_answer does.
nlohmann::ordered_json list_events(const GoogleAccess& access, const util::Instant& from,
                                   const util::Instant& to, int limit = EVENTS_LIMIT,
                                   std::string_view calendar = "primary");

// The calendar entries of an account (list_calendars of view.hpp over Google). Never throws.
nlohmann::ordered_json list_calendars(const GoogleAccess& access);

// The view's reader over one account.
class GoogleCalendarReader final : public CalendarReader {
 public:
  explicit GoogleCalendarReader(GoogleAccess access) : access_(std::move(access)) {}
  // The calendar list (calendars the account may at least read, first page). Throws PlannerError.
  nlohmann::json calendar_list() override;
  nlohmann::json events(std::string_view calendar, const util::Instant& from,
                        const util::Instant& to) override;

 private:
  GoogleAccess access_;
};

// How the sync reaches the account an item's record names: that account's access, or the one being
// synced when the record names none. Throws when there is no usable token for it.
using AccessFor = std::function<GoogleAccess(const std::optional<std::string>& account)>;

// The sync's fetcher over Google.
class GoogleEventFetcher final : public EventFetcher {
 public:
  explicit GoogleEventFetcher(AccessFor access) : access_(std::move(access)) {}
  // get_event with the record's account; a missing token for it is a PlannerError with its reason.
  std::optional<nlohmann::json> get_event(const std::optional<std::string>& account,
                                          std::string_view calendar, std::string_view event) override;
  // The account's calendar list (the main calendar alone when it cannot be read).
  std::vector<std::string> calendar_ids(const std::optional<std::string>& account) override;

 private:
  AccessFor access_;
};

}  // namespace ferrowin::calendar
