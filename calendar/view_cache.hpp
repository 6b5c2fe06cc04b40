#pragma once

// What the calendar view keeps between requests: the calendar lists and event lists it read from
// Google (reused for a short while, dropped whenever an event or an item's record changes), every
// secure link it has shown (the only event links the page may open), and when the items last
// followed their events. One lock guards it all; Google is never called under it.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace ferrowin::calendar {

class ViewCache {
 public:
  static constexpr std::chrono::seconds CALENDARS_LIFETIME{300};
  static constexpr std::chrono::seconds EVENTS_LIFETIME{60};
  static constexpr std::chrono::seconds SYNC_INTERVAL{60};

  // What one list of events was read for.
  struct EventsKey {
    std::string from;  // ISO 8601
    std::string to;    // ISO 8601
    std::string choice;
    std::string calendar;
    friend auto operator<=>(const EventsKey&, const EventsKey&) = default;
  };

  explicit ViewCache(util::MonotonicClock clock = std::chrono::steady_clock::now);

  // The number that changes whenever the caches are emptied. Take it before reading from Google and
  // hand it to keep_*: an answer read while something changed is then not kept.
  std::uint64_t generation() const;

  // The calendar list kept for a calendar choice when younger than CALENDARS_LIFETIME, else absent.
  std::optional<nlohmann::ordered_json> calendars(const std::string& choice) const;
  // Keeps a calendar list read when generation() was `read_at`.
  void keep_calendars(const std::string& choice, nlohmann::ordered_json calendars, std::uint64_t read_at);

  // The events kept for a key when younger than EVENTS_LIFETIME, else absent.
  std::optional<nlohmann::ordered_json> events(const EventsKey& key) const;
  // Keeps events read when generation() was `read_at`.
  void keep_events(const EventsKey& key, nlohmann::ordered_json events, std::uint64_t read_at);

  // Empties both answer caches: an event or an item's record changed, or the page asked for a fresh
  // read. The known links and the last sync time stay.
  void clear();

  // Remembers every link of these flattened events that the page may open (see known_links).
  void remember_links(const nlohmann::ordered_json& events);
  // Whether the view has shown this exact link.
  bool knows_link(std::string_view link) const;

  // Whether the items should follow their events now: always when `force`, else when the last sync
  // was SYNC_INTERVAL or more ago (or there was none). A yes notes the time in the same step, so two
  // requests at once never both sync.
  bool start_sync(bool force);

 private:
  using Time = std::chrono::steady_clock::time_point;
  template <class Value>
  struct Kept {
    Value value;
    Time at;
  };
  // Drops event lists past their lifetime, so ranges the page no longer asks for do not pile up.
  void drop_stale_events(Time now);

  util::MonotonicClock clock_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::map<std::string, Kept<nlohmann::ordered_json>> calendars_;
  std::map<EventsKey, Kept<nlohmann::ordered_json>> events_;
  std::set<std::string, std::less<>> links_;
  std::optional<Time> last_sync_;
};

}  // namespace ferrowin::calendar
