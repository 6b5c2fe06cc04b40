// Reading schedule requests, the draft, the planned event and the records an item keeps.
#include "calendar/scheduling.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/calendar/fixtures.hpp"
#include "tests/support/sandbox.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {
namespace {

using testing::at;
using testing::item;
using Json = nlohmann::ordered_json;

// Text with an offset or Z names an instant and is converted into the zone, while text without one
// is taken as wall time there. 09:00Z in May becomes 11:00+02:00 in Paris, but a bare 09:00 stays
// 09:00 and gains the offset. A date alone means local midnight.
TEST(WhenLocal, ReadsIsoTextIntoTheLocalZone) {
  const auto paris = testing::zone("Europe/Paris");
  // The fallback lies in 2000 and every dated case in 2024, so a result that fell back cannot pass
  // for one that was read.
  const auto fallback = at("2000-01-01T00:00:00Z");
  struct Case {
    const char* text;
    const char* local;  // empty: the fallback
  };
  const std::vector<Case> cases{
      {"2024-05-10T09:00:00+00:00", "2024-05-10T11:00:00+02:00"},
      {"2024-05-10T09:00:00Z", "2024-05-10T11:00:00+02:00"},
      {"2024-05-10T09:00", "2024-05-10T09:00:00+02:00"},
      {" 2024-01-10 09:00:00 ", "2024-01-10T09:00:00+01:00"},
      {"2024-05-10", "2024-05-10T00:00:00+02:00"},
      // Clocks go forward at 02:00: a time in the gap lands after it.
      {"2024-03-31T02:30", "2024-03-31T03:30:00+02:00"},
      // Clocks go back at 03:00: the first of the two 02:30s.
      {"2024-10-27T02:30", "2024-10-27T02:30:00+02:00"},
      {"", ""},
      {"   ", ""},
      {"tomorrow", ""},
      {"2024-13-01", ""},
  };
  for (const auto& c : cases) {
    const auto got = when_local(c.text, fallback, paris);
    // This stops the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(got.has_value()) << c.text;
    // Comparing ISO text checks the offset as well as the instant; comparing instants alone would
    // not show which zone the result is in. The fallback must come back with the text it went in
    // with.
    EXPECT_EQ(got->iso(), *c.local ? c.local : fallback.iso()) << c.text;
  }
  // With no fallback to return, unreadable text gives an empty result instead of throwing.
  EXPECT_EQ(when_local("junk", std::nullopt, paris), std::nullopt);
  const auto raw = nlohmann::json::parse(R"({"n":5,"z":null,"s":"2024-05-10"})");
  // The JSON form reads only strings. A number, a null and an absent member all take the fallback,
  // so callers need not check the member first.
  EXPECT_EQ(when_local(util::member(raw, "n"), fallback, paris), fallback);
  EXPECT_EQ(when_local(util::member(raw, "z"), fallback, paris), fallback);
  EXPECT_EQ(when_local(util::member(raw, "missing"), fallback, paris), fallback);
  EXPECT_EQ(when_local(util::member(raw, "s"), fallback, paris)->iso(), "2024-05-10T00:00:00+02:00");
}

TEST(ScheduleEdits, ReadsEachMemberOrSaysWhichCannotBeRead) {
  struct Good {
    const char* edits;
    // The outer optional says whether the edits mention a reminder at all, the inner one whether
    // there is to be one. Flattening the two would make "leave it alone" and "switch it off" the
    // same.
    std::optional<std::optional<int>> reminder;
  };
  // std::optional<int>() fills the outer optional with an empty inner one, meaning no reminder;
  // std::nullopt leaves the outer one empty, meaning not mentioned. Zero is a real value and stays
  // distinct from both.
  const std::vector<Good> good{
      {R"({"reminder":15})", std::optional<int>(15)},
      {R"({"reminder":"15"})", std::optional<int>(15)},
      {R"({"reminder":" 90 "})", std::optional<int>(90)},
      {R"({"reminder":15.0})", std::optional<int>(15)},
      {R"({"reminder":0})", std::optional<int>(0)},
      {R"({"reminder":"none"})", std::optional<int>()},
      {R"({"reminder":""})", std::optional<int>()},
      {R"({"reminder":null})", std::optional<int>()},
      {R"({"title":"x"})", std::nullopt},
  };
  for (const auto& c : good) {
    EXPECT_EQ(read_schedule_edits(nlohmann::json::parse(c.edits)).reminder, c.reminder) << c.edits;
  }
  struct Bad {
    const char* edits;
    const char* message;
  };
  // A reminder may be written as text or as 15.0, but it must come to a whole, non-negative number
  // that fits. 1e300 has to be refused before any conversion, since turning an out-of-range double
  // into an int is undefined behaviour. For other members the message names the one at fault, and
  // for edits that are not an object it names the event.
  const std::vector<Bad> bad{
      {R"({"reminder":"soon"})", "The reminder must be a whole number of minutes."},
      {R"({"reminder":-5})", "The reminder must be a whole number of minutes."},
      {R"({"reminder":1.5})", "The reminder must be a whole number of minutes."},
      {R"({"reminder":true})", "The reminder must be a whole number of minutes."},
      {R"({"reminder":1e300})", "The reminder must be a whole number of minutes."},
      {R"({"title":5})", "The change to title could not be read."},
      {R"({"all_day":"yes"})", "The change to all_day could not be read."},
      {R"({"notes":["a"]})", "The change to notes could not be read."},
      {R"({"target":{}})", "The change to target could not be read."},
      {R"("edits")", "The change to the event could not be read."},
  };
  for (const auto& c : bad) {
    try {
      read_schedule_edits(nlohmann::json::parse(c.edits));
      // Reached only when nothing was thrown, so edits that are wrongly accepted fail the test
      // instead of passing unnoticed.
      ADD_FAILURE() << c.edits;
    } catch (const PlannerError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.edits;
    }
  }
  // Reading keeps the title's spaces and skips the unknown member. A start or end of the wrong
  // type is tolerated where a title of the wrong type throws, because plan_event can still fall
  // back to the item's stored time.
  const auto full = read_schedule_edits(nlohmann::json::parse(
      R"({"title":" T ","start":"2024-05-10T09:00","end":7,"all_day":false,"notes":null,"target":"","other":1})"));
  EXPECT_TRUE(full.given);
  EXPECT_EQ(full.title, " T ");
  EXPECT_EQ(full.start, "2024-05-10T09:00");
  EXPECT_EQ(full.end, "") << "a time that is not text is kept as unreadable";
  EXPECT_EQ(full.all_day, false);
  EXPECT_EQ(full.notes, "") << "present notes replace the default ones";
  EXPECT_EQ(full.target, std::nullopt) << "an empty target means the configured choice";
  // What counts is whether the object has members, not whether they are known: {} and null are no
  // edits, while a lone unknown member is. already_scheduled depends on this to tell a plain
  // second press from a changed one.
  EXPECT_FALSE(read_schedule_edits(nlohmann::json::parse("{}")).given);
  EXPECT_FALSE(read_schedule_edits(nlohmann::json()).given);
  EXPECT_TRUE(read_schedule_edits(nlohmann::json::parse(R"({"unknown":1})")).given);
}

TEST(ScheduleRequest, DefaultsAndTheSecondPress) {
  const auto bare = read_schedule_request(nlohmann::json::parse(R"({"guid":"g1"})"));
  EXPECT_EQ(bare.source, "imessage");
  EXPECT_EQ(bare.destination, CALENDAR_DESTINATION);
  EXPECT_FALSE(bare.again);
  // A destination that is not recognised is not refused; it goes to the calendar, as a missing one
  // does.
  EXPECT_EQ(read_schedule_request(nlohmann::json::parse(R"({"to":"tasks"})")).destination, TASKS_DESTINATION);
  EXPECT_EQ(read_schedule_request(nlohmann::json::parse(R"({"to":"anything"})")).destination,
            CALENDAR_DESTINATION);

  auto done = item("imessage", "g1", "2024-05-10T09:00:00+00:00");
  done.scheduled = Json::parse(R"({"calendar":{"how":"google","id":"e1","link":"https://x/e1","at":"t"}})");
  // The answer to a repeated press is built from the stored record: how and link are carried over,
  // while id and at stay out.
  EXPECT_EQ(already_scheduled(done, bare)->dump(),
            R"({"ok":true,"how":"google","link":"https://x/e1","already":true})");
  // Each body gets past the stored record for its own reason: an explicit again, edits to apply,
  // or a destination for which the item has no record yet.
  for (const char* body : {R"({"guid":"g1","again":true})", R"({"guid":"g1","edits":{"title":"x"}})",
                           R"({"guid":"g1","to":"tasks"})"}) {
    EXPECT_EQ(already_scheduled(done, read_schedule_request(nlohmann::json::parse(body))), std::nullopt)
        << body;
  }
  EXPECT_TRUE(
      already_scheduled(done, read_schedule_request(nlohmann::json::parse(R"({"guid":"g1","edits":{}})"))))
      << "empty edits are no edits";
}

TEST(Records, ReadFromTheScheduledObject) {
  const Json scheduled =
      Json::parse(R"({"calendar":{"how":"google","id":"e1","link":null,"account":"a@b.c","calendar":""},
      "tasks":{"id":"t1","list":"","done":true}})");
  const auto calendar = calendar_record(scheduled);
  ASSERT_TRUE(calendar);
  EXPECT_TRUE(calendar->on_google());
  EXPECT_EQ(calendar->account, "a@b.c");
  // An empty calendar name is read as "primary", whereas an empty list or a null link is read as
  // absent.
  EXPECT_EQ(calendar->calendar, "primary");
  EXPECT_EQ(calendar->link, std::nullopt);
  const auto tasks = tasks_record(scheduled);
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->how, std::nullopt) << "filed by a pass";
  EXPECT_EQ(tasks->list, std::nullopt);
  EXPECT_TRUE(tasks->done);
  EXPECT_FALSE(calendar_record(Json::parse(R"({"calendar":{"how":"eventkit","id":null}})"))->on_google());
  // Naming google is not enough: without an id the record points at no event.
  EXPECT_FALSE(calendar_record(Json::parse(R"({"calendar":{"how":"google","id":""}})"))->on_google());
  EXPECT_EQ(calendar_record(Json::parse(R"({"calendar":"x"})")), std::nullopt);
  EXPECT_EQ(calendar_record(Json::object()), std::nullopt);
}

// Each field comes from the edits if they hold something usable, otherwise from the item,
// otherwise from a default. Times come out in the context's zone, so the stored 07:00 UTC is
// planned as 09:00+02:00.
TEST(PlanEvent, TitleNotesTimesAndReminderFromItemAndEdits) {
  const DraftContext context{.zone = testing::zone("Europe/Paris")};
  auto mail = item("gmail", "gm:ann@example.com:18c", "2024-05-10T07:00:00+00:00");
  mail.sender = "ann@example.com";
  mail.end_at = "2024-05-10T08:30:00+00:00";
  const std::string link = "https://mail.google.com/mail/u/ann@example.com/#all/18c";

  EventPlan plain = plan_event(mail, {}, context);
  EXPECT_EQ(plain.title, "Reply to ann@example.com") << "the task's own title";
  EXPECT_EQ(plain.notes, "can you bring the forms on friday?\n\n\u2014 ann@example.com, via gmail\n" + link);
  EXPECT_EQ(plain.due->iso(), "2024-05-10T09:00:00+02:00");
  EXPECT_EQ(plain.end->iso(), "2024-05-10T10:30:00+02:00");
  EXPECT_EQ(plain.key, "gmail:gm:ann@example.com:18c");
  EXPECT_EQ(plain.link, link);
  EXPECT_EQ(plain.reminder, REMINDER_MINUTES);
  // The description carries the way back to the message once, and the event names it as its source.
  const Json body = google_event(plain, "Europe/Paris");
  // Equal first and last positions rule out a second copy of the link, which the notes already end
  // with.
  EXPECT_EQ(body["description"].get<std::string>().find(link),
            body["description"].get<std::string>().rfind(link));
  EXPECT_EQ(body["source"]["url"], link);

  mail.title = "Forms for Ann";
  // Each edit takes a different path: a blank title, notes already holding the link, a date
  // without a time, an unreadable end and a reminder switched off. The raw string is split so that
  // the link can be spliced into the notes.
  const auto edits = read_schedule_edits(
      nlohmann::json::parse(R"({"title":"  ","notes":"see )" + link +
                            R"(","start":"2024-05-11","end":"bad","all_day":true,"reminder":"none"})"));
  EventPlan edited = plan_event(mail, edits, context);
  EXPECT_EQ(edited.title, "Forms for Ann") << "a blank edited title falls back to the stored one";
  EXPECT_EQ(edited.notes, "see " + link) << "a link already there is not added twice";
  EXPECT_EQ(edited.due->iso(), "2024-05-11T00:00:00+02:00");
  EXPECT_EQ(edited.end->iso(), "2024-05-10T10:30:00+02:00")
      << "an unreadable end falls back to the stored one";
  EXPECT_TRUE(edited.all_day);
  EXPECT_EQ(edited.reminder, std::nullopt);

  const auto undated = item("imessage", "g2");
  // Planning invents no date for an undated item; the suggestion of tomorrow at nine comes from
  // draft.
  EXPECT_EQ(plan_event(undated, {}, context).due, std::nullopt);
  EXPECT_EQ(plan_event(undated, {}, context).link, std::nullopt);
  const auto update = update_edits(edited);
  EXPECT_EQ(update.description, edited.notes);
  EXPECT_EQ(update.start, edited.due);
}

// The account is taken from the edits' target first, then from the earlier record, then from the
// configured choice passed last. The calendar comes from the earlier record, or is "primary"
// without one.
TEST(RecordFor, GoogleRecordsNameAccountAndCalendar) {
  const ScheduleEdits none;
  ScheduleEdits to_b;
  to_b.target = "b@example.com";
  const Scheduled google{.how = "google", .ident = "e1", .link = "https://l"};
  const CalendarRecord earlier{.how = "google", .id = "e1", .account = "c@example.com", .calendar = "team"};
  EXPECT_EQ(
      record_for(google, none, std::nullopt, "a@example.com")->dump(),
      R"({"how":"google","id":"e1","link":"https://l","account":"a@example.com","calendar":"primary"})");
  EXPECT_EQ(record_for(google, none, earlier, "a@example.com")->dump(),
            R"({"how":"google","id":"e1","link":"https://l","account":"c@example.com","calendar":"team"})");
  EXPECT_EQ(record_for(google, to_b, earlier, "a@example.com")->dump(),
            R"({"how":"google","id":"e1","link":"https://l","account":"b@example.com","calendar":"team"})");
  // An eventkit record has no account or calendar, and its missing id and link are written as
  // null. An ics result leaves no record at all.
  EXPECT_EQ(record_for({.how = "eventkit"}, none, std::nullopt, "mac")->dump(),
            R"({"how":"eventkit","id":null,"link":null})");
  EXPECT_EQ(record_for({.how = "ics"}, none, std::nullopt, "mac"), std::nullopt);
  EXPECT_EQ(schedule_answer(google, true).dump(),
            R"({"ok":true,"how":"google","link":"https://l","existed":false,"updated":true})");
}

TEST(Draft, AnUndatedItemStartsTomorrowAtNineAcrossAChangeOfClocks) {
  // The day before the clocks go forward in Paris: tomorrow's 09:00 is in summer time.
  const DraftContext context{.now = at("2024-03-30T10:00:00+00:00"), .zone = testing::zone("Europe/Paris")};
  const Json options = Json::parse(R"([{"value":"mac","label":"This computer"}])");
  const Json undated = draft(item("imessage", "g1"), context, "mac", options);
  // Tomorrow's nine o'clock is found on the local calendar and takes that day's offset. Keeping
  // today's +01:00 would give 09:00+01:00, which is 10:00 on the Paris clock once summer time has
  // begun.
  EXPECT_EQ(
      undated.dump(),
      R"({"guid":"g1","source":"imessage","title":"Reply to Ann Lee",)"
      R"("start":"2024-03-31T09:00:00+02:00","end":"2024-03-31T10:00:00+02:00","all_day":true,"dated":false,)"
      R"("notes":"can you bring the forms on friday?\n\n— Ann Lee, via imessage","link":null,"who":"Ann Lee",)"
      R"("quote":"can you bring the forms on friday?","reminder":30,"target":"mac",)"
      R"("options":[{"value":"mac","label":"This computer"}],"existing":null,"status":"pending"})");

  auto dated = item("gmail", "gm:ann@example.com:1", "2024-03-31T00:30:00+00:00");
  dated.time_known = true;
  dated.scheduled = Json::parse(R"({"calendar":{"how":"eventkit","id":"EV"}})");
  dated.status = "approved";
  const Json shown = draft(dated, context, "a@example.com", Json::array());
  EXPECT_EQ(shown["start"], "2024-03-31T01:30:00+01:00");
  // The default end is one elapsed hour after the start: 00:30Z plus an hour is 01:30Z, or
  // 03:30+02:00. Adding an hour to the wall clock would give 02:30, which does not exist that day.
  EXPECT_EQ(shown["end"], "2024-03-31T03:30:00+02:00") << "an hour later is after the change of clocks";
  EXPECT_EQ(shown["all_day"], false);
  EXPECT_EQ(shown["dated"], true);
  EXPECT_EQ(shown["link"], "https://mail.google.com/mail/u/ann@example.com/#all/1");
  EXPECT_EQ(shown["existing"].dump(), R"({"how":"eventkit","id":"EV"})");
  EXPECT_EQ(shown["status"], "approved");
}

TEST(CalendarChoice, OnlyAnOfferedValue) {
  const Json options = Json::parse(R"([{"value":"mac"},{"value":"a@example.com"}])");
  EXPECT_TRUE(is_calendar_choice(options, "a@example.com"));
  EXPECT_TRUE(is_calendar_choice(options, "mac"));
  // Matching is exact and case-sensitive against the offered values, so route words such as
  // "google" or "auto" do not count unless offered.
  for (const char* refused : {"google", "auto", "", "A@example.com"})
    EXPECT_FALSE(is_calendar_choice(options, refused));
  // Options that are not a list offer nothing, so even "mac" is refused.
  EXPECT_FALSE(is_calendar_choice(Json::object(), "mac"));
}

}  // namespace
}  // namespace ferrowin::calendar
