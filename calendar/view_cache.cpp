/*
 * Judges lookups by age and stores by generation: a reader takes generation(), calls Google
 * without the lock, then passes the number to keep_*, which discards the answer if clear() ran in
 * between. Lookups report expired entries as absent without erasing them; expired event lists go
 * at the next accepted store.
 */
#include "calendar/view_cache.hpp"

#include <utility>

#include "calendar/listing.hpp"

namespace ferrowin::calendar {

ViewCache::ViewCache(util::MonotonicClock clock) : clock_(std::move(clock)) {}

std::uint64_t ViewCache::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::optional<nlohmann::ordered_json> ViewCache::calendars(const std::string& choice) const {
  const Time now = clock_();
  std::lock_guard lock(mutex_);
  const auto found = calendars_.find(choice);
  if (found == calendars_.end() || now - found->second.at >= CALENDARS_LIFETIME) return std::nullopt;
  return found->second.value;
}

void ViewCache::keep_calendars(const std::string& choice, nlohmann::ordered_json calendars,
                               std::uint64_t read_at) {
  const Time now = clock_();
  std::lock_guard lock(mutex_);
  // If read_at is 4 and clear() ran during the read, generation_ is now 5, so the older list
  // cannot refill the emptied cache.
  if (read_at != generation_) return;
  calendars_[choice] = {std::move(calendars), now};
}

std::optional<nlohmann::ordered_json> ViewCache::events(const EventsKey& key) const {
  const Time now = clock_();
  std::lock_guard lock(mutex_);
  const auto found = events_.find(key);
  if (found == events_.end() || now - found->second.at >= EVENTS_LIFETIME) return std::nullopt;
  return found->second.value;
}

void ViewCache::keep_events(const EventsKey& key, nlohmann::ordered_json events, std::uint64_t read_at) {
  const Time now = clock_();
  std::lock_guard lock(mutex_);
  if (read_at != generation_) return;
  drop_stale_events(now);
  events_[key] = {std::move(events), now};
}

// The caller must already hold mutex_; it is not recursive, so locking it again here would be an
// error.
void ViewCache::drop_stale_events(Time now) {
  std::erase_if(events_, [&](const auto& entry) { return now - entry.second.at >= EVENTS_LIFETIME; });
}

void ViewCache::clear() {
  std::lock_guard lock(mutex_);
  ++generation_;
  calendars_.clear();
  events_.clear();
}

void ViewCache::remember_links(const nlohmann::ordered_json& events) {
  auto links = known_links(events);
  std::lock_guard lock(mutex_);
  for (std::string& link : links) links_.insert(std::move(link));
}

bool ViewCache::knows_link(std::string_view link) const {
  std::lock_guard lock(mutex_);
  return links_.contains(link);
}

bool ViewCache::start_sync(bool force) {
  const Time now = clock_();
  std::lock_guard lock(mutex_);
  // A forced sync restarts the interval too: after one at 0 s, an unforced call at 59 s gets false
  // and one at 60 s gets true.
  if (!force && last_sync_ && now - *last_sync_ < SYNC_INTERVAL) return false;
  last_sync_ = now;
  return true;
}

}  // namespace ferrowin::calendar
