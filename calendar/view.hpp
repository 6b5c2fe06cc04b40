#pragma once

// The calendar view's answer and the sync that keeps items in step with their Google events. Google
// itself is reached through the two small interfaces below, which the remote layer implements with a
// token for the right account; everything else (caches, order, errors, what an item follows) is here.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/listing.hpp"
#include "calendar/view_cache.hpp"
#include "judgement/phrasing.hpp"
#include "stores/review_queue.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

// Reads a Google calendar account for the view.
class CalendarReader {
 public:
  virtual ~CalendarReader() = default;
  // Google's calendar-list answer (calendars the account can read, first page). Throws when Google
  // refuses or cannot be reached.
  virtual nlohmann::json calendar_list() = 0;
  // Google's events answer for one calendar over [from, to), recurring events expanded, by start
  // time, first page. Throws PlannerError with Google's message, or the sign-in's own error.
  virtual nlohmann::json events(std::string_view calendar, const util::Instant& from,
                                const util::Instant& to) = 0;
};

// Reads single events for the sync, with the token of the account an item's record names.
class EventFetcher {
 public:
  virtual ~EventFetcher() = default;
  // The event as Google returns it, or absent when Google no longer has it (404, 410 or cancelled).
  // `account` absent means the account being synced. Throws PlannerError when it cannot be read,
  // including when there is no token for that account.
  virtual std::optional<nlohmann::json> get_event(const std::optional<std::string>& account,
                                                  std::string_view calendar, std::string_view event) = 0;
  // The ids of the account's calendars ("primary" for the main one), where an event no longer on its own
  // calendar may have been moved to. None unless the fetcher can list them. Throws as get_event.
  virtual std::vector<std::string> calendar_ids(const std::optional<std::string>& account) {
    (void)account;
    return {};
  }
};

// The calendar entries of an account: Google's list in the view's order, or fallback_calendars when
// it cannot be read (a missing calendar-list grant is not an error). Never throws.
nlohmann::ordered_json list_calendars(CalendarReader& reader);

// Brings every item this program put on Google Calendar in step with its event: the event from
// `events` (flattened, just read for `synced_account`) when the item's record names that account or
// none, else fetched; an event that is gone clears the item's `calendar` record; an item whose event
// cannot be read is left alone. Does nothing unless `force` or the cache says a minute has passed.
// Returns how many items changed. Throws what the queue throws.
int sync_scheduled(stores::Queue& queue, const nlohmann::ordered_json& events,
                   std::string_view synced_account, EventFetcher& fetch, ViewCache& cache, bool force,
                   const util::Zone& zone = util::Zone::machine());

// What the page asked the view for.
struct ViewRequest {
  std::optional<std::string> from{};
  std::optional<std::string> to{};
  bool fresh = false;  // read Google again and sync now
};

// What the view needs around it. `google` and `fetch` are null when the calendar choice is this
// computer ("mac"): the answer then holds the queue's items only.
struct ViewSources {
  stores::Queue& queue;
  ViewCache& cache;
  std::string choice;
  CalendarReader* google = nullptr;
  EventFetcher* fetch = nullptr;
  util::Instant now = util::now_utc();
  util::Zone zone = util::Zone::machine();
  judgement::ContactLookup lookup{};
};

// The view's answer: events of every calendar (from the cache when young enough), items in range,
// the choice, the calendars, and `error` with the message of whatever stopped the Google part (the
// calendars and events gathered before it are still answered). Throws what the queue throws.
nlohmann::ordered_json calendar_view(const ViewRequest& request, ViewSources& sources);

}  // namespace ferrowin::calendar
