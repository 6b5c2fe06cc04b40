/*
 * Serves a calendar API from memory, over HTTP to the program and through direct calls to a test.
 * A request reaches the callback registered with the fake Google, which first lets the fault
 * switch answer and otherwise routes by path and method to a handler. The handlers and the
 * test-side calls work on the same shared state under one mutex, so a change made by either shows
 * in the other's next answer. Deleted events stay stored with a marker, which is how a later
 * request can tell a deleted event from one that never existed. Recurring events are stored once
 * and expanded only while listing.
 */
#include "tests/support/fake_google_calendar.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "util/time.hpp"

namespace ferrowin::testing {

namespace {

using nlohmann::json;

constexpr std::string_view CALENDAR_LIST_PATH = "/calendar/v3/users/me/calendarList";
constexpr std::string_view CALENDARS_PREFIX = "/calendar/v3/calendars/";

std::string stamp() {
  return util::now_utc().as_utc().iso();
}

FakeReply not_found() {
  return google_error(404, "Not Found", "NOT_FOUND");
}
FakeReply gone() {
  return google_error(410, "Resource has been deleted", "GONE");
}
FakeReply bad(const std::string& message) {
  return google_error(400, message, "INVALID_ARGUMENT");
}

// Google's rule for event ids: 5 to 1024 characters of base32hex (0-9, a-v).
bool valid_event_id(const std::string& id) {
  // The length is checked in bytes. Upper-case letters, dashes and w to z are refused, so an id
  // such as "my-event" fails on its dash.
  if (id.size() < 5 || id.size() > 1024) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); });
}

// The instant a start or end object names: its dateTime, or its date at 00:00 UTC.
std::optional<util::Instant> moment_of(const json& when) {
  if (!when.is_object()) return std::nullopt;
  // A dateTime given as text decides alone: when it does not parse, the result is absent and date
  // is not tried.
  if (when.contains("dateTime") && when["dateTime"].is_string())
    return util::parse_iso(when["dateTime"].get<std::string>());
  if (when.contains("date") && when["date"].is_string())
    return util::parse_iso(when["date"].get<std::string>() + "T00:00:00+00:00");
  return std::nullopt;
}

// Only the start is looked at; an event whose start carries a date counts as all-day whatever its
// end looks like.
bool all_day(const json& event) {
  return event.contains("start") && event["start"].contains("date");
}

// Cuts the digits out of the ISO text by position, so "2024-03-05T00:00:00" becomes "20240305".
std::string compact_day(const util::Instant& day) {
  const std::string iso = day.as_utc().iso();
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

// "FREQ=WEEKLY;COUNT=5;INTERVAL=2" read into a step and a count (at most two years of instances).
struct Rule {
  int step_days = 0;
  int count = 0;
};
// Absent means that the event is listed as it stands, unexpanded. That covers events without an
// RRULE line and rules whose frequency is neither DAILY nor WEEKLY.
std::optional<Rule> rule_of(const json& event) {
  if (!event.contains("recurrence") || !event["recurrence"].is_array()) return std::nullopt;
  for (const auto& line : event["recurrence"]) {
    if (!line.is_string() || !line.get<std::string>().starts_with("RRULE:")) continue;
    Rule rule;
    std::string text = line.get<std::string>().substr(6);
    // With semicolons turned into ampersands the rule has the shape of a query string, so query_of
    // can split it. FREQ=WEEKLY;COUNT=5;INTERVAL=2 ends as a step of 14 days and a count of 5.
    std::replace(text.begin(), text.end(), ';', '&');
    const auto fields = query_of("?" + text);
    const std::string freq = fields.contains("FREQ") ? fields.at("FREQ") : "";
    rule.step_days = freq == "DAILY" ? 1 : freq == "WEEKLY" ? 7 : 0;
    if (rule.step_days == 0) return std::nullopt;
    if (fields.contains("INTERVAL")) rule.step_days *= std::max(1, std::stoi(fields.at("INTERVAL")));
    // Without COUNT the series fills 730 days: a weekly rule gets 730 / 7 = 104 instances.
    rule.count = fields.contains("COUNT") ? std::stoi(fields.at("COUNT")) : 730 / rule.step_days;
    // The lower bound matters for long steps: WEEKLY with INTERVAL=200 steps 1400 days, 730 / 1400
    // is 0, and the clamp still yields the first occurrence.
    rule.count = std::clamp(rule.count, 1, 730);
    return rule;
  }
  return std::nullopt;
}

// The occurrences of a recurring event, each a single event of its own as Google gives them with
// singleEvents: the wall-clock time is kept in the event's own zone across clock changes.
std::vector<json> instances(const json& event, const Rule& rule) {
  std::vector<json> out;
  const auto start = moment_of(event["start"]);
  const auto end = moment_of(event["end"]);
  if (!start || !end) return out;
  // Taken as elapsed time, so each occurrence lasts exactly as long as the first, even when a
  // clock change falls inside it.
  const auto length = *end - *start;
  std::optional<util::Zone> zone;
  if (event["start"].contains("timeZone") && event["start"]["timeZone"].is_string())
    zone = util::Zone::named(event["start"]["timeZone"].get<std::string>());
  // An event without a zone name, or with one that cannot be resolved, repeats in UTC.
  const util::Zone in = zone ? *zone : util::Zone::utc();
  const util::Instant first = in.localize(*start);
  for (int k = 0; k < rule.count; ++k) {
    const util::Micros shift = std::chrono::hours(24) * (rule.step_days * k);
    json one = event;
    one.erase("recurrence");
    one["recurringEventId"] = event["id"];
    // All-day events skip the zone: moment_of puts dates at 00:00 UTC, so steps of 24 hours land
    // on midnight again and the date can be cut from the UTC text.
    if (all_day(event)) {
      const util::Instant day = *start + shift;
      const std::string iso = day.as_utc().iso().substr(0, 10);
      one["start"] = {{"date", iso}};
      one["end"] = {{"date", (day + length).as_utc().iso().substr(0, 10)}};
      one["id"] = event["id"].get<std::string>() + "_" + compact_day(day);
      one["originalStartTime"] = one["start"];
    } else {
      // The shift is added to the local time and only then turned into an instant. A weekly 09:00
      // in Berlin is 08:00 UTC before the change in March and 07:00 UTC after it; adding to the
      // instant would move it to 10:00 local time.
      const util::Instant at = in.at_local(first.local() + shift);
      one["start"]["dateTime"] = in.localize(at).iso();
      one["end"]["dateTime"] = in.localize(at + length).iso();
      // The id suffix is the start in UTC, not in the event's zone: an occurrence at 08:00 UTC on
      // 5 March 2024 gets "_20240305T080000Z".
      const std::string utc = at.as_utc().iso();
      one["id"] = event["id"].get<std::string>() + "_" + utc.substr(0, 4) + utc.substr(5, 2) +
                  utc.substr(8, 2) + "T" + utc.substr(11, 2) + utc.substr(14, 2) + utc.substr(17, 2) + "Z";
      one["originalStartTime"] = one["start"];
    }
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace

// Owned jointly by the FakeCalendar and the callback it registers. The mutex guards the maps and
// refuse_list and is not recursive, so the member functions below expect the caller to hold it and
// never take it themselves. The fault switch has its own lock and is used without this one.
struct FakeCalendar::State {
  FaultSwitch faults;
  mutable std::mutex mutex;
  bool refuse_list = false;
  std::atomic<int> next_id{1};
  std::map<std::string, std::vector<json>> calendars;  // list entries by account, main calendar first
  std::map<std::string, std::vector<json>> events;     // by calendar id, in the order made

  // Under the lock: the account's entries, its main calendar made on first use.
  std::vector<json>& list_of(const std::string& account) {
    // The main calendar's id is the account's address. Since it is added whenever the list is
    // empty, the list has a front element once this returns, which resolve relies on for
    // "primary".
    auto& listed = calendars[account];
    if (listed.empty())
      listed.push_back({{"kind", "calendar#calendarListEntry"},
                        {"id", account},
                        {"summary", account},
                        {"backgroundColor", "#9fe1e7"},
                        {"accessRole", "owner"},
                        {"primary", true},
                        {"selected", true},
                        {"timeZone", "UTC"}});
    return listed;
  }
  // Under the lock: the calendar a path names for the account, empty when it has no such calendar.
  std::string resolve(const std::string& account, const std::string& calendar) {
    const auto& listed = list_of(account);
    if (calendar == "primary") return listed.front()["id"];
    for (const auto& entry : listed) {
      if (entry["id"] == calendar) return calendar;
    }
    // Callers test for the empty string and turn it into a 404 or a false result. A calendar
    // listed only for another account ends here too.
    return {};
  }
  // Under the lock: the calendar holding an event and the event, or null.
  json* find(const std::string& id, std::string* calendar = nullptr) {
    // Searches the calendars of all accounts and does not skip deleted events. The pointer leads
    // into a vector, so it holds only until that vector is changed.
    for (auto& [cal, listed] : events) {
      for (auto& event : listed) {
        if (event["id"] == id) {
          if (calendar != nullptr) *calendar = cal;
          return &event;
        }
      }
    }
    return nullptr;
  }
  // Completes an event but does not store it; the caller appends the result. The id, status,
  // organizer and creator are kept when given, while kind, etag, link and times are always
  // overwritten.
  json made(json event, const std::string& calendar, const std::string& account) {
    // Generated ids use only digits and the letters f, k, a and b and are at least six characters
    // long, so they satisfy valid_event_id.
    if (!event.contains("id"))
      event["id"] = "fk" + std::to_string(next_id++) + "ab" + std::to_string(next_id++);
    event["kind"] = "calendar#event";
    event["etag"] = "\"" + std::to_string(next_id++) + "\"";
    if (!event.contains("status")) event["status"] = "confirmed";
    // The link encodes both the event id and the calendar id, which is why moving an event over
    // HTTP has to build it again.
    event["htmlLink"] = "https://www.google.com/calendar/event?eid=" +
                        unpadded_base64url(event["id"].get<std::string>() + " " + calendar);
    event["created"] = stamp();
    event["updated"] = stamp();
    if (!event.contains("organizer")) event["organizer"] = {{"email", account}, {"self", true}};
    if (!event.contains("creator")) event["creator"] = {{"email", account}, {"self", true}};
    return event;
  }

  FakeReply answer(const FakeRequest& request, const std::string& account);
  FakeReply calendar_list(const FakeRequest& request, const std::string& account);
  FakeReply insert(const FakeRequest& request, const std::string& calendar, const std::string& account);
  FakeReply list(const FakeRequest& request, const std::string& calendar);
  FakeReply one(const FakeRequest& request, const std::string& calendar, const std::string& id);
  FakeReply move(const FakeRequest& request, const std::string& calendar, const std::string& id,
                 const std::string& account);
};

FakeReply FakeCalendar::State::calendar_list(const FakeRequest& request, const std::string& account) {
  if (refuse_list)
    return google_error(403, "Request had insufficient authentication scopes.", "PERMISSION_DENIED");
  const auto query = query_of(request.target);
  json items = json::array();
  for (const auto& entry : list_of(account)) {
    // These flags come from the entry a test passed to add_calendar; such calendars are left out
    // here but can still be addressed by id.
    if (entry.value("deleted", false) || entry.value("hidden", false)) continue;
    if (query.contains("minAccessRole") && entry.value("accessRole", "") == "freeBusyReader") continue;
    items.push_back(entry);
  }
  return json_reply({{"kind", "calendar#calendarList"}, {"etag", "\"list\""}, {"items", items}});
}

FakeReply FakeCalendar::State::insert(const FakeRequest& request, const std::string& calendar,
                                      const std::string& account) {
  // With exceptions turned off, broken text parses to a discarded value. That is not an object, so
  // the next check answers 400 for it as well.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return bad("Invalid JSON payload received.");
  if (body.contains("id")) {
    if (!body["id"].is_string() || !valid_event_id(body["id"])) return bad("Invalid resource id value.");
    // Deleted events still occupy their id, so inserting it again gives 409; a PATCH that confirms
    // the event is the way to bring it back.
    if (find(body["id"]) != nullptr)
      return google_error(409, "The requested identifier already exists.", "ALREADY_EXISTS");
  }
  if (!moment_of(body.value("start", json()))) return bad("Missing start time.");
  if (!moment_of(body.value("end", json()))) return bad("Missing end time.");
  // Values the server decides are dropped from the request before made fills them in. Without the
  // status here, a new event always starts as confirmed.
  for (const char* owned : {"kind", "etag", "htmlLink", "created", "updated", "status"}) body.erase(owned);
  json event = made(std::move(body), calendar, account);
  events[calendar].push_back(event);
  return json_reply(event);
}

FakeReply FakeCalendar::State::list(const FakeRequest& request, const std::string& calendar) {
  const auto query = query_of(request.target);
  const bool single = query.contains("singleEvents") && query.at("singleEvents") == "true";
  const bool by_start = query.contains("orderBy") && query.at("orderBy") == "startTime";
  // Ordering by start is refused unless series are expanded, since an unexpanded series has no
  // single start time.
  if (by_start && !single) return bad("The requested ordering is not available for the particular query.");
  const auto from = query.contains("timeMin") ? util::parse_iso(query.at("timeMin")) : std::nullopt;
  const auto to = query.contains("timeMax") ? util::parse_iso(query.at("timeMax")) : std::nullopt;
  // A bound that was sent but did not parse is an error, while a missing one leaves that side of
  // the window open.
  if ((query.contains("timeMin") && !from) || (query.contains("timeMax") && !to)) return bad("Bad Request");
  std::size_t page = query.contains("maxResults") ? std::stoul(query.at("maxResults")) : DEFAULT_PAGE;
  // A page of zero would hand out its own offset as the next token, and a client following the
  // tokens would never finish; hence at least one.
  page = std::clamp<std::size_t>(page, 1, MAX_PAGE);
  std::vector<json> found;
  for (const json& event : events[calendar]) {
    if (event.value("status", "") == "cancelled") continue;
    // Without singleEvents a series stays one entry, and the window below is tested against its
    // first occurrence only.
    const auto rule = single ? rule_of(event) : std::nullopt;
    for (json& one : rule ? instances(event, *rule) : std::vector<json>{event}) {
      const auto start = moment_of(one["start"]);
      const auto end = moment_of(one["end"]);
      // The window is half open: an event from 09:00 to 10:00 is left out when timeMin is 10:00 or
      // timeMax is 09:00, because touching is not overlapping.
      if (!start || !end || (to && !(*start < *to)) || (from && !(*end > *from))) continue;
      found.push_back(std::move(one));
    }
  }
  if (by_start)
    std::stable_sort(found.begin(), found.end(), [](const json& a, const json& b) {
      // Dereferencing is sound here because events without a readable start were skipped before
      // being collected.
      return *moment_of(a["start"]) < *moment_of(b["start"]);
    });
  // The page token is simply an offset into the result, which is computed anew for each request.
  // Five events with maxResults=2 give the tokens "2" and "4", and the third page carries none.
  const std::size_t first = query.contains("pageToken") ? std::stoul(query.at("pageToken")) : 0;
  json answer{
      {"kind", "calendar#events"}, {"summary", calendar}, {"timeZone", "UTC"}, {"items", json::array()}};
  for (std::size_t i = first; i < found.size() && i < first + page; ++i) answer["items"].push_back(found[i]);
  if (first + page < found.size()) answer["nextPageToken"] = std::to_string(first + page);
  return json_reply(answer);
}

FakeReply FakeCalendar::State::one(const FakeRequest& request, const std::string& calendar,
                                   const std::string& id) {
  json* event = nullptr;
  for (auto& e : events[calendar]) {
    if (e["id"] == id) event = &e;
  }
  if (event == nullptr) return not_found();
  // The marker, not the cancelled status, decides whether an event counts as deleted. An unknown
  // id answers 404 and a deleted one 410.
  const bool deleted = event->value("deleted_by_fake", false);
  if (request.method == "GET") return deleted ? gone() : json_reply(*event);
  if (request.method == "DELETE") {
    if (deleted) return gone();
    (*event)["status"] = "cancelled";
    (*event)["deleted_by_fake"] = true;
    return FakeReply{204, {}};
  }
  if (request.method == "PATCH") {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return bad("Invalid JSON payload received.");
    // A deleted event comes back only when the change confirms it again.
    if (deleted && body.value("status", "") != "confirmed") return gone();
    // JSON merge patch: a null removes the field, nested objects are merged and arrays are
    // replaced whole.
    event->merge_patch(body);
    // The patch has just set the status to confirmed, so removing the marker completes the return
    // and the event is listed again.
    if (deleted) event->erase("deleted_by_fake");
    (*event)["updated"] = stamp();
    return json_reply(*event);
  }
  return not_found();
}

FakeReply FakeCalendar::State::move(const FakeRequest& request, const std::string& calendar,
                                    const std::string& id, const std::string& account) {
  const auto query = query_of(request.target);
  const std::string destination =
      query.contains("destination") ? resolve(account, query.at("destination")) : "";
  // A missing destination and one the account does not have both arrive here as the empty string.
  if (destination.empty()) return not_found();
  auto& from = events[calendar];
  const auto found = std::find_if(from.begin(), from.end(), [&](const json& e) { return e["id"] == id; });
  if (found == from.end() || found->value("deleted_by_fake", false)) return not_found();
  // Copied before the erase, which destroys the stored element. The event keeps its id and goes to
  // the end of the destination's list.
  json event = *found;
  from.erase(found);
  event["htmlLink"] =
      "https://www.google.com/calendar/event?eid=" + unpadded_base64url(id + " " + destination);
  event["updated"] = stamp();
  events[destination].push_back(event);
  return json_reply(event);
}

FakeReply FakeCalendar::State::answer(const FakeRequest& request, const std::string& account) {
  // Held for the whole request, so a handler sees no half-made change from a test or another
  // request.
  std::lock_guard lock(mutex);
  if (request.path == CALENDAR_LIST_PATH)
    return request.method == "GET" ? calendar_list(request, account) : not_found();
  if (!request.path.starts_with(CALENDARS_PREFIX)) return not_found();
  const std::string rest = request.path.substr(CALENDARS_PREFIX.size());
  const std::size_t events_at = rest.find("/events");
  if (events_at == std::string::npos) return not_found();
  const std::string calendar = resolve(account, rest.substr(0, events_at));
  if (calendar.empty()) return not_found();
  // Skips the seven characters of "/events". For "primary/events/abc12/move" the tail is
  // "/abc12/move"; without its slash and the five characters of "/move", the id "abc12" remains.
  std::string tail = rest.substr(events_at + 7);
  if (tail.empty()) {
    if (request.method == "POST") return insert(request, calendar, account);
    if (request.method == "GET") return list(request, calendar);
    return not_found();
  }
  tail.erase(0, 1);
  if (tail.ends_with("/move") && request.method == "POST")
    return move(request, calendar, tail.substr(0, tail.size() - 5), account);
  if (tail.find('/') != std::string::npos) return not_found();
  return one(request, calendar, tail);
}

FakeCalendar::FakeCalendar(FakeGoogle& google) : state_(std::make_shared<State>()) {
  // The callback holds its own reference to the state, so a request arriving or still running
  // after the FakeCalendar is gone does not touch freed memory.
  google.add_api([state = state_](const FakeRequest& request, const std::string& account, FakeReply& reply) {
    if (!request.path.starts_with("/calendar/")) return false;
    // The fault is applied before the state's mutex is taken. A silent fault may wait for minutes,
    // and holding the mutex meanwhile would block the test's own calls.
    if (!state->faults.apply(reply)) reply = state->answer(request, account);
    return true;
  });
}

FakeCalendar::~FakeCalendar() {
  // Wakes requests held by a silent fault, so that their threads can finish instead of waiting out
  // the limit.
  state_->faults.release();
}

void FakeCalendar::add_calendar(const std::string& id, const std::string& summary, json entry,
                                const std::string& account) {
  std::lock_guard lock(state_->mutex);
  // The kind, id and summary arguments win over the same fields in entry; other fields, such as
  // hidden or accessRole, are kept as the test gave them.
  entry["kind"] = "calendar#calendarListEntry";
  entry["id"] = id;
  entry["summary"] = summary;
  if (!entry.contains("accessRole")) entry["accessRole"] = "owner";
  // list_of makes the main calendar first if needed, so the added one can never take its place at
  // the front.
  state_->list_of(account).push_back(std::move(entry));
}

// Stores the event without the checks insert makes on id, start and end, and returns the id,
// generated when none was given.
std::string FakeCalendar::put_event(const std::string& calendar, json event, const std::string& account) {
  std::lock_guard lock(state_->mutex);
  const std::string id = state_->resolve(account, calendar);
  json stored = state_->made(std::move(event), id, account);
  state_->events[id].push_back(stored);
  return stored["id"];
}

bool FakeCalendar::change(const std::string& event_id, const json& patch) {
  std::lock_guard lock(state_->mutex);
  json* event = state_->find(event_id);
  if (event == nullptr) return false;
  // Merges as a PATCH request does, but also changes deleted events, without asking for a
  // confirmed status.
  event->merge_patch(patch);
  (*event)["updated"] = stamp();
  return true;
}

bool FakeCalendar::move(const std::string& event_id, const std::string& calendar,
                        const std::string& account) {
  std::lock_guard lock(state_->mutex);
  std::string from;
  if (state_->find(event_id, &from) == nullptr) return false;
  const std::string to = state_->resolve(account, calendar);
  if (to.empty()) return false;
  auto& listed = state_->events[from];
  // Must succeed: find has just located the event in this list, and the lock has been held since.
  const auto found =
      std::find_if(listed.begin(), listed.end(), [&](const json& e) { return e["id"] == event_id; });
  json event = *found;
  listed.erase(found);
  event["updated"] = stamp();
  state_->events[to].push_back(std::move(event));
  return true;
}

// Leaves the same status and marker as a DELETE request, so listings omit the event and a GET
// answers 410.
bool FakeCalendar::remove(const std::string& event_id) {
  std::lock_guard lock(state_->mutex);
  json* event = state_->find(event_id);
  if (event == nullptr) return false;
  (*event)["status"] = "cancelled";
  (*event)["deleted_by_fake"] = true;
  return true;
}

std::optional<json> FakeCalendar::event(const std::string& event_id) const {
  std::lock_guard lock(state_->mutex);
  const json* event = state_->find(event_id);
  // Hands out a copy, which stays valid after the lock is released. Deleted events are returned
  // too, with their marker.
  return event == nullptr ? std::nullopt : std::optional<json>(*event);
}

std::string FakeCalendar::calendar_of(const std::string& event_id) const {
  std::lock_guard lock(state_->mutex);
  std::string calendar;
  state_->find(event_id, &calendar);
  // Still empty when no calendar holds the event.
  return calendar;
}

std::vector<json> FakeCalendar::events(const std::string& calendar_id) const {
  std::lock_guard lock(state_->mutex);
  // Looks the id up as given, so "primary" is not translated to the account's address. Using find
  // avoids creating an empty list for an unknown id.
  const auto found = state_->events.find(calendar_id);
  return found == state_->events.end() ? std::vector<json>{} : found->second;
}

void FakeCalendar::refuse_calendar_list(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_list = refuse;
}

void FakeCalendar::fail(FakeFault fault) {
  // Needs no state lock, because the switch guards itself; setting another fault also wakes
  // requests that are waiting in a silent one.
  state_->faults.set(fault);
}

}  // namespace ferrowin::testing
