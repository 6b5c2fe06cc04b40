#include "calendar/view.hpp"

#include <exception>
#include <map>

#include "calendar/scheduling.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {

namespace {

using Json = nlohmann::ordered_json;

// What the item's event says now: from the events just read when the record belongs to the account
// they were read for, else fetched with the record's own account. Absent `Followed` with `gone` false
// means the event could not be read and the item is left as it is.
struct EventNow {
  std::optional<Followed> followed{};
  bool gone = false;
  std::optional<std::string> calendar{};  // where the event was found, when read from the view's events
};

// The events just read, by id and by calendar and id: one event can show in several calendars (an
// invitation in a shared one), and the calendar the record names is the one it is read from then.
struct ReadEvents {
  std::map<std::string, const Json*> by_id;
  std::map<std::pair<std::string, std::string>, const Json*> by_place;
  const Json* find(const CalendarRecord& record) const {
    if (const auto at = by_place.find({record.calendar, *record.id}); at != by_place.end()) return at->second;
    const auto any = by_id.find(*record.id);
    return any != by_id.end() ? any->second : nullptr;
  }
};

EventNow event_now(const CalendarRecord& record, const ReadEvents& read, std::string_view synced_account,
                   EventFetcher& fetch, const util::Zone& zone) {
  const bool synced = !record.account || *record.account == synced_account;
  if (synced) {
    if (const Json* found = read.find(record)) {
      return {.followed = followed_from_event(*found, zone),
              .calendar = util::member_text(*found, "calendar")};
    }
  }
  const std::optional<std::string> account = synced ? std::nullopt : record.account;
  try {
    if (const auto fetched = fetch.get_event(account, record.calendar, *record.id))
      return {followed_from_event(*fetched, zone)};
    // Not on its own calendar any more: moved in Google to another of the account's calendars, the event
    // keeps its id there; only when no calendar has it is it gone.
    for (const std::string& other : fetch.calendar_ids(account)) {
      if (other == record.calendar) continue;
      if (const auto moved = fetch.get_event(account, other, *record.id))
        return {.followed = followed_from_event(*moved, zone), .calendar = other};
    }
  } catch (const PlannerError&) {
    return {};
  }
  return {.gone = true};
}

// The Google part of the view, appending to `events` and `calendars` as it goes so that what was
// gathered before a failure is still answered.
void read_google(const ViewRequest& request, ViewSources& sources, const ViewRange& range, Json& events,
                 Json& calendars) {
  if (request.fresh) sources.cache.clear();
  const std::uint64_t read_at = sources.cache.generation();
  auto kept = sources.cache.calendars(sources.choice);
  if (!kept) {
    kept = list_calendars(*sources.google);
    sources.cache.keep_calendars(sources.choice, *kept, read_at);
  }
  calendars = std::move(*kept);
  for (const Json& calendar : calendars) {
    const std::string id = util::member_text(calendar, "id").value_or("primary");
    const ViewCache::EventsKey key{range.from.iso(), range.to.iso(), sources.choice, id};
    auto listed = sources.cache.events(key);
    if (!listed) {
      const std::uint64_t events_read_at = sources.cache.generation();
      listed = flatten_events(sources.google->events(id, range.from, range.to), id);
      // Every link shown may be opened from the page; the set keeps them for good, so events answered
      // from the cache later need not be searched again.
      sources.cache.remember_links(*listed);
      sources.cache.keep_events(key, *listed, events_read_at);
    }
    for (Json& event : *listed) events.push_back(std::move(event));
  }
  mark_editable(events, calendars);
  if (sources.fetch != nullptr) {
    sync_scheduled(sources.queue, events, sources.choice, *sources.fetch, sources.cache, request.fresh,
                   sources.zone);
  }
}

Json view_items(const ViewSources& sources, const ViewRange& range) {
  Json items = Json::array();
  for (const std::string_view status : {core::PENDING, core::APPROVED}) {
    for (const core::ReviewItem& item : sources.queue.list(status)) {
      if (auto entry = view_item(item, range, sources.lookup)) items.push_back(std::move(*entry));
    }
  }
  return items;
}

}  // namespace

Json list_calendars(CalendarReader& reader) {
  try {
    return calendar_entries(reader.calendar_list());
  } catch (const std::exception&) {
    // Without the calendar-list grant (or its answer) the view still shows the main calendar.
    return fallback_calendars();
  }
}

int sync_scheduled(stores::Queue& queue, const Json& events, std::string_view synced_account,
                   EventFetcher& fetch, ViewCache& cache, bool force, const util::Zone& zone) {
  if (!cache.start_sync(force)) return 0;
  ReadEvents read;
  if (events.is_array()) {
    for (const Json& event : events) {
      auto id = util::member_text(event, "id");
      if (!id) continue;
      read.by_id.emplace(*id, &event);
      read.by_place.emplace(std::pair(util::member_text(event, "calendar").value_or("primary"), *id), &event);
    }
  }
  int changed = 0;
  for (const core::ReviewItem& item : queue.scheduled_on_google()) {
    const auto record = calendar_record(item.scheduled);
    if (!record || !record->on_google()) continue;
    const EventNow now = event_now(*record, read, synced_account, fetch, zone);
    if (now.gone) {
      queue.clear_scheduled(item.source, item.guid, CALENDAR_DESTINATION);
      ++changed;
      continue;
    }
    bool moved = false;
    // An event moved to another calendar in Google is found there by its id; the record follows, so that
    // later changes and removals go to the calendar that holds it.
    if (now.calendar && !now.calendar->empty() && *now.calendar != record->calendar) {
      nlohmann::ordered_json kept = *util::member_object(item.scheduled, CALENDAR_DESTINATION);
      kept["calendar"] = *now.calendar;
      queue.mark_scheduled(item.source, item.guid, CALENDAR_DESTINATION, kept);
      moved = true;
    }
    const bool followed =
        now.followed && queue.follow_event(item.source, item.guid, now.followed->title, now.followed->due,
                                           now.followed->kept_end(), now.followed->all_day);
    if (moved || followed) ++changed;
  }
  return changed;
}

Json calendar_view(const ViewRequest& request, ViewSources& sources) {
  const ViewRange range = view_range(request.from, request.to, sources.now, sources.zone);
  Json events = Json::array();
  Json calendars = Json::array();
  std::optional<std::string> error;
  if (sources.google != nullptr) {
    try {
      read_google(request, sources, range, events, calendars);
    } catch (const std::exception& failure) {
      error = failure.what();
      mark_editable(events, calendars);
    }
  }
  return view_answer(std::move(events), view_items(sources, range), sources.choice, std::move(calendars),
                     error);
}

}  // namespace ferrowin::calendar
