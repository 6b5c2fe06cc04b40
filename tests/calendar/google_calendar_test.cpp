// Google Calendar through the authenticated call, against the fake Google on loopback: the add route's
// derived id (a second add finds the event; one deleted in Google comes back), reads that tell "gone"
// from a refusal, edits that name only what changed, moves, deletes, and the view's reads (recurring
// events expanded across a clock change, one page per calendar, the calendar list or its fallback).

#include "calendar/google_calendar.hpp"

#include <gtest/gtest.h>

#include "calendar/google_paths.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/google_account.hpp"

namespace ferrowin::calendar {
namespace {

using ferrowin::testing::FakeCalendar;
using ferrowin::testing::FakeFault;
using ferrowin::testing::FakeGoogle;
using nlohmann::json;
using testing::at;

constexpr std::string_view ME = FakeGoogle::DEFAULT_ACCOUNT;

// Each test gets its own fake server with the calendar part attached to it and an access built
// from it, so no event carries over from one test to the next. Members are built in the order
// written, and both the calendar part and the access take the server, so it has to stay first.
class GoogleCalendarTest : public ::testing::Test {
 protected:
  FakeGoogle google;
  FakeCalendar fake{google};
  GoogleAccess access = ferrowin::testing::google_access(google);

  // The key alone decides the id an add uses, as event_id(key) shows, so two plans with one key
  // stand for one event even when their due times differ.
  EventPlan plan(const std::string& key, std::string_view due = "2025-03-14T15:00:00+00:00") {
    return EventPlan{.title = "Lunch with Ann", .due = at(due), .notes = "at noon", .key = key};
  }
  // The routes hold a plain pointer to the writer, so the writer has to live until add_event
  // returns. No other route is set here.
  Scheduled add(const EventPlan& event) {
    GoogleEventWriter writer(access);
    return add_event(event, EventRoutes{.google = &writer});
  }
  // Gives the text of a PlannerError so a test can compare it. A call that does not throw gives
  // "(no error)", which matches no expected message; an exception of another type escapes and
  // fails the test.
  std::string refusal(const std::function<void()>& call) {
    try {
      call();
    } catch (const PlannerError& error) {
      return error.what();
    }
    return "(no error)";
  }
  // The start and end part of an event resource. A zone is written to both ends, and without one
  // neither end has a timeZone key.
  json timed(std::string_view start, std::string_view end, const char* zone = nullptr) {
    json out{{"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}};
    if (zone != nullptr) out["start"]["timeZone"] = out["end"]["timeZone"] = zone;
    return out;
  }
};

TEST_F(GoogleCalendarTest, ASecondAddFindsTheEventAndADeletedOneComesBack) {
  const Scheduled first = add(plan("imessage:a"));
  EXPECT_EQ(first.ident, event_id("imessage:a"));
  EXPECT_FALSE(first.existed);
  const Scheduled second = add(plan("imessage:a"));
  EXPECT_EQ(second.ident, first.ident);
  EXPECT_EQ(second.link, first.link);
  EXPECT_TRUE(second.existed);
  EXPECT_EQ(fake.events(std::string(ME)).size(), 1u);

  // Deleted in Google's own pages: the id stays taken there, and the item can still go back on.
  ASSERT_TRUE(fake.remove(*first.ident));
  const Scheduled again = add(plan("imessage:a"));
  EXPECT_EQ(again.ident, first.ident);
  // Putting a deleted event back counts as adding it, so existed is false although the id is the
  // one used before.
  EXPECT_FALSE(again.existed);
  EXPECT_EQ(fake.event(*first.ident).value()["status"], "confirmed");
  EXPECT_EQ(get_event(access, *first.ident).value()["summary"], "Lunch with Ann");
  EXPECT_EQ(fake.events(std::string(ME)).size(), 1u);
}

TEST_F(GoogleCalendarTest, ReadsTellGoneFromRefused) {
  const std::string kept = fake.put_event("primary", timed("2025-03-14T10:00:00Z", "2025-03-14T11:00:00Z"));
  const std::string deleted =
      fake.put_event("primary", timed("2025-03-14T10:00:00Z", "2025-03-14T11:00:00Z"));
  const std::string cancelled =
      fake.put_event("primary", timed("2025-03-14T10:00:00Z", "2025-03-14T11:00:00Z"));
  // Two ways of being gone: a removed event is answered with 410, while a cancelled one is still
  // answered in full, so get_event has to look at the status in the body as well.
  fake.remove(deleted);
  fake.change(cancelled, {{"status", "cancelled"}});
  EXPECT_TRUE(get_event(access, kept));
  EXPECT_FALSE(get_event(access, deleted));          // 410
  EXPECT_FALSE(get_event(access, "nosuchevent00"));  // 404
  EXPECT_FALSE(get_event(access, cancelled));        // answered, but cancelled
  EXPECT_TRUE(delete_event(access, kept));
  // The wanted end state is that the event is not there, so a repeated delete and an id Google
  // never had both count as done.
  EXPECT_TRUE(delete_event(access, kept));  // already gone
  EXPECT_TRUE(delete_event(access, "nosuchevent00"));

  // The fault stays on until it is changed, so it meets both calls below. The event was deleted
  // above, yet the read must throw and not come back empty: a failing server has not said whether
  // the event exists.
  fake.fail(FakeFault::server_error);
  EXPECT_EQ(refusal([&] { get_event(access, kept); }), "Backend Error");
  EXPECT_EQ(refusal([&] { delete_event(access, kept); }), "Backend Error");
}

TEST_F(GoogleCalendarTest, EditsChangeOnlyWhatTheyNameAndSwitchBetweenTimedAndAllDay) {
  json event = timed("2025-03-14T10:00:00Z", "2025-03-14T11:00:00Z");
  event["summary"] = "Dentist";
  event["description"] = "Written in Google";
  const std::string id = fake.put_event("primary", event);

  edit_event(access, id, EventEdits{.title = "Dentist (moved)"});
  auto now = fake.event(id).value();
  EXPECT_EQ(now["summary"], "Dentist (moved)");
  EXPECT_EQ(now["description"], "Written in Google");

  // Midnight at +01:00 on the 15th is 23:00 UTC on the 14th, so the day has to come from the
  // offset given. The end date is exclusive: a one-day event on the 15th ends on the 16th.
  edit_event(access, id, EventEdits{.start = at("2025-03-15T00:00:00+01:00"), .all_day = true});
  now = fake.event(id).value();
  EXPECT_EQ(now["start"], json({{"date", "2025-03-15"}}));
  EXPECT_EQ(now["end"], json({{"date", "2025-03-16"}}));

  // Back to a timed event: 09:30 at +01:00 is written as 08:30 UTC with the zone beside it.
  // Comparing the whole start object also shows that the old date key is gone. No end is given, so
  // it becomes one hour after the start.
  edit_event(access, id, EventEdits{.start = at("2025-03-16T09:30:00+01:00")}, "primary", "Europe/Paris");
  now = fake.event(id).value();
  EXPECT_EQ(now["start"], json({{"dateTime", "2025-03-16T08:30:00+00:00"}, {"timeZone", "Europe/Paris"}}));
  EXPECT_EQ(now["end"]["dateTime"], "2025-03-16T09:30:00+00:00");

  // The plan is written over the event with the given id; its key "imessage:x" does not produce a
  // new id here.
  const Scheduled rewritten = update_event(access, id, plan("imessage:x", "2025-03-17T12:00:00+00:00"));
  EXPECT_EQ(rewritten.ident, id);
  now = fake.event(id).value();
  EXPECT_EQ(now["summary"], "Lunch with Ann");
  EXPECT_EQ(now["id"], id);
  EXPECT_EQ(now["start"]["dateTime"], "2025-03-17T12:00:00+00:00");
}

TEST_F(GoogleCalendarTest, MovingKeepsTheIdAndLeavesTheOldCalendar) {
  // A bare "#" would end the path of a URL, so this id only reaches the server whole when it is
  // percent-encoded.
  const std::string team = "team#ops@group.calendar.google.com";
  fake.add_calendar(team, "Team");
  const std::string id = fake.put_event("primary", timed("2025-03-14T10:00:00Z", "2025-03-14T11:00:00Z"));
  const json moved = move_event(access, id, "primary", team);
  EXPECT_EQ(moved["id"], id);
  EXPECT_EQ(fake.calendar_of(id), team);
  EXPECT_FALSE(get_event(access, id, "primary"));
  EXPECT_TRUE(get_event(access, id, team));
  // A read or a delete treats "not found" as an answer, but a move to a calendar that does not
  // exist has failed and must say so.
  EXPECT_EQ(refusal([&] { move_event(access, id, team, "unknown-calendar"); }), "Not Found");
}

TEST_F(GoogleCalendarTest, RecurringEventsAreExpandedAcrossTheClockChangeAndOnePageIsRead) {
  // Weekly at 09:00 New York time; the clocks go forward on 9 March 2025.
  json weekly = timed("2025-03-03T09:00:00-05:00", "2025-03-03T10:00:00-05:00", "America/New_York");
  weekly["summary"] = "Standup";
  weekly["recurrence"] = {"RRULE:FREQ=WEEKLY;COUNT=3"};
  fake.put_event("primary", weekly);
  fake.put_event("primary", timed("2025-03-05T12:00:00Z", "2025-03-05T13:00:00Z"));
  const json events = list_events(access, at("2025-03-01T00:00:00Z"), at("2025-04-01T00:00:00Z"));
  // Three occurrences of the series and the single event, ordered by start: 3, 5, 10 and 17 March.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["start"], "2025-03-03T09:00:00-05:00");
  EXPECT_EQ(events[1]["title"], "(no title)");
  // The wall clock stays at 09:00 while the offset goes from -05:00 to -04:00. Adding 168 hours to
  // the first start would give 10:00.
  EXPECT_EQ(events[2]["start"], "2025-03-10T09:00:00-04:00");
  EXPECT_EQ(events[2]["recurring"], true);
  EXPECT_EQ(events[3]["start"], "2025-03-17T09:00:00-04:00");

  // Taken before any further call, since back() is simply the latest request. A bare "+" in a
  // query is commonly read as a space, so the offset has to go out as %2B00%3A00.
  const auto sent = google.requests().back();
  EXPECT_NE(sent.target.find("timeMin=2025-03-01T00%3A00%3A00%2B00%3A00"), std::string::npos) << sent.target;
  EXPECT_NE(sent.target.find("singleEvents=true&orderBy=startTime&maxResults=250"), std::string::npos);

  // Ten more than maxResults=250 allows; they are left out because no second page is fetched.
  for (int i = 0; i < 260; ++i)
    fake.put_event("primary", timed("2025-05-02T10:00:00Z", "2025-05-02T11:00:00Z"));
  EXPECT_EQ(list_events(access, at("2025-05-01T00:00:00Z"), at("2025-05-03T00:00:00Z")).size(), 250u);
}

TEST_F(GoogleCalendarTest, CalendarListInOrderOrTheMainCalendarAlone) {
  fake.add_calendar("b-cal", "birthdays", {{"backgroundColor", "#9A9CFF"}, {"accessRole", "reader"}});
  fake.add_calendar("a-cal", "Alpha");
  fake.add_calendar("h-cal", "Hidden", {{"hidden", true}});
  json listed = list_calendars(access);
  // The main calendar, Alpha and birthdays; the hidden one is dropped. The order is not the one
  // they were added in.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "primary");
  EXPECT_EQ(listed[1]["name"], "Alpha");
  EXPECT_EQ(listed[2]["color"], "#7986cb");
  EXPECT_EQ(listed[2]["writable"], false);

  // A refused list is no error for the caller: the main calendar is returned alone, with listed
  // set to false to tell it from a real answer.
  fake.refuse_calendar_list(true);
  listed = list_calendars(access);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["listed"], false);
}

TEST_F(GoogleCalendarTest, AnswersThatCannotBeUsedAreErrorsAndAddNothing) {
  struct Case {
    FakeFault fault;
    std::string message_part;
  };
  const Case cases[] = {
      {FakeFault::server_error, "Backend Error"},
      {FakeFault::malformed, "could not be read"},
      {FakeFault::huge, "too large to take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_part);
    fake.fail(c.fault);
    EXPECT_NE(refusal([&] { add(plan("imessage:bad")); }).find(c.message_part), std::string::npos);
    EXPECT_NE(refusal([&] {
                list_events(access, at("2025-03-01T00:00:00Z"), at("2025-04-01T00:00:00Z"));
              }).find(c.message_part),
              std::string::npos);
    // Listing calendars hides these faults behind the same fallback, while adding and reading
    // events must report them.
    EXPECT_EQ(list_calendars(access)[0]["listed"], false);
  }
  fake.fail(FakeFault::none);
  EXPECT_TRUE(fake.events(std::string(ME)).empty());
}

}  // namespace
}  // namespace ferrowin::calendar
