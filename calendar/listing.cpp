/*
 * Flattens Google's events and calendars into the JSON the calendar view shows, and reads the
 * event editor's changes. Flattened events go through mark_editable, which matches them by
 * calendar id against the output of calendar_entries, so both sides must spell an id alike.
 * view_range sets the interval view_item tests review items against, and view_answer packs the
 * parts together. The followed functions reduce an event or an edit to a title and times. No state
 * is kept between calls.
 */
#include "calendar/listing.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "calendar/colors.hpp"
#include "calendar/days.hpp"
#include "calendar/google_paths.hpp"
#include "calendar/scheduling.hpp"
#include "core/signal.hpp"
#include "core/source_table.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::calendar {

namespace {

using Json = nlohmann::ordered_json;
using Raw = nlohmann::json;

// Longest description kept on a flattened event, in characters.
constexpr std::size_t DESCRIPTION_CHARS = 4000;

// Writes an explicit null for a missing text, so the key is still present in the answer.
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// An ordered object keeps its members in a vector whose members cannot be moved when it grows (their
// names are const), so each growth copies every member made so far, whole events included. Room made
// first avoids the copies.
void reserve_members(Json& object, std::size_t members) {
  // get_ref throws unless the value already holds an object, so call this after Json::object() and
  // before adding members.
  object.get_ref<Json::object_t&>().reserve(members);
}

// A text member that counts only when it is not empty, as Google leaves names empty.
std::optional<std::string> filled(const Raw& object, std::string_view key) {
  auto text = util::member_text(object, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The `date` of an all-day start or end, else its `dateTime`, as Google wrote it.
template <util::JsonDocument Doc>
std::optional<std::string> when_text(const Doc& event, std::string_view key) {
  const Doc* when = util::member_object(event, key);
  if (when == nullptr) return std::nullopt;
  if (auto day = util::member_text(*when, "date")) return day;
  return util::member_text(*when, "dateTime");
}

Json attendees_of(const Raw& event) {
  Json out = Json::array();
  const Raw* list = util::member_array(event, "attendees");
  if (list == nullptr) return out;
  // The cap counts positions in Google's list, not entries kept: a skipped element that is no
  // object still uses up a place.
  for (std::size_t i = 0; i < list->size() && i < MAX_ATTENDEES; ++i) {
    const Raw& person = (*list)[i];
    if (!person.is_object()) continue;
    Json entry = Json::object();
    // The shown name falls back from the display name to the address and then to empty text.
    entry["name"] = filled(person, "displayName").value_or(filled(person, "email").value_or(""));
    entry["email"] = util::member_text(person, "email").value_or("");
    entry["status"] = filled(person, "responseStatus").value_or("needsAction");
    entry["self"] = util::member_bool(person, "self").value_or(false);
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> my_status(const Raw& event) {
  const Raw* list = util::member_array(event, "attendees");
  if (list == nullptr) return std::nullopt;
  // Searches the whole list, not just the first MAX_ATTENDEES, so the user's own answer is found
  // even when attendees_of left that entry out.
  for (const Raw& person : *list) {
    if (util::member_bool(person, "self").value_or(false)) return filled(person, "responseStatus");
  }
  return std::nullopt;
}

// Who organises the event, and whether it is the user (Google leaves the flag out when it is).
void add_organizer(Json& out, const Raw& event) {
  const Raw* organizer = util::member_object(event, "organizer");
  std::optional<std::string> name;
  bool self = true;
  if (organizer != nullptr) {
    name = filled(*organizer, "displayName");
    if (!name) name = filled(*organizer, "email");
    self = util::member_bool(*organizer, "self").value_or(true);
  }
  out["organizer"] = text_or_null(name);
  out["attendees"] = attendees_of(event);
  out["my_status"] = text_or_null(my_status(event));
  out["organizer_self"] = self;
}

Json meeting_json(const std::optional<Meeting>& meeting) {
  if (!meeting) return nullptr;
  return Json{{"url", meeting->url}, {"label", meeting->label}};
}

bool made_here(const Raw& event, const std::string& id) {
  const Raw* source = util::member_object(event, "source");
  // Either mark is enough, so an event without a source can still count through the length of its
  // id.
  return (source != nullptr && util::member_text(*source, "title") == "Original message") || id.size() == 40;
}

Json calendar_entry(const Raw& calendar, bool primary, std::string id) {
  Json out = Json::object();
  out["id"] = std::move(id);
  // summaryOverride is the name the user gave the calendar, so it wins over the owner's summary.
  out["name"] =
      filled(calendar, "summaryOverride").value_or(filled(calendar, "summary").value_or("Calendar"));
  out["color"] = calendar_color(util::member_text(calendar, "backgroundColor"));
  out["primary"] = primary;
  out["listed"] = true;
  out["shown"] = util::member_bool(calendar, "selected").value_or(true);
  const auto role = util::member_text(calendar, "accessRole");
  // A missing role compares unequal to both texts, so such a calendar is not writable, and neither
  // is one with a read-only role.
  out["writable"] = role == "owner" || role == "writer";
  return out;
}

util::Instant local_midnight(date::local_days day, const util::Zone& zone) {
  // The zone turns the local midnight into an instant, so the offset used is the one in force on
  // that day.
  return zone.at_local(util::LocalMicros(day.time_since_epoch()));
}

// Google's own events and flattened ones, in either document type.
template <util::JsonDocument Doc>
std::optional<Followed> followed(const Doc& event, const util::Zone& zone) {
  Followed out;
  std::optional<std::string> start;
  std::optional<std::string> end;
  // The type of `start` tells the two forms apart: an object holding date or dateTime in Google's
  // form, plain text in the flattened one.
  if (util::member_object(event, "start") != nullptr) {  // Google's own form
    out.title = util::member_text(event, "summary").value_or("");
    out.all_day = util::member_text(*util::member_object(event, "start"), "date").has_value();
    start = when_text(event, "start");
    end = when_text(event, "end");
  } else {  // flattened
    out.title = util::member_text(event, "title").value_or("");
    out.all_day = util::member_bool(event, "all_day").value_or(false);
    start = util::member_text(event, "start");
    end = util::member_text(event, "end");
  }
  const auto due = when_local(start.value_or(""), std::nullopt, zone);
  // Without a start there is nothing to follow, whatever else the event holds.
  if (!due) return std::nullopt;
  if (out.all_day) {
    // Noon keeps the day the same in every zone a few hours either side.
    const date::local_days first = days::day_of(*due);
    out.due = zone.at_local(util::LocalMicros(first.time_since_epoch()) + std::chrono::hours(12));
    // Google's end date is the day after the last one.
    if (const auto after = when_local(end.value_or(""), std::nullopt, zone)) {
      // For a start on the 3rd and an end on the 6th, the last day is the 5th. A one-day event
      // ends on the 4th, which gives the 3rd again; that is not after the first day, so last_day
      // stays empty.
      const date::local_days last = days::day_of(*after) - date::days{1};
      if (last > first)
        out.last_day = zone.at_local(util::LocalMicros(last.time_since_epoch()) + std::chrono::hours(12));
    }
  } else {
    out.due = *due;
    out.end = when_local(end.value_or(""), std::nullopt, zone);
  }
  return out;
}

}  // namespace

Json flatten_event(const Raw& event, std::string_view calendar) {
  const std::string id = util::text_or_number(util::member(event, "id")).value_or("");
  const std::string location = util::member_text(event, "location").value_or("");
  const std::string description = plain_description(util::member_text(event, "description").value_or(""));
  Json out = Json::object();
  // Nineteen members are set here and in add_organizer; the twentieth is `editable`, which
  // mark_editable adds later.
  reserve_members(out, 20);
  out["id"] = id;
  out["title"] = filled(event, "summary").value_or("(no title)");
  out["start"] = text_or_null(when_text(event, "start"));
  out["end"] = text_or_null(when_text(event, "end"));
  const Raw* start = util::member_object(event, "start");
  out["all_day"] = start != nullptr && util::member_text(*start, "date").has_value();
  out["link"] = text_or_null(util::member_text(event, "htmlLink"));
  out["location"] = location;
  out["calendar"] = std::string(calendar);
  const auto color_id = util::text_or_number(util::member(event, "colorId"));
  // Null when the event has no colorId; the calendar's own colour is not copied in here but stays
  // on its calendar entry.
  out["color"] = text_or_null(color_id ? event_color(*color_id) : std::nullopt);
  // The cut is counted in code points and then applied as a byte offset, so it does not split a
  // UTF-8 sequence.
  out["description"] = description.substr(0, util::forward_code_points(description, 0, DESCRIPTION_CHARS));
  out["maps"] = location.empty() ? Json(nullptr) : Json(maps_link(location));
  // Gets the uncut description, so a call link beyond the first DESCRIPTION_CHARS characters can
  // still be found.
  out["meeting"] = meeting_json(video_call(event, description));
  add_organizer(out, event);
  out["guests_can_modify"] = util::member_bool(event, "guestsCanModify").value_or(false);
  // Google sets recurringEventId on single occurrences of a series, which is the form events have
  // once a range is expanded.
  out["recurring"] = filled(event, "recurringEventId").has_value();
  out["mine"] = made_here(event, id);
  return out;
}

Json flatten_events(const Raw& answer, std::string_view calendar) {
  Json out = Json::array();
  const Raw* items = util::member_array(answer, "items");
  if (items == nullptr) return out;
  for (const Raw& event : *items) {
    // An event without a status is kept; only an explicit "cancelled" drops it.
    if (!event.is_object() || util::member_text(event, "status") == "cancelled") continue;
    out.push_back(flatten_event(event, calendar));
  }
  return out;
}

// Expects flattened events, whose description is already cut, so a link beyond the cut is found
// only if it is also the event's link, meeting or map. Duplicates are kept, and anything but an
// array gives an empty list.
std::vector<std::string> known_links(const Json& events) {
  std::vector<std::string> out;
  auto keep = [&](const std::optional<std::string>& link) {
    if (link && link->starts_with("https://")) out.push_back(*link);
  };
  if (!events.is_array()) return out;
  for (const Json& event : events) {
    keep(util::member_text(event, "link"));
    if (const Json* meeting = util::member_object(event, "meeting")) keep(util::member_text(*meeting, "url"));
    keep(util::member_text(event, "maps"));
    for (const char* text : {"description", "location"}) {
      for (std::string& link : secure_links(util::member_text(event, text).value_or("")))
        out.push_back(std::move(link));
    }
  }
  return out;
}

Json fallback_calendars() {
  Json entry = Json::object();
  entry["id"] = "primary";
  entry["name"] = "Calendar";
  entry["color"] = std::string(DEFAULT_CALENDAR_COLOR);
  entry["primary"] = true;
  entry["listed"] = false;
  // Lets mark_editable still allow changes to events of the main calendar when no list could be
  // had.
  entry["writable"] = true;
  return Json::array({std::move(entry)});
}

Json calendar_entries(const Raw& answer) {
  struct Sorted {
    std::string folded;
    Json entry;
  };
  std::vector<Sorted> kept;
  if (const Raw* items = util::member_array(answer, "items")) {
    for (const Raw& calendar : *items) {
      if (util::member_bool(calendar, "deleted").value_or(false) ||
          util::member_bool(calendar, "hidden").value_or(false))
        continue;
      const bool primary = util::member_bool(calendar, "primary").value_or(false);
      const auto id = util::member_text(calendar, "id");
      // A calendar without an id could never be read.
      if (!primary && (!id || id->empty())) continue;
      // The main calendar is entered as "primary" whatever id Google gave it, because its events
      // are requested and flattened under that name. With another id here, mark_editable would
      // find no match for them.
      Json entry = calendar_entry(calendar, primary, primary ? "primary" : *id);
      // Braced initialisers run left to right, so the name is read before the entry is moved away;
      // swapping the two would read an emptied entry. The folded name is stored so that sorting
      // need not fold it at each comparison.
      kept.push_back({util::fold_case(entry["name"].get<std::string>()), std::move(entry)});
    }
  }
  // An answer with no usable calendar is treated like no answer, so the result has at least one
  // entry.
  if (kept.empty()) return fallback_calendars();
  // The main calendar comes first, then names regardless of case: "work", "Alpha" and a main
  // calendar "Zoe" become "Zoe", "Alpha", "work". Equal names keep Google's order.
  std::stable_sort(kept.begin(), kept.end(), [](const Sorted& a, const Sorted& b) {
    const bool a_primary = a.entry["primary"].get<bool>();
    const bool b_primary = b.entry["primary"].get<bool>();
    if (a_primary != b_primary) return a_primary;
    return a.folded < b.folded;
  });
  Json out = Json::array();
  for (Sorted& calendar : kept) out.push_back(std::move(calendar.entry));
  return out;
}

// Adds `editable` to each event in place. Two conditions must hold: the calendar is writable, and
// the user organises the event or guests may modify it. When `calendars` is not an array nothing
// is writable, so each event gets false.
void mark_editable(Json& events, const Json& calendars) {
  std::set<std::string> writable;
  if (calendars.is_array()) {
    for (const Json& calendar : calendars) {
      if (util::member_bool(calendar, "writable").value_or(false)) {
        writable.insert(util::member_text(calendar, "id").value_or(""));
      }
    }
  }
  if (!events.is_array()) return;
  for (Json& event : events) {
    const bool organises = util::member_bool(event, "organizer_self").value_or(false) ||
                           util::member_bool(event, "guests_can_modify").value_or(false);
    event["editable"] = writable.contains(util::member_text(event, "calendar").value_or("")) && organises;
  }
}

ViewRange view_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                     const util::Instant& now, const util::Zone& zone) {
  // Today is taken in the viewer's zone, not in UTC: at 23:30 UTC on the last day of a month, a
  // zone two hours ahead is already in the next month, and the view starts there.
  const date::year_month_day today{days::day_of(zone.localize(now))};
  const util::Instant month_start = local_midnight(date::local_days{today.year() / today.month() / 1}, zone);
  // The default end below counts from this start, so a given `from` without a `to` still covers
  // VIEW_DAYS days.
  const util::Instant start = *when_local(from.value_or(""), month_start, zone);
  // Calendar days, so a range over a change of clocks still ends at midnight.
  const util::Instant default_end =
      zone.at_local(start.local() + std::chrono::duration_cast<util::Micros>(date::days{VIEW_DAYS}));
  return {start, *when_local(to.value_or(""), default_end, zone)};
}

std::optional<Json> view_item(const core::ReviewItem& item, const ViewRange& range,
                              const judgement::ContactLookup& lookup) {
  // Only pending and approved items appear; an item in another status gives no entry.
  if (item.status != core::PENDING && item.status != core::APPROVED) return std::nullopt;
  if (!item.due_at) return std::nullopt;
  const auto due = util::parse_iso(*item.due_at);  // a stored text without an offset is UTC
  // The range includes its start and excludes its end, so an item due exactly at the closing
  // midnight falls in the following range and is not shown twice.
  if (!due || *due < range.from || !(*due < range.to)) return std::nullopt;
  if (const auto tasks = tasks_record(item.scheduled); tasks && tasks->done) return std::nullopt;
  Json out = Json::object();
  out["guid"] = item.guid;
  out["source"] = item.source;
  out["status"] = item.status;
  out["kind"] = std::string(core::kind_of(item.source));
  // An item without a title of its own gets one derived from its content, with the lookup
  // supplying contact names.
  out["title"] = !item.title.empty() ? item.title : judgement::from_item(item, lookup).title;
  out["who"] = judgement::display_name(item.sender, item.thread, item.source, lookup);
  // The stored text is passed on unchanged; the parsed instant serves only the range test.
  out["start"] = *item.due_at;
  out["end"] = text_or_null(item.end_at);
  out["all_day"] = item.all_day;
  out["time_known"] = item.time_known;
  // True when the item's scheduling record has an object under the calendar destination; a task
  // record alone does not count.
  out["on_calendar"] = util::member_object(item.scheduled, CALENDAR_DESTINATION) != nullptr;
  return out;
}

// Takes the documents by value and moves them in, so a caller that moves its own avoids copying
// whole lists.
Json view_answer(Json events, Json items, std::string_view calendar, Json calendars,
                 const std::optional<std::string>& error) {
  Json out = Json::object();
  reserve_members(out, 5);
  out["events"] = std::move(events);
  out["items"] = std::move(items);
  out["calendar"] = std::string(calendar);
  out["calendars"] = std::move(calendars);
  out["error"] = text_or_null(error);
  return out;
}

// The two overloads exist because Google's events and flattened ones use different JSON types;
// both run the same template.
std::optional<Followed> followed_from_event(const Raw& event, const util::Zone& zone) {
  return followed(event, zone);
}

std::optional<Followed> followed_from_event(const Json& event, const util::Zone& zone) {
  return followed(event, zone);
}

EventEdits read_event_edits(const Raw& edits, const util::Zone& zone) {
  EventEdits out;
  // Null means no changes at all, while any other value that is not an object is an error.
  if (edits.is_null()) return out;
  if (!edits.is_object()) throw unreadable_change("the event");
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const Raw* value = util::member(edits, name);
    // A missing or null field means "not edited", whereas an empty string is kept as an edit, so
    // the two must stay distinct.
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) throw unreadable_change(name);
    return value->get<std::string>();
  };
  out.title = text("title");
  out.location = text("location");
  out.description = text("description");
  // No fallback is given, so a time the editor did not send stays absent instead of being filled
  // in.
  out.start = when_local(util::member(edits, "start"), std::nullopt, zone);
  out.end = when_local(util::member(edits, "end"), std::nullopt, zone);
  if (const Raw* all_day = util::member(edits, "all_day"); all_day != nullptr && !all_day->is_null()) {
    if (!all_day->is_boolean()) throw unreadable_change("all_day");
    out.all_day = all_day->get<bool>();
  }
  return out;
}

std::optional<Followed> followed_from_edit(const EventEdits& edits, const core::ReviewItem& item) {
  // An edit that leaves the start alone gives no result, even if it changes the title or the end.
  if (!edits.start) return std::nullopt;
  std::string title = edits.title && !edits.title->empty() ? *edits.title : item.title;
  // For an all-day edit the end becomes last_day with no day taken off, unlike Google's end date
  // in followed: an edit ending on the 5th gives the 5th. A timed edit keeps it as `end` and
  // leaves last_day empty.
  return Followed{.title = std::move(title),
                  .due = *edits.start,
                  .end = edits.all_day ? std::nullopt : edits.end,
                  .all_day = edits.all_day,
                  .last_day = edits.all_day ? edits.end : std::nullopt};
}

}  // namespace ferrowin::calendar
