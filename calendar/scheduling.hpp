#pragma once

// The scheduling service's own reasoning, apart from any call to Google: reading a request's edits,
// the draft the editor starts from, the event an item becomes, and the `scheduled` records an item
// keeps of where it went.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/google_body.hpp"
#include "calendar/writer.hpp"
#include "core/review_item.hpp"
#include "judgement/phrasing.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

inline constexpr std::string_view NOT_FOUND = "not found";
inline constexpr std::string_view NO_TASKS_ACCOUNT =
    "No connected Google account can add tasks yet. Reconnect it to allow Google Tasks.";
inline constexpr std::string_view NOT_CONNECTED = "That calendar is not connected.";
inline constexpr std::string_view NO_CONFIGURATION = "No configuration loaded.";
inline constexpr std::string_view BAD_REMINDER = "The reminder must be a whole number of minutes.";
inline constexpr std::string_view GOOGLE_EVENT_UNCHANGED =
    "The event already on Google Calendar was not changed.";

// The refusal to act on an event whose own account is not connected (`account` absent: no account is).
std::string account_not_connected(const std::optional<std::string>& account);
// The refusal to change, through `target`, an event that another account's calendar holds.
std::string held_by_other_account(std::string_view account);

// The error for a member of an edit that has the wrong type.
PlannerError unreadable_change(std::string_view member);

// Destinations of an item's `scheduled` object.
inline constexpr std::string_view CALENDAR_DESTINATION = "calendar";
inline constexpr std::string_view TASKS_DESTINATION = "tasks";

// A date or date-time text read as ISO 8601 ("Z", an offset, or none for local time; a bare date is
// local midnight) and shown in `zone`; `fallback` when the text is empty or unreadable. Never fails.
std::optional<util::Instant> when_local(std::string_view value, const std::optional<util::Instant>& fallback,
                                        const util::Zone& zone = util::Zone::machine());
// The same for a JSON member (nullptr when missing): anything but readable text gives `fallback`.
std::optional<util::Instant> when_local(const nlohmann::json* value,
                                        const std::optional<util::Instant>& fallback,
                                        const util::Zone& zone = util::Zone::machine());

// An item's `calendar` record as stored.
struct CalendarRecord {
  std::string how;
  std::optional<std::string> id{};
  std::optional<std::string> link{};
  std::optional<std::string> account{};          // Google only
  std::string calendar = "primary";              // Google only
  std::optional<std::optional<int>> reminder{};  // present when recorded: minutes, or absent for none
  // A Google event this program can find again: route "google" with a non-empty id.
  bool on_google() const { return how == ROUTE_GOOGLE && id && !id->empty(); }
};
// The `calendar` record of a `scheduled` object, or absent when there is none. Never fails.
std::optional<CalendarRecord> calendar_record(const nlohmann::ordered_json& scheduled);

// An item's `tasks` record as stored; `how` is absent on tasks filed by the collection pass.
struct TasksRecord {
  std::optional<std::string> how{};
  std::optional<std::string> id{};
  std::optional<std::string> link{};
  std::optional<std::string> list{};  // absent: the default list
  bool done = false;
};
// The `tasks` record of a `scheduled` object, or absent when there is none. Never fails.
std::optional<TasksRecord> tasks_record(const nlohmann::ordered_json& scheduled);

// What a schedule request may change, read from its `edits` object.
struct ScheduleEdits {
  bool given = false;                  // `edits` held at least one member
  std::optional<std::string> title{};  // as sent; trimmed where it is used
  std::optional<std::string> start{};  // texts read by when_local where they are used; a value
  std::optional<std::string> end{};    // that is not text is kept as unreadable ("")
  std::optional<bool> all_day{};
  std::optional<std::string> notes{};            // present, even empty, replaces the default notes
  std::optional<std::optional<int>> reminder{};  // present: minutes, or absent for no reminder
  std::optional<std::string> target{};           // a calendar choice for this one event; never empty
};

// Reads `edits` (null or missing reads as none; unknown members are ignored). Throws PlannerError naming the
// member when `edits` is not an object or a member has the wrong type, and BAD_REMINDER for a reminder that
// is not a whole number of minutes (null, empty text or "none" mean no reminder).
ScheduleEdits read_schedule_edits(const nlohmann::json& edits);

// A schedule request: POST body members with their defaults.
struct ScheduleRequest {
  std::string source;
  std::string guid;
  std::string_view destination;  // CALENDAR_DESTINATION or TASKS_DESTINATION
  ScheduleEdits edits;
  bool again = false;
};
// Reads a POST body (`source` default "imessage", `guid`, `to`, `edits`, `again`). Throws PlannerError as
// read_schedule_edits does.
ScheduleRequest read_schedule_request(const nlohmann::json& body);

// The answer to a second press: when the item already has a record for the destination and the
// request carries neither `again` nor edits, `ok`, `how`, `link` and `already` true; else absent.
std::optional<nlohmann::ordered_json> already_scheduled(const core::ReviewItem& item,
                                                        const ScheduleRequest& request);

// What the draft and the scheduling step need from outside: the time, the zone, the names.
struct DraftContext {
  util::Instant now = util::now_utc();
  util::Zone zone = util::Zone::machine();
  judgement::ContactLookup lookup{};
};

// The notes an item's event gets unless edited: the message, a blank line, then "— " + the other
// party + ", via " + the source key. Never fails.
std::string default_notes(const judgement::Task& task, std::string_view source);

// `notes` with a line feed and `link` appended, unless there is no link or the notes hold it already.
std::string notes_with_link(std::string notes, const std::optional<std::string>& link);

// The event an item becomes under `edits`: title (edited, trimmed, else the stored title, else the
// task title), notes with the source link, start (edited, else the item's due time, both local), end
// (edited, else the stored end), all-day flag, reminder (edited, else REMINDER_MINUTES), key and link.
// An undated item without an edited start has no `due`. Never fails.
EventPlan plan_event(const core::ReviewItem& item, const ScheduleEdits& edits, const DraftContext& context);

// The change that puts a planned event over the item's existing Google event: title and description
// from the notes; start, end and all-day flag unless `edits` were given without naming any of them; the
// reminder when `edits` name one. Never fails.
EventEdits update_edits(const EventPlan& planned, const ScheduleEdits& edits = {});

// The record stored for a schedule's result (absent for `.ics`, which is never recorded): the route's
// `how`, `id` and `link`; for Google also `account` (the edited target, else the earlier record's
// account, else `current_choice`) and `calendar` (the earlier record's, else "primary"); `reminder` when
// one is given (null for none).
std::optional<nlohmann::ordered_json> record_for(
    const Scheduled& result, const ScheduleEdits& edits, const std::optional<CalendarRecord>& done,
    std::string_view current_choice, const std::optional<std::optional<int>>& reminder = std::nullopt);

// The answer of a schedule that went through: `ok`, `how`, `link`, `existed`, `updated`, and `note` when
// one is given.
nlohmann::ordered_json schedule_answer(const Scheduled& result, bool updated,
                                       const std::optional<std::string_view>& note = std::nullopt);

// The answer of a calendar action that did not go through: {"error": text}.
nlohmann::ordered_json error_answer(std::string_view text);

// The draft the event editor opens with: guid, source, title, start and end (ISO 8601 local; an
// undated item starts tomorrow at 09:00), all_day, dated, notes, link, who, quote, reminder (the
// recorded one, else the default), target (the account holding the item's Google event when it is among
// `options`, else `target`), options, existing (the `calendar` record or null) and status. Never fails.
nlohmann::ordered_json draft(const core::ReviewItem& item, const DraftContext& context,
                             std::string_view target, const nlohmann::ordered_json& options);

// Whether `target` is the `value` of one of the calendar choices `options`. Never fails.
bool is_calendar_choice(const nlohmann::ordered_json& options, std::string_view target);

}  // namespace ferrowin::calendar
