#pragma once

// The calendar view's reading of Google's answers: events flattened for the page (plain description,
// video call, map link), the calendar list in the order the sidebar shows it, the queue's dated items
// beside them, and what an item takes over from its event when the two differ.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/event_text.hpp"
#include "calendar/google_body.hpp"
#include "core/review_item.hpp"
#include "judgement/phrasing.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

inline constexpr std::string_view NO_EVENT_GIVEN = "No event given.";
inline constexpr std::string_view CHOOSE_GOOGLE_CALENDAR = "Choose a Google calendar in the sidebar first.";
inline constexpr std::string_view SYNC_FAILED = "calendar sync failed: ";

// Attendees kept on a flattened event.
inline constexpr std::size_t MAX_ATTENDEES = 30;
// Days the view shows when the page names no end.
inline constexpr int VIEW_DAYS = 42;

// One Google event resource as the view's event object (id, title, start, end, all_day, link, location,
// calendar, color, description, maps, meeting, organizer, attendees, my_status, organizer_self,
// guests_can_modify, recurring, mine). Members of the wrong type read as missing. Never fails.
nlohmann::ordered_json flatten_event(const nlohmann::json& event, std::string_view calendar);

// The events of Google's events answer (`items`) flattened in order, cancelled ones left out. Never
// fails.
nlohmann::ordered_json flatten_events(const nlohmann::json& answer, std::string_view calendar);

// The links of flattened events that the page may open: each event's link, meeting address and map
// link, and the secure links in its description and location, all only when they begin "https://".
std::vector<std::string> known_links(const nlohmann::ordered_json& events);

// The one calendar the view shows when the list cannot be read or is empty: the main one.
nlohmann::ordered_json fallback_calendars();

// Google's calendar-list answer as calendar entries (id, name, color, primary, listed, shown,
// writable): deleted and hidden calendars left out, the main one first and the rest by name ignoring
// case; fallback_calendars when nothing is left. Never fails.
nlohmann::ordered_json calendar_entries(const nlohmann::json& answer);

// Sets `editable` on every event: its calendar is one of the writable `calendars` and the user
// organises it or guests may change it.
void mark_editable(nlohmann::ordered_json& events, const nlohmann::ordered_json& calendars);

// The range the view reads: `from` (default: the first of the current month, 00:00 local) to `to`
// (default: VIEW_DAYS calendar days after the start), both read by when_local.
struct ViewRange {
  util::Instant from;
  util::Instant to;
};
ViewRange view_range(const std::optional<std::string>& from, const std::optional<std::string>& to,
                     const util::Instant& now, const util::Zone& zone = util::Zone::machine());

// The view's entry of one queue item (guid, source, status, kind, title, who, start, end, all_day,
// time_known, on_calendar), or absent when it is not shown: not pending or approved, undated, due
// outside [from, to), or its filed task is done. Never fails.
std::optional<nlohmann::ordered_json> view_item(const core::ReviewItem& item, const ViewRange& range,
                                                const judgement::ContactLookup& lookup = {});

// The view's answer: events, items, calendar, calendars, error (null when absent).
nlohmann::ordered_json view_answer(nlohmann::ordered_json events, nlohmann::ordered_json items,
                                   std::string_view calendar, nlohmann::ordered_json calendars,
                                   const std::optional<std::string>& error);

// What an item takes over from its event.
struct Followed {
  std::string title;
  util::Instant due;
  std::optional<util::Instant> end;  // timed events
  bool all_day = false;
  std::optional<util::Instant> last_day{};  // all-day events over more than one day: noon on the last
  // The end the item keeps: the timed end, or the last day of several.
  const std::optional<util::Instant>& kept_end() const { return all_day ? last_day : end; }
};
// The values an item follows from its event, flattened or as Google returns it: the title, and for an
// all-day event noon local time on its start day and no end (with `last_day` at noon on its last day when
// it covers more than one), else its start and end read by when_local. Absent when the start cannot be
// read. Never fails.
std::optional<Followed> followed_from_event(const nlohmann::json& event,
                                            const util::Zone& zone = util::Zone::machine());
std::optional<Followed> followed_from_event(const nlohmann::ordered_json& event,
                                            const util::Zone& zone = util::Zone::machine());

// The change an edit of an event reads from its `edits` (title, location, description as text;
// start and end read by when_local, unreadable ones absent; all_day). Throws PlannerError naming a
// member of the wrong type.
EventEdits read_event_edits(const nlohmann::json& edits, const util::Zone& zone = util::Zone::machine());

// What the item holding an edited event takes over: absent unless the edit carried a readable start;
// the title is the edited one, else the item's, else empty. Never fails.
std::optional<Followed> followed_from_edit(const EventEdits& edits, const core::ReviewItem& item);

}  // namespace ferrowin::calendar
