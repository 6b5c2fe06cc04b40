/*
 * Builds the JSON bodies sent for events and tasks, and picks ids and links out of Google's
 * answers. A new event and an event edit go through the same helpers for timed values, all-day
 * ends and reminders, so both follow one set of rules. They differ in what is left out: a new
 * event is written whole, while a patch names only the edited fields and uses null to clear the
 * form of date it replaces. The zone name taken from TZ or the local time link travels beside UTC
 * times and does not shift them.
 */
#include "calendar/google_body.hpp"

#include <cstdlib>
#include <system_error>

#include "calendar/days.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {

namespace {

using Json = nlohmann::ordered_json;

// An absent reminder gives an empty list, which together with useDefault false means no reminder
// at all.
Json overrides(const std::optional<int>& reminder) {
  Json list = Json::array();
  if (reminder) list.push_back(Json{{"method", "popup"}, {"minutes", *reminder}});
  return list;
}

// A timed event never takes the calendar's default reminders: its reminder is the one chosen. An
// all-day event with the default reminder takes the calendar's own defaults, which suit whole days.
Json reminders(bool all_day, const std::optional<int>& reminder) {
  Json out = Json::object();
  // An absent reminder does not equal REMINDER_MINUTES, so an all-day event without one goes on
  // below and gets an empty list, not the calendar's defaults.
  if (all_day && reminder == REMINDER_MINUTES) {
    out["useDefault"] = true;
    return out;
  }
  out["useDefault"] = false;
  out["overrides"] = overrides(reminder);
  return out;
}

Json timed(const util::Instant& moment, const std::optional<std::string>& time_zone) {
  Json out = Json::object();
  out["dateTime"] = moment.as_utc().iso();
  if (time_zone) out["timeZone"] = *time_zone;
  return out;
}

// Google's all-day end is exclusive: the day after the last day, and the last day is the end's day
// only when that comes later than the start's (or, for an edit, on or after it).
date::local_days exclusive_end(date::local_days first, const std::optional<util::Instant>& end,
                               bool same_day_ok) {
  date::local_days last = first;
  if (end) {
    const date::local_days end_day = days::day_of(*end);
    // With a first day of 10 March, an end on 12 March makes 12 the last day and returns 13; an
    // end on 9 March is ignored and returns 11, so the event covers at least one day.
    if (end_day > first || (same_day_ok && end_day == first)) last = end_day;
  }
  return last + date::days{1};
}

}  // namespace

std::optional<std::string> zone_name_from_link(const std::filesystem::path& link) {
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink(link, ec).string();
  if (ec) return std::nullopt;
  static constexpr std::string_view MARK = "zoneinfo/";
  const std::size_t at = target.find(MARK);
  // A target of /usr/share/zoneinfo/Europe/Rome gives Europe/Rome. One that stops right after the
  // mark would give an empty name, so it counts as none.
  if (at == std::string::npos || at + MARK.size() == target.size()) return std::nullopt;
  return target.substr(at + MARK.size());
}

std::optional<std::string> machine_zone_name(const std::filesystem::path& link) {
  // Local times here are computed in TZ's zone when it is set, so Google is told the same zone.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    // TZ may carry a leading colon, as in :Europe/Rome, which is not part of the zone's name.
    if (name.front() == ':') name.remove_prefix(1);
    if (util::Zone::named(name)) return std::string(name);
  }
  return zone_name_from_link(link);
}

Json google_event(const EventPlan& plan, const std::optional<std::string>& time_zone) {
  // Must come first, since both branches below dereference due.
  if (!plan.due) throw PlannerError(NO_DATE);
  Json body = Json::object();
  body["summary"] = plan.title;
  body["description"] = plan.notes;
  // Sending an id of our own lets Google answer a repeated insert with 409, which
  // GoogleEventWriter::insert then handles.
  if (plan.key) body["id"] = event_id(*plan.key);
  if (plan.all_day) {
    const date::local_days first = days::day_of(*plan.due);
    body["start"] = Json{{"date", days::day_text(first)}};
    body["end"] = Json{{"date", days::day_text(exclusive_end(first, plan.end, false))}};
  } else {
    const EventWindow window = event_window(*plan.due, plan.end);
    body["start"] = timed(window.start, time_zone);
    body["end"] = timed(window.end, time_zone);
  }
  body["reminders"] = reminders(plan.all_day, plan.reminder);
  if (plan.link) body["source"] = Json{{"title", "Original message"}, {"url", *plan.link}};
  return body;
}

Json event_patch(const EventEdits& edits, const std::optional<std::string>& time_zone) {
  Json body = Json::object();
  if (edits.title) body["summary"] = *edits.title;
  if (edits.location) body["location"] = *edits.location;
  if (edits.description) body["description"] = *edits.description;
  // The outer optional tells whether the reminder is edited, the inner one whether there is to be
  // one. all_day is read here even without a start, so a caller changing only the reminder must
  // still set it to match the event.
  if (edits.reminder) body["reminders"] = reminders(edits.all_day, *edits.reminder);
  if (!edits.start) return body;
  if (edits.all_day) {
    const date::local_days first = days::day_of(*edits.start);
    body["start"] = Json{{"date", days::day_text(first)}, {"dateTime", nullptr}};
    body["end"] =
        Json{{"date", days::day_text(exclusive_end(first, edits.end, true))}, {"dateTime", nullptr}};
    return body;
  }
  const EventWindow window = event_window(*edits.start, edits.end);
  Json start = timed(window.start, time_zone);
  Json end = timed(window.end, time_zone);
  // A patch leaves unnamed fields alone, so without these nulls a formerly all-day event would
  // keep its date beside the new dateTime.
  start["date"] = nullptr;
  end["date"] = nullptr;
  body["start"] = std::move(start);
  body["end"] = std::move(end);
  return body;
}

// The zone decides the day: an instant of 23:30 UTC on 10 March, in a zone two hours ahead, is
// 01:30 on 11 March, so the task is due on the 11th.
Json task_body(std::string_view title, const std::optional<util::Instant>& due, std::string_view notes,
               const std::optional<std::string>& link, const util::Zone& zone) {
  Json body = Json::object();
  body["title"] = std::string(title);
  body["notes"] = std::string(notes);
  // Google Tasks keeps only the day, and the day the user means is the local one.
  if (due) body["due"] = days::day_text(days::day_of(zone.localize(*due))) + "T00:00:00.000Z";
  if (link) {
    body["links"] =
        Json::array({Json{{"type", "email"}, {"description", "Original message"}, {"link", *link}}});
  }
  return body;
}

Json task_status_patch(bool done) {
  Json body = Json::object();
  if (done) {
    body["status"] = "completed";
  } else {
    body["status"] = "needsAction";
    body["completed"] = nullptr;
  }
  return body;
}

std::optional<std::string> find_task_list(const nlohmann::json& lists_answer, std::string_view title) {
  const nlohmann::json* items = util::member_array(lists_answer, "items");
  if (items == nullptr) return std::nullopt;
  for (const auto& list : *items) {
    // A list without a title compares unequal to every text, the empty one included, so it is
    // skipped.
    if (util::member_text(list, "title") != std::string(title)) continue;
    // A matching list without a usable id does not end the search; a later one with the same title
    // can still be taken.
    if (auto id = util::text_or_number(util::member(list, "id"))) return id;
  }
  return std::nullopt;
}

std::string tasks_refusal(std::string_view google_message) {
  // Rests on Google's wording; a message with neither phrase reaches the user unchanged.
  if (google_message.find("has not been used") != std::string_view::npos ||
      google_message.find("is disabled") != std::string_view::npos)
    return std::string(TASKS_API_OFF);
  return std::string(google_message);
}

Scheduled scheduled_from_event(const nlohmann::json& event, bool existed) {
  return Scheduled{.how = std::string(ROUTE_GOOGLE),
                   .ident = util::member_text(event, "id"),
                   .link = util::member_text(event, "htmlLink"),
                   .existed = existed};
}

Scheduled scheduled_from_task(const nlohmann::json& task) {
  return Scheduled{.how = std::string(ROUTE_GOOGLE_TASKS),
                   .ident = util::member_text(task, "id"),
                   .link = util::member_text(task, "webViewLink")};
}

}  // namespace ferrowin::calendar
