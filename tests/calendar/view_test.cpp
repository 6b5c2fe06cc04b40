// The calendar view over a real queue file, with Google stood in for by the two reading interfaces.
#include "calendar/view.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "calendar/scheduling.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::calendar {
namespace {

using testing::at;
using Json = nlohmann::ordered_json;
using Raw = nlohmann::json;
using namespace std::chrono_literals;

// Logs each request before deciding whether to refuse it, so failed reads also show up in calls.
struct FakeReader : CalendarReader {
  // The primary calendar is listed second and under its address. The view is expected to put it
  // first and to call it "primary".
  Raw list = Raw::parse(R"({"items":[
      {"id":"team@x","summary":"Team","accessRole":"reader","backgroundColor":"#16a765"},
      {"id":"a@x","summary":"a@x","primary":true,"accessRole":"owner"}]})");
  std::map<std::string, Raw> by_calendar;
  std::vector<std::string> calls;
  std::optional<std::string> refuse_events_of;
  bool refuse_list = false;

  Raw calendar_list() override {
    calls.push_back("list");
    if (refuse_list) throw PlannerError("Insufficient Permission");
    return list;
  }
  Raw events(std::string_view calendar, const util::Instant& from, const util::Instant& to) override {
    calls.push_back(std::string(calendar) + " " + from.iso() + " " + to.iso());
    // An empty optional equals no calendar name, so nothing is refused unless a test sets one.
    if (refuse_events_of == calendar) throw PlannerError("Google Calendar said: Not Found");
    // A calendar without a prepared answer gives a null JSON value rather than an exception,
    // because operator[] inserts one.
    return by_calendar[std::string(calendar)];
  }
};

// Three outcomes matter to the sync: a JSON body is the event as it stands, nullopt means the
// event is gone, and an exception means nothing is known about it.
struct FakeFetcher : EventFetcher {
  std::map<std::string, std::optional<Raw>> events;  // by id; a missing id is a refusal
  std::vector<std::string> asked;
  std::optional<Raw> get_event(const std::optional<std::string>& account, std::string_view calendar,
                               std::string_view event) override {
    asked.push_back(account.value_or("(synced)") + " " + std::string(calendar) + " " + std::string(event));
    // This account fails whatever event is asked for, but the request has already been logged.
    if (account == "b@x") throw PlannerError("No token for b@x.");
    const auto found = events.find(std::string(event));
    if (found == events.end()) throw PlannerError("Google Calendar said: Backend Error");
    return found->second;
  }
};

struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} +
                                                              1000h);
  util::MonotonicClock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds by) const { *now += by; }
};

class CalendarViewTest : public ::testing::Test {
 protected:
  ferrowin::testing::Sandbox box;
  // The order of the members matters: the queue's file lies in the sandbox, and the cache takes
  // its clock from time, so box and time must be built before their users.
  stores::Queue queue{box.path("review.db")};
  ManualClock time;
  ViewCache cache{time.clock()};
  FakeReader google;
  FakeFetcher fetch;
  util::Zone paris = testing::zone("Europe/Paris");

  // A message item due at `due`, approved, with a Google record naming `account` (none when empty).
  void scheduled(const std::string& guid, std::string_view due, const std::string& event,
                 const std::string& account) {
    // An item reaches the scheduled state in three steps: it is added, then approved, then given
    // its calendar record.
    core::Signal signal;
    signal.source = "imessage";
    signal.guid = guid;
    signal.sent_at = at("2024-05-01T08:00:00Z");
    signal.body = "dinner on friday?";
    signal.sender = "+15550001";
    // A failed ASSERT here leaves just this helper, not the test that called it.
    ASSERT_TRUE(queue.add(signal, {.due_at = at(due), .time_known = true}));
    queue.decide("imessage", guid, core::APPROVED);
    Json record = {
        {"how", "google"}, {"id", event}, {"link", "https://www.google.com/calendar/event?eid=" + event}};
    // Leaving the key out stands for a record that names no account. The fetcher is then asked
    // without one, which it logs as "(synced)".
    if (!account.empty()) record["account"] = account;
    record["calendar"] = "primary";
    queue.mark_scheduled("imessage", guid, "calendar", record);
  }

  ViewSources sources(CalendarReader* reader = nullptr, EventFetcher* fetcher = nullptr) {
    return ViewSources{.queue = queue,
                       .cache = cache,
                       .choice = "a@x",
                       .google = reader,
                       .fetch = fetcher,
                       .now = at("2024-05-15T10:00:00Z"),
                       .zone = paris};
  }

  // value() throws when the item is missing, so the test fails there instead of reading an empty
  // item.
  core::ReviewItem get(const std::string& guid) { return queue.get("imessage", guid).value(); }
};

// Five items cover the cases: found in the events already read, gone, held by another account,
// fetched singly, and failed to fetch. Three of them change the queue: moved, gone and fetched.
TEST_F(CalendarViewTest, SyncFollowsMovedEventsClearsGoneOnesAndLeavesOtherAccountsAlone) {
  scheduled("moved", "2024-05-10T09:00:00+00:00", "ev-moved", "a@x");
  scheduled("gone", "2024-05-11T09:00:00+00:00", "ev-gone", "a@x");
  scheduled("other-account", "2024-05-12T09:00:00+00:00", "ev-b", "b@x");
  scheduled("fetched", "2024-05-13T09:00:00+00:00", "ev-far", "");
  scheduled("unreadable", "2024-05-14T09:00:00+00:00", "ev-unknown", "");
  // ev-b is included with a different date on purpose. Matching by event id alone would move the
  // item that belongs to b@x.
  const Json read = Json::parse(R"([
      {"id":"ev-moved","title":"Dinner at Sam's","start":"2024-05-12T19:00:00+02:00","end":"2024-05-12T21:00:00+02:00","all_day":false},
      {"id":"ev-b","title":"Not this account's","start":"2024-06-01","end":"2024-06-02","all_day":true}])");
  // A present key with an empty value means the event no longer exists. ev-unknown has no key at
  // all, so fetching it throws.
  fetch.events["ev-gone"] = std::nullopt;
  fetch.events["ev-far"] =
      Raw::parse(R"({"summary":"Trip","start":{"date":"2024-03-31"},"end":{"date":"2024-04-01"}})");

  EXPECT_EQ(sync_scheduled(queue, read, "a@x", fetch, cache, false, paris), 3);

  const auto moved = get("moved");
  EXPECT_EQ(moved.title, "Dinner at Sam's");
  EXPECT_EQ(moved.due_at, "2024-05-12T19:00:00+02:00");
  EXPECT_EQ(moved.end_at, "2024-05-12T21:00:00+02:00");
  EXPECT_TRUE(moved.time_known);
  EXPECT_FALSE(get("gone").scheduled.contains("calendar")) << "an event gone from Google clears the record";
  const auto other = get("other-account");
  EXPECT_TRUE(other.scheduled.contains("calendar")) << "an item on another account keeps its record";
  EXPECT_EQ(other.due_at, "2024-05-12T09:00:00+00:00") << "and is not matched to this account's events";
  const auto fetched = get("fetched");
  EXPECT_EQ(fetched.title, "Trip");
  // Paris goes from +01:00 to +02:00 in the early hours of 31 March 2024, so noon that day already
  // has the summer offset.
  EXPECT_EQ(fetched.due_at, "2024-03-31T12:00:00+02:00") << "all-day: noon local, after the change of clocks";
  EXPECT_TRUE(fetched.all_day);
  EXPECT_FALSE(fetched.time_known);
  // Google's end date is exclusive: an end of 1 April closes an event that covers 31 March alone,
  // and the item gets no end.
  EXPECT_EQ(fetched.end_at, std::nullopt);
  EXPECT_TRUE(get("unreadable").scheduled.contains("calendar")) << "a failed read leaves the record alone";
  // ev-moved is missing from the log because it was found in the events already read. The item of
  // b@x is asked for under its own account, and the exception there leaves its record as it was.
  EXPECT_EQ(fetch.asked,
            (std::vector<std::string>{"(synced) primary ev-gone", "b@x primary ev-b",
                                      "(synced) primary ev-far", "(synced) primary ev-unknown"}));

  // The clock has not moved, so the cache declines a second unforced sync and no item is looked
  // at.
  EXPECT_EQ(sync_scheduled(queue, read, "a@x", fetch, cache, false, paris), 0) << "once a minute";
  // A full minute later the sync runs again. The gone item has no calendar record left, so three
  // fetches remain: ev-b, ev-far and ev-unknown. ev-far gives the same values as before and does
  // not count as a change.
  time.advance(60s);
  fetch.asked.clear();
  EXPECT_EQ(sync_scheduled(queue, read, "a@x", fetch, cache, false, paris), 0) << "nothing differs now";
  EXPECT_EQ(fetch.asked.size(), 3U);
}

TEST_F(CalendarViewTest, ViewReadsEveryCalendarOnceAndReusesItsAnswers) {
  scheduled("mine", "2024-05-20T09:00:00+00:00", "ev-1", "a@x");
  // The events are keyed by "primary", the name the view asks with, although the calendar list
  // gives the address. The cancelled entry must not reach the answer, which leaves two events in
  // all.
  google.by_calendar["primary"] = Raw::parse(R"({"items":[
      {"id":"ev-1","summary":"Dinner","start":{"dateTime":"2024-05-20T11:00:00+02:00"},"end":{"dateTime":"2024-05-20T12:00:00+02:00"},
       "htmlLink":"https://www.google.com/calendar/event?eid=1","description":"menu https://menu.example/x"},
      {"id":"ev-x","status":"cancelled"}]})");
  google.by_calendar["team@x"] =
      Raw::parse(R"({"items":[{"id":"ev-2","summary":"Retro","start":{"date":"2024-05-21"},
       "end":{"date":"2024-05-22"},"organizer":{"email":"lead@x"}}]})");
  auto with = sources(&google, &fetch);
  const Json answer = calendar_view({}, with);
  EXPECT_TRUE(answer["error"].is_null());
  EXPECT_EQ(answer["calendar"], "a@x");
  ASSERT_EQ(answer["calendars"].size(), 2U);
  EXPECT_EQ(answer["calendars"][0]["id"], "primary");
  ASSERT_EQ(answer["events"].size(), 2U);
  EXPECT_EQ(answer["events"][0]["id"], "ev-1");
  EXPECT_EQ(answer["events"][0]["editable"], true);
  EXPECT_EQ(answer["events"][1]["calendar"], "team@x");
  EXPECT_EQ(answer["events"][1]["editable"], false) << "a calendar the user can only read";
  ASSERT_EQ(answer["items"].size(), 1U);
  EXPECT_EQ(answer["items"][0]["on_calendar"], true);
  // With now at 15 May, the range starts at local midnight on the first of the month and ends 42
  // days later, on 12 June. The list is read first because it says which calendars to ask.
  EXPECT_EQ(google.calls,
            (std::vector<std::string>{"list", "primary 2024-05-01T00:00:00+02:00 2024-06-12T00:00:00+02:00",
                                      "team@x 2024-05-01T00:00:00+02:00 2024-06-12T00:00:00+02:00"}));
  EXPECT_TRUE(cache.knows_link("https://www.google.com/calendar/event?eid=1"));
  EXPECT_TRUE(cache.knows_link("https://menu.example/x"));

  google.calls.clear();
  calendar_view({}, with);
  EXPECT_TRUE(google.calls.empty()) << "young answers are reused";
  time.advance(60s);
  // At 60 s the events have reached their limit, while the list may live to 300 s. That gives two
  // reads, one for each calendar.
  calendar_view({}, with);
  EXPECT_EQ(google.calls.size(), 2U) << "events are read again after a minute, the calendar list is not";
  google.calls.clear();
  // The fresh flag passes over answers that are still young: one list and two calendars make three
  // calls.
  calendar_view({.fresh = true}, with);
  EXPECT_EQ(google.calls.size(), 3U) << "a fresh read reads everything";
}

TEST_F(CalendarViewTest, AFailureStopsTheGooglePartButKeepsWhatWasGathered) {
  scheduled("mine", "2024-05-20T09:00:00+00:00", "ev-1", "a@x");
  google.by_calendar["primary"] =
      Raw::parse(R"({"items":[{"id":"ev-1","summary":"Dinner","start":{"date":"2024-05-20"}}]})");
  // The primary calendar is read before team@x, so its event is already gathered when the refusal
  // comes.
  google.refuse_events_of = "team@x";
  auto with = sources(&google, &fetch);
  const Json answer = calendar_view({}, with);
  EXPECT_EQ(answer["error"], "Google Calendar said: Not Found");
  EXPECT_EQ(answer["calendars"].size(), 2U);
  ASSERT_EQ(answer["events"].size(), 1U);
  EXPECT_EQ(answer["events"][0]["editable"], true);
  EXPECT_EQ(answer["items"].size(), 1U) << "the queue's items are answered whatever Google did";
  // A sync would have given the item the title "Dinner" from ev-1. The empty title shows that the
  // partial read was not used to update the queue.
  EXPECT_EQ(get("mine").title, "") << "no sync ran";

  google.refuse_events_of.reset();
  google.refuse_list = true;
  // The fresh flag makes the view ask for the list again, so the refusal is met instead of an
  // answer kept from the first call.
  const Json fallback = calendar_view({.fresh = true}, with);
  EXPECT_TRUE(fallback["error"].is_null()) << "a missing calendar-list grant is not an error";
  EXPECT_EQ(fallback["calendars"].dump(), fallback_calendars().dump());
}

TEST_F(CalendarViewTest, ThisComputerShowsItemsOnlyAndDefaultsFollowThePinnedZone) {
  // The view of this computer is given no zone below, so the zone must come from the environment.
  // Pinning it keeps the expected offsets the same on any machine.
  ferrowin::testing::ScopedEnv tz("TZ", "Europe/Paris");
  scheduled("march", "2024-03-31T10:00:00+00:00", "ev-1", "a@x");
  ViewSources mac{.queue = queue, .cache = cache, .choice = "mac", .now = at("2024-03-15T12:00:00Z")};
  const Json answer = calendar_view({}, mac);
  EXPECT_EQ(answer["calendar"], "mac");
  EXPECT_EQ(answer["events"], Json::array());
  EXPECT_EQ(answer["calendars"], Json::array());
  EXPECT_TRUE(answer["error"].is_null());
  ASSERT_EQ(answer["items"].size(), 1U);
  // Over the change of clocks the default range still ends on a local midnight six weeks on.
  const ViewRange range = view_range(std::nullopt, std::nullopt, mac.now);
  // The two ends are 42 calendar days apart but 1007 hours, not 1008, because one hour is lost at
  // the change of clocks. Adding a fixed number of hours would miss midnight.
  EXPECT_EQ(range.from.iso(), "2024-03-01T00:00:00+01:00");
  EXPECT_EQ(range.to.iso(), "2024-04-12T00:00:00+02:00");
}

}  // namespace
}  // namespace ferrowin::calendar
