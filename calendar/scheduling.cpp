/*
 * Turns a schedule request and a queue item into the values a calendar write needs, and turns the
 * outcome into what is stored and answered. The request's JSON becomes ScheduleEdits, plan_event
 * lays those over the item's own values, and update_edits narrows the plan to a change for an
 * event that exists. record_for writes the record that calendar_record, already_scheduled and
 * draft later read back from the item. No state is kept between calls: the time, zone and contact
 * lookup come in through DraftContext. Malformed edits throw while the request is read, whereas
 * planning and drafting fall back to the item's values or defaults.
 */
#include "calendar/scheduling.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "calendar/days.hpp"
#include "core/signal.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::calendar {

namespace {

using Json = nlohmann::ordered_json;

// Marked noreturn so that a reader can go straight on to get the value after a failed type check.
[[noreturn]] void unreadable(std::string_view member) {
  throw unreadable_change(member);
}

// A text member; null reads as absent, any other type is refused.
std::optional<std::string> text_edit(const nlohmann::json& edits, std::string_view name) {
  const nlohmann::json* value = util::member(edits, name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) unreadable(name);
  return value->get<std::string>();
}

// A time member: only text can be read, so anything else is kept as an unreadable value and the time
// falls back as an unreadable text does.
std::optional<std::string> time_edit(const nlohmann::json& edits, std::string_view name) {
  // Null becomes "" here, unlike in text_edit where it reads as absent. The member therefore still
  // counts as a named time in update_edits, and when_local turns the "" into the item's own time.
  const nlohmann::json* value = util::member(edits, name);
  if (value == nullptr) return std::nullopt;
  return value->is_string() ? value->get<std::string>() : std::string();
}

// The range is checked while the value is still a double, because converting an out-of-range
// double to int is undefined. 30.0 passes as 30; 1.5 differs from its floor and is refused, as is
// -5.
std::optional<int> minutes_of(double value) {
  if (!std::isfinite(value) || value != std::floor(value) || value < 0 ||
      value > std::numeric_limits<int>::max())
    throw PlannerError(BAD_REMINDER);
  return static_cast<int>(value);
}

// null, empty text and "none" mean no reminder; otherwise a whole number of minutes, never negative.
std::optional<int> reminder_edit(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return minutes_of(value.get<double>());
  if (!value.is_string()) throw PlannerError(BAD_REMINDER);
  // Surrounding blanks are ignored, so " 15 " is read as "15". "none" is matched in lower case
  // only.
  const std::string_view text = util::trim(value.get_ref<const std::string&>());
  if (text.empty() || text == "none") return std::nullopt;
  const auto minutes = util::parse_whole_number(text);
  if (!minutes) throw PlannerError(BAD_REMINDER);
  return minutes_of(static_cast<double>(*minutes));
}

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Stored texts and request texts differ when they carry no offset: a stored 09:00 is 09:00 UTC and
// is then shown in the zone, while when_local takes 09:00 as already local. Swapping the two
// parsers would shift times by the zone's offset.
std::optional<util::Instant> stored_instant(const std::optional<std::string>& text, const util::Zone& zone) {
  if (!text) return std::nullopt;
  const auto read = util::parse_iso(*text);  // a stored text without an offset is UTC
  if (!read) return std::nullopt;
  return zone.localize(*read);
}

}  // namespace

std::string account_not_connected(const std::optional<std::string>& account) {
  if (!account) return std::string(NOT_CONNECTED);
  return "The event is in the calendar of " + *account + ", which is not connected now. Connect " + *account +
         " again to change or remove it.";
}

std::string held_by_other_account(std::string_view account) {
  return "The event is in the calendar of " + std::string(account) +
         ". Remove it from that calendar first to put it in another.";
}

// Returns the error instead of throwing it, so the caller chooses where to throw.
PlannerError unreadable_change(std::string_view member) {
  return PlannerError("The change to " + std::string(member) + " could not be read.");
}

// The fallback comes back exactly as passed, not moved into the zone, so callers localize it
// first, as plan_event does.
std::optional<util::Instant> when_local(std::string_view value, const std::optional<util::Instant>& fallback,
                                        const util::Zone& zone) {
  const std::string_view text = util::trim(value);
  if (text.empty()) return fallback;
  const auto read = util::parse_iso_in(text, zone);
  if (!read) return fallback;
  return zone.localize(*read);
}

std::optional<util::Instant> when_local(const nlohmann::json* value,
                                        const std::optional<util::Instant>& fallback,
                                        const util::Zone& zone) {
  if (value == nullptr || !value->is_string()) return fallback;
  return when_local(value->get_ref<const std::string&>(), fallback, zone);
}

// The reminder has three readings: no member leaves the outer optional empty, null gives a present
// "no reminder", and 30 gives 30. A negative, fractional or too large number reads as not
// recorded, so draft shows the default for it.
std::optional<CalendarRecord> calendar_record(const Json& scheduled) {
  const Json* record = util::member_object(scheduled, CALENDAR_DESTINATION);
  if (record == nullptr) return std::nullopt;
  CalendarRecord out{.how = util::member_text(*record, "how").value_or(""),
                     .id = util::text_or_number(util::member(*record, "id")),
                     .link = util::member_text(*record, "link"),
                     .account = util::member_text(*record, "account")};
  // An empty calendar name keeps the "primary" default.
  if (auto calendar = util::member_text(*record, "calendar"); calendar && !calendar->empty())
    out.calendar = *calendar;
  if (const Json* reminder = util::member(*record, "reminder")) {
    if (reminder->is_null()) out.reminder = std::optional<int>();
    // Compared as long long before narrowing, so a value beyond int is dropped and not wrapped.
    if (reminder->is_number_integer() && reminder->get<long long>() >= 0 &&
        reminder->get<long long>() <= std::numeric_limits<int>::max())
      out.reminder = static_cast<int>(reminder->get<long long>());
  }
  return out;
}

std::optional<TasksRecord> tasks_record(const Json& scheduled) {
  const Json* record = util::member_object(scheduled, TASKS_DESTINATION);
  if (record == nullptr) return std::nullopt;
  TasksRecord out{.how = util::member_text(*record, "how"),
                  .id = util::text_or_number(util::member(*record, "id")),
                  .link = util::member_text(*record, "link"),
                  .list = util::member_text(*record, "list"),
                  .done = util::member_bool(*record, "done").value_or(false)};
  // An empty list name is brought to the same state as a missing one, which stands for the default
  // list.
  if (out.list && out.list->empty()) out.list.reset();
  return out;
}

ScheduleEdits read_schedule_edits(const nlohmann::json& edits) {
  ScheduleEdits out;
  if (edits.is_null()) return out;
  if (!edits.is_object()) unreadable("the event");
  // Counts members before looking at them, so {"title": null} or an unknown member still sets
  // given. That is enough to get past already_scheduled, and it makes update_edits leave the times
  // alone.
  out.given = !edits.empty();
  out.title = text_edit(edits, "title");
  out.start = time_edit(edits, "start");
  out.end = time_edit(edits, "end");
  if (const nlohmann::json* all_day = util::member(edits, "all_day");
      all_day != nullptr && !all_day->is_null()) {
    if (!all_day->is_boolean()) unreadable("all_day");
    out.all_day = all_day->get<bool>();
  }
  if (const nlohmann::json* notes = util::member(edits, "notes"); notes != nullptr) {
    // Present notes replace the default ones even when empty; null is the same as empty.
    if (!notes->is_null() && !notes->is_string()) unreadable("notes");
    out.notes = notes->is_string() ? notes->get<std::string>() : std::string();
  }
  if (const nlohmann::json* reminder = util::member(edits, "reminder"); reminder != nullptr) {
    // The assignment fills the outer optional even when the result is empty. {"reminder": null}
    // thus means no reminder, while a missing member leaves the outer one empty and plan_event
    // uses REMINDER_MINUTES.
    out.reminder = reminder_edit(*reminder);
  }
  // An empty target is dropped so that record_for moves on to the earlier record's account and
  // does not store an empty one.
  if (auto target = text_edit(edits, "target"); target && !target->empty()) out.target = std::move(target);
  return out;
}

ScheduleRequest read_schedule_request(const nlohmann::json& body) {
  ScheduleRequest out;
  out.source = util::member_text(body, "source").value_or(std::string(core::IMESSAGE));
  out.guid = util::member_text(body, "guid").value_or("");
  // Anything but "tasks", including a missing or misspelt value, goes to the calendar. The view
  // points at a constant, so it stays valid after the body is gone.
  out.destination = util::member_text(body, "to") == std::string(TASKS_DESTINATION) ? TASKS_DESTINATION
                                                                                    : CALENDAR_DESTINATION;
  const nlohmann::json* edits = util::member(body, "edits");
  out.edits = read_schedule_edits(edits != nullptr ? *edits : nlohmann::json());
  out.again = util::member_bool(body, "again").value_or(false);
  return out;
}

// Looks up the record by destination, so an item already filed as a task can still go to the
// calendar. An absent result means the schedule should go ahead.
std::optional<Json> already_scheduled(const core::ReviewItem& item, const ScheduleRequest& request) {
  const Json* done = util::member_object(item.scheduled, request.destination);
  if (done == nullptr || request.again || request.edits.given) return std::nullopt;
  Json out = Json::object();
  out["ok"] = true;
  out["how"] = text_or_null(util::member_text(*done, "how"));
  out["link"] = text_or_null(util::member_text(*done, "link"));
  out["already"] = true;
  return out;
}

std::string default_notes(const judgement::Task& task, std::string_view source) {
  return task.quote + "\n\n\u2014 " + task.who + ", via " + std::string(source);
}

std::string notes_with_link(std::string notes, const std::optional<std::string>& link) {
  // A plain substring search, so notes that came back from an earlier event with the link in them
  // do not gain a second copy. An empty link is found in any text and adds nothing.
  if (link && notes.find(*link) == std::string::npos) {
    notes += "\n";
    notes += *link;
  }
  return notes;
}

EventPlan plan_event(const core::ReviewItem& item, const ScheduleEdits& edits, const DraftContext& context) {
  const judgement::Task task = judgement::from_item(item, context.lookup);
  EventPlan plan;
  const std::string edited_title(util::trim(edits.title.value_or("")));
  // A title of blanks alone trims to empty and counts as not edited.
  plan.title = !edited_title.empty() ? edited_title : !item.title.empty() ? item.title : task.title;
  plan.link = source_link(item.source, item.guid);
  // The link is added to edited notes too: notes cleared to "" become a line feed and the link.
  plan.notes = notes_with_link(edits.notes ? *edits.notes : default_notes(task, item.source), plan.link);
  const auto due = task.due_at ? std::optional(context.zone.localize(*task.due_at)) : std::nullopt;
  // A missing start and an unreadable one both arrive as "" or fail to parse, and both give the
  // item's due time. An edit can therefore move a time but not clear it.
  plan.due = when_local(edits.start.value_or(""), due, context.zone);
  plan.end = when_local(edits.end.value_or(""), stored_instant(item.end_at, context.zone), context.zone);
  plan.all_day = edits.all_day.value_or(item.all_day);
  plan.reminder = edits.reminder ? *edits.reminder : std::optional<int>(REMINDER_MINUTES);
  // Built from source and guid alone, such as "imessage:42", so planning the same item again gives
  // the same key whatever was edited.
  plan.key = item.source + ":" + item.guid;
  return plan;
}

EventEdits update_edits(const EventPlan& planned, const ScheduleEdits& edits) {
  EventEdits out{.title = planned.title, .description = planned.notes, .all_day = planned.all_day};
  // Edits that leave the times alone must not move the event to the item's idea of them.
  if (!edits.given || edits.start || edits.end || edits.all_day) {
    out.start = planned.due;
    out.end = planned.end;
  }
  // Tests the edits and not the plan, because the plan holds the default minutes when none were
  // named, and sending those would overwrite the event's own reminder.
  if (edits.reminder) out.reminder = planned.reminder;
  return out;
}

std::optional<Json> record_for(const Scheduled& result, const ScheduleEdits& edits,
                               const std::optional<CalendarRecord>& done, std::string_view current_choice,
                               const std::optional<std::optional<int>>& reminder) {
  if (result == ROUTE_ICS) return std::nullopt;
  Json record = result.record();
  if (result == ROUTE_GOOGLE) {
    // The earlier record's account comes before the current choice, so updating an event after the
    // choice has changed still records the account that holds it.
    std::string account = edits.target            ? *edits.target
                          : done && done->account ? *done->account
                                                  : std::string(current_choice);
    record["account"] = std::move(account);
    record["calendar"] = done ? done->calendar : std::string("primary");
  }
  // Mirrors the three readings in calendar_record: nothing given writes no member, "no reminder"
  // writes null, and minutes write the number.
  if (reminder) record["reminder"] = *reminder ? Json(**reminder) : Json(nullptr);
  return record;
}

Json error_answer(std::string_view text) {
  Json out = Json::object();
  out["error"] = std::string(text);
  return out;
}

Json schedule_answer(const Scheduled& result, bool updated, const std::optional<std::string_view>& note) {
  Json out = Json::object();
  out["ok"] = true;
  out["how"] = result.how;
  out["link"] = text_or_null(result.link);
  out["existed"] = result.existed;
  out["updated"] = updated;
  if (note) out["note"] = std::string(*note);
  return out;
}

Json draft(const core::ReviewItem& item, const DraftContext& context, std::string_view target,
           const Json& options) {
  const judgement::Task task = judgement::from_item(item, context.lookup);
  const bool dated = task.due_at.has_value();
  util::Instant start = dated ? context.zone.localize(*task.due_at) : context.zone.localize(context.now);
  if (!dated) {
    // Steps by calendar day and then sets 09:00 on the local clock. Adding 24 hours instead would
    // land an hour off across a clock change.
    const date::local_days tomorrow = days::day_of(start) + date::days{1};
    start = context.zone.at_local(util::LocalMicros(tomorrow.time_since_epoch()) + std::chrono::hours(9));
  }
  // The computed end is localized again because the added minutes can cross a change of the zone's
  // offset.
  const util::Instant end =
      stored_instant(item.end_at, context.zone)
          .value_or(context.zone.localize(start + std::chrono::minutes(DEFAULT_MINUTES)));
  const auto link = source_link(item.source, item.guid);
  const auto existing = util::member_object(item.scheduled, CALENDAR_DESTINATION);
  const auto record = calendar_record(item.scheduled);
  // The editor opens on the calendar that holds the event, which is the only one that can change it.
  std::string shown_target(target);
  // The account must also be among the options, or the editor would be given a target its list
  // does not hold; otherwise the caller's target stays.
  if (record && record->on_google() && record->account && is_calendar_choice(options, *record->account))
    shown_target = *record->account;
  const std::optional<int> reminder =
      record && record->reminder ? *record->reminder : std::optional<int>(REMINDER_MINUTES);
  Json out = Json::object();
  out["guid"] = item.guid;
  out["source"] = item.source;
  out["title"] = !item.title.empty() ? item.title : task.title;
  out["start"] = start.iso();
  out["end"] = end.iso();
  // An undated item opens as all-day whatever its own flag says, although start still carries
  // tomorrow at 09:00.
  out["all_day"] = dated ? item.all_day : true;
  out["dated"] = dated;
  // The notes go out without the source link, which travels in its own member; plan_event appends
  // it when the event is planned.
  out["notes"] = default_notes(task, item.source);
  out["link"] = text_or_null(link);
  out["who"] = task.who;
  out["quote"] = task.quote;
  out["reminder"] = reminder ? Json(*reminder) : Json(nullptr);
  out["target"] = std::move(shown_target);
  out["options"] = options;
  // The record is passed on as stored, including members that calendar_record does not read.
  out["existing"] = existing != nullptr ? *existing : Json(nullptr);
  out["status"] = item.status;
  return out;
}

bool is_calendar_choice(const Json& options, std::string_view target) {
  if (!options.is_array()) return false;
  for (const auto& option : options) {
    // An option without a text value yields an empty optional, which equals no string, so it does
    // not match even an empty target.
    if (util::member_text(option, "value") == std::string(target)) return true;
  }
  return false;
}

}  // namespace ferrowin::calendar
