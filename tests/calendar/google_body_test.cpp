// What is sent to Google Calendar and Google Tasks, member by member.
#include "calendar/google_body.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "calendar/google_paths.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::calendar {
namespace {

using testing::at;
using Json = nlohmann::ordered_json;

// Compares whole bodies as text, so the order of members counts, and so does leaving one out: no
// key gives no id, and no link gives no source. In the first case 09:00 at +02:00 becomes 07:00
// UTC, and the missing end becomes 08:00.
TEST(GoogleEvent, BodiesForTimedAndAllDayEvents) {
  struct Case {
    const char* why;
    EventPlan plan;
    const char* body;
  };
  // A reminder left out means the usual one, while nullopt means none. The all-day case due at
  // 23:30 -05:00 is already 29 February in UTC and in Paris, yet its date is the 28th: the day is
  // taken from the due time's own offset, not from the zone passed in.
  const std::vector<Case> cases{
      {"timed, end missing: an hour, in UTC, with the zone and the chosen reminder",
       {.title = "Dentist",
        .due = at("2024-05-10T09:00:00+02:00"),
        .notes = "n",
        .key = "imessage:42",
        .reminder = 10},
       R"({"summary":"Dentist","description":"n","id":"dd3d22d1e5765cb72eca01dfe16f99c601cc9b36","start":{"dateTime":"2024-05-10T07:00:00+00:00","timeZone":"Europe/Paris"},"end":{"dateTime":"2024-05-10T08:00:00+00:00","timeZone":"Europe/Paris"},"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10}]}})"},
      {"timed with the default reminder still names it; no reminder is an empty list; an end before the "
       "start is an hour",
       {.title = "Call",
        .due = at("2024-05-10T09:00:00Z"),
        .end = at("2024-05-10T08:00:00Z"),
        .reminder = std::nullopt},
       R"({"summary":"Call","description":"","start":{"dateTime":"2024-05-10T09:00:00+00:00","timeZone":"Europe/Paris"},"end":{"dateTime":"2024-05-10T10:00:00+00:00","timeZone":"Europe/Paris"},"reminders":{"useDefault":false,"overrides":[]}})"},
      {"all-day with an end three days later: the end date is exclusive, four days on; default reminder uses "
       "the calendar's",
       {.title = "Trip",
        .due = at("2024-05-10T12:00:00+02:00"),
        .all_day = true,
        .end = at("2024-05-13T12:00:00+02:00")},
       R"({"summary":"Trip","description":"","start":{"date":"2024-05-10"},"end":{"date":"2024-05-14"},"reminders":{"useDefault":true}})"},
      {"all-day with an end before its day is one day; another reminder is an override",
       {.title = "Fair",
        .due = at("2024-05-10T12:00:00+02:00"),
        .all_day = true,
        .end = at("2024-05-09T12:00:00+02:00"),
        .reminder = 0},
       R"({"summary":"Fair","description":"","start":{"date":"2024-05-10"},"end":{"date":"2024-05-11"},"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":0}]}})"},
      {"all-day without a reminder; the source link",
       {.title = "Due",
        .due = at("2024-02-28T23:30:00-05:00"),
        .all_day = true,
        .link = "https://mail.google.com/x",
        .reminder = std::nullopt},
       R"({"summary":"Due","description":"","start":{"date":"2024-02-28"},"end":{"date":"2024-02-29"},"reminders":{"useDefault":false,"overrides":[]},"source":{"title":"Original message","url":"https://mail.google.com/x"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(google_event(c.plan, "Europe/Paris").dump(), c.body) << c.why;
  // The same id as in the first body above: it depends on the key alone, not on the title or the
  // times.
  EXPECT_EQ(event_id("imessage:42"), "dd3d22d1e5765cb72eca01dfe16f99c601cc9b36");
  // With no zone the member is left out. The start is still exact, because the date-time carries
  // its own offset.
  const Json unknown_zone = google_event({.title = "x", .due = at("2024-05-10T09:00:00Z")}, std::nullopt);
  EXPECT_FALSE(unknown_zone["start"].contains("timeZone"));
  EXPECT_THROW(google_event({.title = "undated"}, std::nullopt), PlannerError);
}

TEST(GoogleEvent, TheZoneComesFromTzWhenPinned) {
  ferrowin::testing::ScopedEnv tz("TZ", "America/New_York");
  // The zone argument is left out here, in which case it is looked up and TZ decides. The other
  // tests pass a zone or nullopt, so they do not depend on the machine's setting.
  EXPECT_EQ(google_event({.title = "x", .due = at("2024-05-10T09:00:00Z")})["start"]["timeZone"],
            "America/New_York");
}

// A patch leaves alone what it does not name, so an absent member means "keep" and null means
// "clear". Switching between timed and all-day has to clear the form being left. The end is
// written only together with a start.
TEST(EventPatch, NamesOnlyWhatChangesAndSwitchesBetweenForms) {
  struct Case {
    const char* why;
    EventEdits edits;
    const char* body;
  };
  // The reminder has three states: not set keeps the event's own, set but empty removes it, and a
  // number replaces it. In the timed case 01:30 +01:00 is 00:30 UTC; the end given is earlier, so
  // it becomes 01:30 UTC, a real hour later even though Paris changes its clocks in between.
  const std::vector<Case> cases{
      {"title only keeps everything else", {.title = "New"}, R"({"summary":"New"})"},
      {"empty texts are sent", {.location = "", .description = ""}, R"({"location":"","description":""})"},
      {"timed: UTC, zone, the date cleared; an end not after the start is an hour",
       {.start = at("2024-03-31T01:30:00+01:00"), .end = at("2024-03-31T01:00:00+01:00")},
       R"({"start":{"dateTime":"2024-03-31T00:30:00+00:00","timeZone":"Europe/Paris","date":null},"end":{"dateTime":"2024-03-31T01:30:00+00:00","timeZone":"Europe/Paris","date":null}})"},
      {"all-day: dates, the date-time cleared, an end on a later day stretches it",
       {.start = at("2024-05-10T09:00:00+02:00"), .end = at("2024-05-12T09:00:00+02:00"), .all_day = true},
       R"({"start":{"date":"2024-05-10","dateTime":null},"end":{"date":"2024-05-13","dateTime":null}})"},
      {"an end without a start changes nothing", {.end = at("2024-05-12T09:00:00+02:00")}, R"({})"},
      {"a reminder is sent as a new event's",
       {.reminder = std::optional<int>(10)},
       R"({"reminders":{"useDefault":false,"overrides":[{"method":"popup","minutes":10}]}})"},
      {"no reminder clears the overrides",
       {.reminder = std::optional<int>()},
       R"({"reminders":{"useDefault":false,"overrides":[]}})"},
      {"a whole day with the usual reminder takes the calendar's own",
       {.all_day = true, .reminder = 30},
       R"({"reminders":{"useDefault":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_patch(c.edits, "Europe/Paris").dump(), c.body) << c.why;
}

// A task has a day but no time, so the local day is written as midnight with a Z. Taking the day
// from UTC would file this task on the 10th.
TEST(TaskBody, TheDueDayIsTheLocalOne) {
  const auto tokyo = testing::zone("Asia/Tokyo");
  // 20:00 UTC on the 10th is already the 11th in Tokyo.
  EXPECT_EQ(task_body("Read", at("2024-05-10T20:00:00Z"), "notes", std::nullopt, tokyo).dump(),
            R"({"title":"Read","notes":"notes","due":"2024-05-11T00:00:00.000Z"})");
  // Without a due time the member is absent, while empty notes are still sent as an empty text.
  EXPECT_EQ(
      task_body("Read", std::nullopt, "", "https://mail.google.com/x", tokyo).dump(),
      R"({"title":"Read","notes":"","links":[{"type":"email","description":"Original message","link":"https://mail.google.com/x"}]})");
  EXPECT_EQ(task_status_patch(true).dump(), R"({"status":"completed"})");
  // Reopening a task also has to clear its completion time, hence the null.
  EXPECT_EQ(task_status_patch(false).dump(), R"({"status":"needsAction","completed":null})");
}

TEST(TaskLists, TheFirstListWithTheExactTitle) {
  const auto answer =
      nlohmann::json::parse(R"({"items":[{"id":"a","title":"coursework"},{"title":"Coursework"},
      {"id":"b","title":"Coursework"},{"id":"c","title":"Coursework"}]})");
  // The match respects case, which rules out "coursework". The next entry has the right title but
  // no id to use, so it is passed over, and the first of the two remaining matches wins.
  EXPECT_EQ(find_task_list(answer, "Coursework"), "b");
  EXPECT_EQ(find_task_list(answer, "Other"), std::nullopt);
  // An answer of the wrong shape counts as "no such list" and does not throw.
  EXPECT_EQ(find_task_list(nlohmann::json::parse(R"({"items":"x"})"), "Coursework"), std::nullopt);
  // Two different wordings from Google lead to the same message about the API being off; any other
  // refusal text, like the last one here, is passed on unchanged.
  EXPECT_EQ(tasks_refusal("Tasks API has not been used in project 1 before"), TASKS_API_OFF);
  EXPECT_EQ(tasks_refusal("The API is disabled."), TASKS_API_OFF);
  EXPECT_EQ(tasks_refusal("Invalid task."), "Invalid task.");
}

TEST(GoogleAnswers, ResultsFromGooglesEventAndTask) {
  const auto event =
      nlohmann::json::parse(R"({"id":"e1","htmlLink":"https://www.google.com/calendar/event?eid=1"})");
  // The second argument says whether the event was already there, and is false when left out. A
  // missing link leaves that field at its default.
  EXPECT_EQ(scheduled_from_event(event, true),
            (Scheduled{.how = "google",
                       .ident = "e1",
                       .link = "https://www.google.com/calendar/event?eid=1",
                       .existed = true}));
  EXPECT_EQ(scheduled_from_event(nlohmann::json::parse(R"({"id":"e1"})")),
            (Scheduled{.how = "google", .ident = "e1"}));
  EXPECT_EQ(scheduled_from_task(
                nlohmann::json::parse(R"({"id":"t1","webViewLink":"https://tasks.google.com/t1"})")),
            (Scheduled{.how = "google-tasks", .ident = "t1", .link = "https://tasks.google.com/t1"}));
}

// Ids are encoded byte by byte in UTF-8, so é becomes %C3%A9. Letters, digits and - _ . ~ stay as
// they are. A slash inside an id must become %2F, or it would split the path into further
// segments.
TEST(GooglePaths, CalendarIdsArePercentEncoded) {
  struct Case {
    std::string got;
    const char* path;
  };
  // The @ in an id is encoded, but the one in @default is part of the path and stays. A missing or
  // empty list id falls back to @default, and a missing calendar id to primary.
  const std::vector<Case> cases{
      {events_path(), "/calendar/v3/calendars/primary/events"},
      {events_path("primary"), "/calendar/v3/calendars/primary/events"},
      {events_path("team@group.calendar.google.com"),
       "/calendar/v3/calendars/team%40group.calendar.google.com/events"},
      {events_path("a/b c+d?é"), "/calendar/v3/calendars/a%2Fb%20c%2Bd%3F%C3%A9/events"},
      {events_path("Az09-_.~"), "/calendar/v3/calendars/Az09-_.~/events"},
      {event_path("primary", "abc/../x"), "/calendar/v3/calendars/primary/events/abc%2F..%2Fx"},
      {move_path("x@y", "e1"), "/calendar/v3/calendars/x%40y/events/e1/move"},
      {tasks_path(), "/tasks/v1/lists/@default/tasks"},
      {tasks_path("L/1"), "/tasks/v1/lists/L%2F1/tasks"},
      {task_path("", "t1"), "/tasks/v1/lists/@default/tasks/t1"},
      {maps_link("10 Main St/Apt 2, Zürich"),
       "https://www.google.com/maps/search/?api=1&query=10%20Main%20St%2FApt%202%2C%20Z%C3%BCrich"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.path);
}

}  // namespace
}  // namespace ferrowin::calendar
