/*
 * Reads, creates, edits, moves and deletes Google Calendar events, and lists calendars, on top of
 * google_call. Whatever Google refuses leaves here as a PlannerError carrying its message. Most
 * requests go through planner_call, which drops the HTTP status; insert, get_event and
 * delete_event call google_call themselves because they must look at that status first. The reader
 * and fetcher classes put the same functions behind interfaces, and the fetcher obtains access for
 * the named account on each call.
 */
#include "calendar/google_calendar.hpp"

#include "calendar/google_paths.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {

namespace {

using Json = nlohmann::ordered_json;

// A failure to reach Google carries no status, so it does not pass for a deleted event.
bool is_gone(const accounts::AuthError& refused) {
  return refused.status == 404 || refused.status == 410;
}

// Google can still answer a GET for a deleted event, marked with this status, so a successful
// answer alone does not prove that the event exists.
bool cancelled(const nlohmann::json& event) {
  return util::member_text(event, "status") == "cancelled";
}

// A call whose refusal is the user's error.
nlohmann::json planner_call(const GoogleAccess& access, std::string_view method, std::string_view path,
                            const std::optional<nlohmann::json>& body = std::nullopt,
                            const std::optional<accounts::Params>& params = std::nullopt) {
  // Only the message survives the change of type. A caller that must tell 404 or 409 from other
  // refusals has to call google_call directly.
  try {
    return google_call(access, method, path, body, params);
  } catch (const accounts::AuthError& refused) {
    throw PlannerError(refused.what());
  }
}

// The event behind a 409. A deleted event keeps its id at Google for good, so an item whose event was
// deleted there could otherwise never be put on the calendar again: that event is confirmed again
// with the new body instead.
Scheduled existing_event(const GoogleAccess& access, const std::string& id, const Json& body) {
  std::optional<nlohmann::json> found;
  try {
    found = get_event(access, id);
  } catch (const PlannerError&) {
    // The 409 already showed that the id is taken, so a failed look-up still counts as an existing
    // event, only without its link.
    return Scheduled{.how = std::string(ROUTE_GOOGLE), .ident = id, .existed = true};
  }
  // A live event is reported as it stands; the new body is not written over it.
  if (found) return scheduled_from_event(*found, true);
  nlohmann::json revived(body);
  // The path already names the event, so the id is left out of the patch. The confirmed status set
  // next is what brings the event back.
  revived.erase("id");
  revived["status"] = "confirmed";
  Scheduled result = scheduled_from_event(planner_call(access, "PATCH", event_path("primary", id), revived));
  if (!result.ident) result.ident = id;
  return result;
}

}  // namespace

Scheduled GoogleEventWriter::insert(const Json& body) {
  const auto id = util::member_text(body, "id");
  try {
    return scheduled_from_event(google_call(access_, "POST", PRIMARY_EVENTS_PATH, nlohmann::json(body)));
  } catch (const accounts::AuthError& refused) {
    // Without an id of our own there is no event to look up, so a 409 is then an ordinary refusal.
    // A PlannerError thrown while reviving the event goes straight to the caller.
    if (refused.status == 409 && id) return existing_event(access_, *id, body);
    throw PlannerError(refused.what());
  }
}

// Has three outcomes: the event, absent when it is gone or cancelled, and a PlannerError for any
// other refusal. existing_event relies on absent meaning deleted, so another failure must not be
// turned into it.
std::optional<nlohmann::json> get_event(const GoogleAccess& access, std::string_view event,
                                        std::string_view calendar) {
  try {
    nlohmann::json found = google_call(access, "GET", event_path(calendar, event));
    if (cancelled(found)) return std::nullopt;
    return found;
  } catch (const accounts::AuthError& refused) {
    if (is_gone(refused)) return std::nullopt;
    throw PlannerError(refused.what());
  }
}

nlohmann::json edit_event(const GoogleAccess& access, std::string_view event, const EventEdits& edits,
                          std::string_view calendar, const std::optional<std::string>& time_zone) {
  return planner_call(access, "PATCH", event_path(calendar, event),
                      nlohmann::json(event_patch(edits, time_zone)));
}

nlohmann::json move_event(const GoogleAccess& access, std::string_view event, std::string_view source,
                          std::string_view destination) {
  return planner_call(access, "POST", move_path(source, event), std::nullopt,
                      accounts::Params{{"destination", std::string(destination)}});
}

Scheduled update_event(const GoogleAccess& access, std::string_view event, const EventPlan& plan) {
  EventPlan without_id = plan;
  // With the key cleared google_event writes no id, and the event to change is named by the path
  // alone.
  without_id.key.reset();
  const nlohmann::json body(google_event(without_id));
  Scheduled result = scheduled_from_event(planner_call(access, "PATCH", event_path("primary", event), body));
  if (!result.ident) result.ident = std::string(event);
  return result;
}

bool delete_event(const GoogleAccess& access, std::string_view event, std::string_view calendar) {
  try {
    google_call(access, "DELETE", event_path(calendar, event));
  } catch (const accounts::AuthError& refused) {
    // An event that is already gone is the result asked for, so deleting twice succeeds. The
    // function returns true or throws.
    if (!is_gone(refused)) throw PlannerError(refused.what());
  }
  return true;
}

// Google accepts ordering by startTime only when singleEvents is true, so the two must stay
// together. singleEvents also turns a repeating event into its single occurrences, each with its
// own times.
nlohmann::json events_answer(const GoogleAccess& access, std::string_view calendar, const util::Instant& from,
                             const util::Instant& to, int limit) {
  return planner_call(access, "GET", events_path(calendar), std::nullopt,
                      accounts::Params{{"timeMin", from.as_utc().iso()},
                                       {"timeMax", to.as_utc().iso()},
                                       {"singleEvents", "true"},
                                       {"orderBy", "startTime"},
                                       {"maxResults", std::to_string(limit)}});
}

Json list_events(const GoogleAccess& access, const util::Instant& from, const util::Instant& to, int limit,
                 std::string_view calendar) {
  return flatten_events(events_answer(access, calendar, from, to, limit), calendar);
}

Json list_calendars(const GoogleAccess& access) {
  GoogleCalendarReader reader(access);
  // The cast names the overload that works on any CalendarReader, as opposed to this one, which
  // takes the access.
  return list_calendars(static_cast<CalendarReader&>(reader));
}

nlohmann::json GoogleCalendarReader::calendar_list() {
  return planner_call(access_, "GET", CALENDAR_LIST_PATH, std::nullopt,
                      accounts::Params{{"minAccessRole", "reader"}});
}

nlohmann::json GoogleCalendarReader::events(std::string_view calendar, const util::Instant& from,
                                            const util::Instant& to) {
  return events_answer(access_, calendar, from, to);
}

namespace {

GoogleAccess access_of(const AccessFor& access, const std::optional<std::string>& account) {
  try {
    return access(account);
  } catch (const PlannerError&) {
    // Must stay ahead of the wider handler below, which would build a new error from the text
    // alone.
    throw;
  } catch (const std::exception& failure) {
    throw PlannerError(failure.what());
  }
}

}  // namespace

std::optional<nlohmann::json> GoogleEventFetcher::get_event(const std::optional<std::string>& account,
                                                            std::string_view calendar,
                                                            std::string_view event) {
  // The qualifier reaches the free function, since the plain name would find this method. The free
  // function takes the event before the calendar, the reverse of this method, and the compiler
  // would not notice a swap because both are string views.
  return calendar::get_event(access_of(access_, account), event, calendar);
}

std::vector<std::string> GoogleEventFetcher::calendar_ids(const std::optional<std::string>& account) {
  GoogleCalendarReader reader(access_of(access_, account));
  std::vector<std::string> out;
  for (const auto& entry : list_calendars(static_cast<CalendarReader&>(reader))) {
    // An entry without an id could not be asked for its events, so it is left out.
    if (auto id = util::member_text(entry, "id")) out.push_back(std::move(*id));
  }
  return out;
}

}  // namespace ferrowin::calendar
