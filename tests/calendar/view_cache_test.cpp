// The calendar view's caches, on a clock the test moves by hand.
#include "calendar/view_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "calendar/listing.hpp"

namespace ferrowin::calendar {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The function returned by clock() shares ownership of the time point, so advance() moves the time
// seen by a cache that was already built from it. Time stands still between calls to advance(),
// which lets the tests check exact ages.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                              1000h);
  util::MonotonicClock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds by) const { *now += by; }
};

const ViewCache::EventsKey MAY{"2024-05-01T00:00:00+02:00", "2024-06-12T00:00:00+02:00", "a@x", "primary"};

TEST(ViewCache, AnswersAgeOutOnTheirOwnLifetimes) {
  ManualClock time;
  ViewCache cache(time.clock());
  const Json calendars = fallback_calendars();
  const Json events = Json::parse(R"([{"id":"e1"}])");
  EXPECT_EQ(cache.calendars("a@x"), std::nullopt);
  // The generation is read in the same statement that stores the answer. No clear can come between
  // the two here, so the answer is kept.
  cache.keep_calendars("a@x", calendars, cache.generation());
  cache.keep_events(MAY, events, cache.generation());
  EXPECT_EQ(cache.calendars("a@x"), calendars);
  EXPECT_EQ(cache.calendars("b@x"), std::nullopt) << "kept per calendar choice";
  EXPECT_EQ(cache.events(MAY), events);
  // Just the calendar differs from MAY, so a miss shows that this field is part of the key.
  ViewCache::EventsKey other_calendar = MAY;
  other_calendar.calendar = "team@x";
  EXPECT_EQ(cache.events(other_calendar), std::nullopt);

  time.advance(59s);
  EXPECT_EQ(cache.events(MAY), events);
  // 59 s + 1 s puts the entry at exactly 60 s, and it is already gone: the limit itself counts as
  // too old.
  time.advance(1s);
  EXPECT_EQ(cache.events(MAY), std::nullopt) << "events live 60 seconds";
  EXPECT_EQ(cache.calendars("a@x"), calendars);
  // 60 s + 239 s is 299 s, the last whole second of the calendar list's life. One more second
  // reaches 300 s and ends it.
  time.advance(239s);
  EXPECT_EQ(cache.calendars("a@x"), calendars);
  time.advance(1s);
  EXPECT_EQ(cache.calendars("a@x"), std::nullopt) << "calendar lists live 300 seconds";
}

TEST(ViewCache, ClearingDropsAnswersAndAnswersReadDuringAChange) {
  ManualClock time;
  ViewCache cache(time.clock());
  cache.keep_events(MAY, Json::array(), cache.generation());
  cache.remember_links(Json::parse(R"([{"link":"https://www.google.com/calendar/event?eid=1"}])"));
  ASSERT_TRUE(cache.start_sync(false));

  const auto before_edit = cache.generation();  // a view starts reading from Google...
  cache.clear();                                // ...an edit lands meanwhile...
  // The generation passed here predates clear(), so both stores below are ignored. Without that
  // check, a slow read would put back the state from before the edit.
  cache.keep_events(MAY, Json::parse(R"([{"id":"stale"}])"), before_edit);
  cache.keep_calendars("a@x", fallback_calendars(), before_edit);
  EXPECT_EQ(cache.events(MAY), std::nullopt) << "what was read before the change is not kept";
  EXPECT_EQ(cache.calendars("a@x"), std::nullopt);

  EXPECT_TRUE(cache.knows_link("https://www.google.com/calendar/event?eid=1"))
      << "known links are never dropped";
  // The sync started above happened at this same clock time, so a second unforced one is still
  // within its minute.
  EXPECT_FALSE(cache.start_sync(false)) << "clearing leaves the last sync time";
}

TEST(ViewCache, KnownLinksAreExact) {
  ViewCache cache;
  // Links are gathered from the link field, the meeting and the free text of the description. The
  // null and empty fields must add nothing, and the full stop after the last address is not part
  // of it.
  cache.remember_links(Json::parse(
      R"([{"link":"https://calendar.google.com/e/1","meeting":{"url":"https://zoom.us/j/5","label":"Zoom"},
      "maps":null,"description":"notes https://docs.example/a.","location":""}])"));
  for (const char* link :
       {"https://calendar.google.com/e/1", "https://zoom.us/j/5", "https://docs.example/a"}) {
    EXPECT_TRUE(cache.knows_link(link)) << link;
  }
  // Near misses: the untrimmed full stop, a prefix, a longer address, the empty string and another
  // scheme.
  for (const char* link : {"https://docs.example/a.", "https://docs.example/", "https://zoom.us/j/55", "",
                           "http://zoom.us/j/5"}) {
    EXPECT_FALSE(cache.knows_link(link)) << link;
  }
}

TEST(ViewCache, OneSyncAMinuteUnlessForced) {
  ManualClock time;
  ViewCache cache(time.clock());
  EXPECT_TRUE(cache.start_sync(false)) << "the first one runs";
  EXPECT_FALSE(cache.start_sync(false));
  EXPECT_TRUE(cache.start_sync(true));
  // The clock has not moved since the forced sync, so 59 s is one second short of the minute.
  time.advance(59s);
  EXPECT_FALSE(cache.start_sync(false)) << "a forced sync counts as the last one";
  time.advance(1s);
  EXPECT_TRUE(cache.start_sync(false));

  // Many requests at once: exactly one of them syncs.
  time.advance(60s);
  // Eight threads add to this counter, so it must be atomic. The manual clock is not advanced
  // while they run.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { started += cache.start_sync(false) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
}

}  // namespace
}  // namespace ferrowin::calendar
