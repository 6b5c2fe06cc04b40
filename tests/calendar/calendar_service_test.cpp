// The scheduling service over a real review queue, the connect layer and the fake Google: where an item
// goes and what it records, second presses, the in-place update, unscheduling, the view with its sync,
// edits and deletions from the view, and times across clock changes in two zones.

#include "calendar/calendar_service.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "calendar/google_body.hpp"
#include "platform/wording.hpp"
#include "stores/review_queue.hpp"
#include "tests/accounts/memory_store.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/fake_google_tasks.hpp"
#include "tests/support/google_account.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::calendar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ferrowin::testing::FakeCalendar;
using ferrowin::testing::FakeFault;
using ferrowin::testing::FakeGoogle;
using ferrowin::testing::FakeTasks;
using ferrowin::testing::Sandbox;
using nlohmann::json;
using testing::at;

const std::string ME(FakeGoogle::DEFAULT_ACCOUNT);
const std::string OTHER = "other@example.com";
const std::string EVENTS = "/calendar/v3/calendars/primary/events";

// Each test gets its own queue file, accounts and fake server. Declaration order matters, because
// members are initialised from top to bottom: fake and tasks are built on google, and service on
// connect and sandbox. The helpers open the queue file anew on each call, so a test reads what the
// service stored and not an object it shares with it.
class ServiceTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  FakeGoogle google;
  FakeCalendar fake{google};
  FakeTasks tasks{google};
  std::shared_ptr<accounts::MemoryStore> secrets = std::make_shared<accounts::MemoryStore>();
  std::shared_ptr<accounts::Connect> connect = std::make_shared<accounts::Connect>(secrets);
  std::vector<std::string> opened;
  bool opener_opens = true;  // what the desktop's opener answers
  // The opener notes the path it was handed and answers with opener_opens, which it reads at the
  // moment of the call. A test can therefore flip the flag between two presses and count the files
  // handed over.
  SchedulingService service{ServiceSetup{.connect = connect,
                                         .open =
                                             [this](const std::string& path) {
                                               opened.push_back(path);
                                               return opener_opens;
                                             },
                                         .temp = sandbox.path("tmp")}};
  // Held by the fixture because session() builds a new Session for each call, while the caching
  // test needs what one call learned to be there for the next.
  ViewCache cache;
  fs::path queue_path = sandbox.path("data/review.db");
  std::shared_ptr<const core::Config> cfg;

  void SetUp() override {
    fs::create_directories(sandbox.path("tmp"));
    // The same id and secret that settings() writes to the configuration. link() asks for its
    // grants under this client id too, so the three places must agree.
    google.add_client("client", "secret");
    settings("google");
  }

  // Rewrites the settings with another calendar target and loads them.
  void settings(const std::string& target) {
    // Goes through a real settings file and Config::load, so the target is read the way the
    // program reads it. cfg is replaced by a new object, and sessions made afterwards use it.
    const fs::path path = sandbox.write(
        "config.toml",
        "[source]\nqueue_path = \"" + queue_path.string() + "\"\naccounts_path = \"" +
            sandbox.path("data/accounts.json").string() + "\"\n[run]\ncalendar_target = \"" + target +
            "\"\n[connect]\ngoogle_client_id = \"client\"\ngoogle_client_secret = \"secret\"\n");
    core::Environment env;
    // Points the Google calls at the fake server's address.
    env.google_base = google.base();
    cfg = std::make_shared<const core::Config>(core::Config::load(path, {}, env));
  }
  // Connects an account without a sign-in page: the fake issues a refresh token and the store
  // remembers it. The same scopes go to both, so a test that passes a shorter list gets an account
  // that really lacks the rest.
  void link(const std::string& email,
            std::vector<std::string> scopes = ferrowin::testing::ALL_GOOGLE_SCOPES) {
    const std::string refresh = google.grant("client", email, scopes);
    connect->store(*cfg).remember("google", email, refresh, scopes);
  }
  Session session() { return Session{.cfg = cfg, .queue_path = queue_path, .cache = cache}; }

  // Without a due time the item is undated. The time counts as known only when there is a due time
  // and the item is not all-day. ASSERT_TRUE ends only this helper when it fails, so the calling
  // test would go on.
  void add(const std::string& guid, std::optional<std::string_view> due = std::nullopt, bool all_day = false,
           std::optional<std::string_view> end = std::nullopt) {
    core::Signal s;
    s.source = "imessage";
    s.guid = guid;
    s.sent_at = at("2025-03-01T09:00:00+00:00");
    s.body = "can you bring the forms?";
    s.sender = "+15550001";
    stores::AddOptions options{.time_known = due && !all_day, .all_day = all_day};
    if (due) options.due_at = at(*due);
    if (end) options.end_at = at(*end);
    ASSERT_TRUE(stores::Queue(queue_path).add(s, options));
  }
  // Reads the item back from the file, so call it again after each action; an earlier copy does
  // not follow later changes.
  core::ReviewItem item(const std::string& guid) {
    return stores::Queue(queue_path).get("imessage", guid).value();
  }
  // Sends only the guid along with the extra members, without a source. The "imessage:" event ids
  // checked below show that the item is found as an iMessage one.
  Json schedule(const std::string& guid, json extra = json::object()) {
    extra["guid"] = guid;
    return service.schedule(session(), extra);
  }
  // The window from 1 March to 15 April covers the March dates used in these tests. With fresh on,
  // as by default, Google is asked again; with it off, the caches may answer.
  Json view(bool fresh = true) {
    return service.view(
        session(), ViewRequest{.from = "2025-03-01T00:00:00Z", .to = "2025-04-15T00:00:00Z", .fresh = fresh});
  }
};

// Three presses on one item: the first creates the event, the second has no edits and is answered
// as already done, and the third carries edits and changes the same event. The POST count staying
// at one tells an update from a second event.
TEST_F(ServiceTest, AGoogleEventIsRecordedAnsweredAgainAsAlreadyAndUpdatedInPlace) {
  link(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  const Json draft = service.draft(session(), "imessage", "a");
  EXPECT_EQ(draft["target"], ME);
  EXPECT_EQ(draft["options"].size(), 2u);
  EXPECT_EQ(draft["existing"], nullptr);

  const Json first = schedule("a");
  // Comparing the dumped text of ordered JSON fixes the order of the members as well as their
  // values. The link is taken from the answer itself because the fake chooses it; its value is
  // checked against the stored record below.
  EXPECT_EQ(
      first.dump(),
      Json({{"ok", true}, {"how", "google"}, {"link", first["link"]}, {"existed", false}, {"updated", false}})
          .dump());
  const Json record = item("a").scheduled["calendar"];
  EXPECT_EQ(record["how"], "google");
  // The id is derived from the source and guid, so the same item leads to the same event, and the
  // tests can find it without searching.
  EXPECT_EQ(record["id"], event_id("imessage:a"));
  EXPECT_EQ(record["link"], first["link"]);
  EXPECT_EQ(record["account"], ME);
  EXPECT_EQ(record["calendar"], "primary");
  EXPECT_TRUE(record.contains("at"));

  const Json again = schedule("a");
  EXPECT_EQ(again["already"], true);
  EXPECT_EQ(google.count(EVENTS, "POST"), 1u);

  // The spaces around the title are trimmed before sending, and the start given with Z arrives at
  // Google written with +00:00.
  const Json edited =
      schedule("a", {{"edits", {{"title", " Forms for Ann "}, {"start", "2025-03-15T10:00:00Z"}}}});
  EXPECT_EQ(edited["updated"], true);
  EXPECT_EQ(google.count(EVENTS, "POST"), 1u);
  const json event = fake.event(event_id("imessage:a")).value();
  EXPECT_EQ(event["summary"], "Forms for Ann");
  EXPECT_EQ(event["start"]["dateTime"], "2025-03-15T10:00:00+00:00");
  EXPECT_EQ(service.draft(session(), "imessage", "a")["existing"]["id"], event_id("imessage:a"));
}

TEST_F(ServiceTest, OneEventCanGoToThisComputerOrWithoutAReminder) {
  link(ME);
  // Makes the account the configured target, so the "mac" in the edits below has a setting to
  // override for that one event.
  settings(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  add("b", "2025-03-14T15:00:00+00:00");
  for (int press = 1; press <= 2; ++press) {
    const Json answer = schedule("a", {{"edits", {{"target", "mac"}}}});
    EXPECT_EQ(answer["how"], "ics");
    EXPECT_EQ(opened.size(),
              static_cast<std::size_t>(press));  // nothing is recorded: every press opens a file
  }
  EXPECT_FALSE(item("a").scheduled.contains("calendar"));
  EXPECT_EQ(google.count(EVENTS, "POST"), 0u);
  EXPECT_EQ(cfg->calendar_target, ME);

  // No reminder has to be sent as useDefault false with an empty list. With useDefault true, the
  // calendar's own reminders would apply.
  schedule("b", {{"edits", {{"reminder", "none"}}}});
  EXPECT_EQ(fake.event(event_id("imessage:b")).value()["reminders"],
            json({{"useDefault", false}, {"overrides", json::array()}}));
}

// Handing the file over can fail after it has been written. The answer then carries the path
// instead of ok, the file is kept, and nothing is recorded on the item.
TEST_F(ServiceTest, AFileTheCalendarAppDidNotOpenIsAnErrorThatSaysWhereTheFileIs) {
  settings("mac");
  add("a", "2025-03-14T15:00:00+00:00");
  opener_opens = false;
  const Json refused = schedule("a");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(refused["error"], "Your calendar app did not open the event. The event is saved as " + opened[0] +
                                  " \u2014 open that file to add it.");
  EXPECT_FALSE(refused.contains("ok"));
  EXPECT_TRUE(fs::exists(opened[0])) << "the file stays for the user to open";
  EXPECT_TRUE(item("a").scheduled.empty());

  // The refusal left no record, so the same item can be pressed again and is handled as a first
  // press.
  opener_opens = true;
  EXPECT_EQ(schedule("a")["how"], "ics");
}

TEST_F(ServiceTest, UndatedItemsGoToTasksButNotToACalendar) {
  link(ME);
  add("u");
  const Json draft = service.draft(session(), "imessage", "u");
  EXPECT_EQ(draft["dated"], false);
  EXPECT_EQ(draft["all_day"], true);
  // In text such as 2025-03-01T09:00:00 the time starts at position 11 and is 8 characters long.
  // Only the suggested hour is compared, since an undated item gives no day to expect.
  EXPECT_EQ(draft["start"].get<std::string>().substr(11, 8), "09:00:00");

  // A calendar needs a date and refuses; a task does not, so the same item is then filed with no
  // due member. The refusal must leave no record behind.
  EXPECT_EQ(schedule("u")["error"], NO_DATE);
  EXPECT_TRUE(item("u").scheduled.empty());
  const Json filed = schedule("u", {{"to", "tasks"}});
  EXPECT_EQ(filed["how"], "google-tasks");
  const Json record = item("u").scheduled["tasks"];
  const json task = tasks.task(record["id"]).value();
  EXPECT_FALSE(task.contains("due"));
  EXPECT_EQ(record["link"], task["webViewLink"]);
  EXPECT_EQ(schedule("u", {{"to", "tasks"}})["already"], true);
  // The second filing was answered from the record under "tasks", so the list still holds a single
  // task.
  EXPECT_EQ(tasks.tasks(tasks.default_list()).size(), 1u);
}

TEST_F(ServiceTest, WithoutAnAccountForTasksNothingIsFiled) {
  // The grant covers calendar events only. The account is connected, yet it cannot serve for
  // tasks, so filing is refused and the state names no tasks account.
  link(ME, {"https://www.googleapis.com/auth/calendar.events"});
  add("u");
  EXPECT_EQ(schedule("u", {{"to", "tasks"}})["error"], NO_TASKS_ACCOUNT);
  EXPECT_EQ(service.state(session())["tasks"], nullptr);
}

// Covers both outcomes of a removal. If Google refuses, its message is passed on and the record
// stays, so the item still points to its event and the removal can be tried again. If Google
// agrees, the record goes too.
TEST_F(ServiceTest, UnschedulingDeletesTheEventUnlessGoogleRefuses) {
  link(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  add("b", "2025-03-14T16:00:00+00:00");
  schedule("a");
  schedule("b");
  fake.fail(FakeFault::server_error);
  EXPECT_EQ(service.unschedule(session(), "imessage", "b")["error"], "Backend Error");
  EXPECT_TRUE(item("b").scheduled.contains("calendar"));
  fake.fail(FakeFault::none);

  const Json answer = service.unschedule(session(), "imessage", "a");
  EXPECT_EQ(answer.dump(), R"({"ok":true,"removed":true,"note":null})");
  EXPECT_FALSE(item("a").scheduled.contains("calendar"));
  // A deleted event can still be read from the fake with the status cancelled, so the test looks
  // at the status and not for a missing event. The next unscheduling finds no record and says
  // removed false without an error.
  EXPECT_EQ(fake.event(event_id("imessage:a")).value()["status"], "cancelled");
  EXPECT_EQ(service.unschedule(session(), "imessage", "a").dump(), R"({"ok":true,"removed":false})");
}

// Changes made in Google flow back to the items, including an item whose event is in an account
// other than the chosen one. The view lists only the chosen calendar's events, but its sync covers
// both items.
TEST_F(ServiceTest, ItemsFollowTheirEventsAndLoseTheRecordWhenTheEventIsGone) {
  link(ME);
  link(OTHER);
  add("a", "2025-03-14T15:00:00+00:00");
  add("b", "2025-03-20T15:00:00+00:00");
  schedule("a");
  schedule("b", {{"edits", {{"target", OTHER}}}});
  EXPECT_EQ(fake.calendar_of(event_id("imessage:b")), OTHER);

  ASSERT_TRUE(fake.change(event_id("imessage:a"), {{"summary", "Forms (moved)"},
                                                   {"start", {{"dateTime", "2025-03-18T09:00:00Z"}}},
                                                   {"end", {{"dateTime", "2025-03-18T10:00:00Z"}}}}));
  // An all-day event has dates in place of times, and its end date is exclusive: 21 to 22 March is
  // the single day of the 21st.
  ASSERT_TRUE(fake.change(event_id("imessage:b"),
                          {{"start", {{"date", "2025-03-21"}}}, {"end", {{"date", "2025-03-22"}}}}));
  Json answer = view();
  EXPECT_EQ(answer["error"], nullptr);
  EXPECT_EQ(answer["calendar"], ME);
  ASSERT_EQ(answer["events"].size(), 1u);  // the other account's event is not on the chosen calendar
  EXPECT_EQ(answer["events"][0]["editable"], true);
  EXPECT_EQ(item("a").title, "Forms (moved)");
  EXPECT_EQ(item("a").due_at, "2025-03-18T09:00:00+00:00");
  // Read with its own account's token: it moved to noon of its new day, time unknown.
  EXPECT_EQ(item("b").due_at, "2025-03-21T12:00:00+00:00");
  EXPECT_FALSE(item("b").time_known);
  EXPECT_EQ(item("b").scheduled["calendar"]["account"], OTHER);

  // Only the item whose event is gone loses its record; the other item's event is still in its own
  // account.
  fake.remove(event_id("imessage:a"));
  answer = view();
  EXPECT_FALSE(item("a").scheduled.contains("calendar"));
  EXPECT_TRUE(item("b").scheduled.contains("calendar"));
  for (const auto& entry : answer["items"]) {
    if (entry["guid"] == "a") {
      EXPECT_EQ(entry["on_calendar"], false);
    }
  }
}

TEST_F(ServiceTest, TheViewAsksGoogleOnlyWhenItsCachesAreOld) {
  link(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  view(false);
  // The first view had empty caches and had to ask. Comparing the total request count, and not
  // just event reads, also catches a needless token exchange.
  const std::size_t asked = google.requests().size();
  const Json cached = view(false);
  EXPECT_EQ(google.requests().size(), asked);  // no token exchange, no read
  EXPECT_EQ(cached["items"].size(), 1u);
  schedule("a");  // a change empties the caches
  // Scheduling makes requests of its own, so the count is taken again here; otherwise the increase
  // below would prove nothing about the view.
  const std::size_t after_schedule = google.requests().size();
  view(false);
  EXPECT_GT(google.requests().size(), after_schedule);
}

// A view must stay useful when Google ends the grant: the stored items are shown beside the error,
// with no events or calendars. A direct sync has no answer to put the error in and throws instead.
TEST_F(ServiceTest, AnEndedGrantStillShowsTheItems) {
  link(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  google.end_grants_of(ME);
  const Json answer = view();
  EXPECT_EQ(answer["error"], "Google has ended this account's grant. Connect it again to keep reading it.");
  EXPECT_EQ(answer["items"].size(), 1u);
  EXPECT_TRUE(answer["events"].empty());
  EXPECT_TRUE(answer["calendars"].empty());
  EXPECT_THROW(service.sync(session()), std::exception);

  // Connected again: the calendars come back at once, not after the list's five minutes.
  fake.add_calendar("team", "Team");
  connect->store(*cfg).remember("google", ME,
                                google.grant("client", ME, ferrowin::testing::ALL_GOOGLE_SCOPES),
                                ferrowin::testing::ALL_GOOGLE_SCOPES);
  // Fresh is off, so an empty calendar list kept from the failed read would show up here. The two
  // entries are the account's own calendar and the team one.
  EXPECT_EQ(view(false)["calendars"].size(), 2u);
}

TEST_F(ServiceTest, EditingAndDeletingFromTheView) {
  // No account is linked yet, so there is no Google calendar to edit; this comes before the
  // missing-event check tested below.
  EXPECT_EQ(service.edit_event(session(), {{"id", "x"}})["error"], CHOOSE_GOOGLE_CALENDAR);
  link(ME);
  fake.add_calendar("team", "Team");
  add("a", "2025-03-14T15:00:00+00:00");
  schedule("a");
  const std::string id = event_id("imessage:a");
  EXPECT_EQ(service.edit_event(session(), json::object())["error"], NO_EVENT_GIVEN);

  // One call both edits the event and moves it to another calendar. The item's title, due time and
  // recorded calendar follow at once, before any sync; the recorded calendar is what lets later
  // calls find the event.
  const Json edited = service.edit_event(
      session(),
      {{"id", id}, {"edits", {{"title", "Forms"}, {"start", "2025-03-16T08:00:00Z"}}}, {"move_to", "team"}});
  EXPECT_EQ(edited.dump(), R"({"ok":true,"calendar":"team"})");
  EXPECT_EQ(fake.calendar_of(id), "team");
  EXPECT_EQ(item("a").title, "Forms");
  EXPECT_EQ(item("a").due_at, "2025-03-16T08:00:00+00:00");
  EXPECT_EQ(item("a").scheduled["calendar"]["calendar"], "team");

  // The sync reads the event where it now is, and takes over the end Google gave it.
  EXPECT_EQ(service.sync(session()), 1);
  EXPECT_TRUE(item("a").scheduled.contains("calendar"));
  // The edit gave a start of 08:00 and no end, so the event runs for an hour, to 09:00. The item
  // learns that end only through the sync.
  EXPECT_EQ(item("a").end_at, "2025-03-16T09:00:00+00:00");

  // The calendar named is the one the event was moved to. Deleting from the view also clears the
  // record on the item that made the event.
  EXPECT_EQ(service.delete_event(session(), {{"id", id}, {"calendar", "team"}}).dump(), R"({"ok":true})");
  EXPECT_FALSE(item("a").scheduled.contains("calendar"));
  EXPECT_EQ(fake.event(id).value()["status"], "cancelled");
}

TEST_F(ServiceTest, AnswersGoogleCannotGiveLeaveTheItemAsItWas) {
  link(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  // One item serves for all three faults because a failed press leaves no record: the next one is
  // again a first press and not answered as already done.
  for (const auto fault : {FakeFault::server_error, FakeFault::malformed, FakeFault::huge}) {
    fake.fail(fault);
    const Json answer = schedule("a");
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_TRUE(item("a").scheduled.empty());
  }
}

// In 2025 New York moves its clocks forward on 9 March and Berlin on 30 March. The dates fall
// before, on and after those days, so a fixed offset would fail somewhere. For example, 09:30 on
// 30 March is 13:30 UTC in New York (four hours behind) and 07:30 UTC in Berlin (two ahead).
TEST_F(ServiceTest, TimesAcrossClockChangesInTwoZones) {
  link(ME);
  struct Case {
    const char* zone;
    const char* edited_start_utc;  // 09:30 local on 30 March
    const char* draft_start;       // the item due 15:00 UTC on 8 March, shown locally
    const char* all_day_due;       // an all-day move to 9 March: noon there
    const char* timed_due;         // a move to 06:00 UTC on 31 March, shown locally
  };
  const Case cases[] = {
      {"America/New_York", "2025-03-30T13:30:00+00:00", "2025-03-08T10:00:00-05:00",
       "2025-03-09T12:00:00-04:00", "2025-03-31T02:00:00-04:00"},
      {"Europe/Berlin", "2025-03-30T07:30:00+00:00", "2025-03-08T16:00:00+01:00", "2025-03-09T12:00:00+01:00",
       "2025-03-31T08:00:00+02:00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // Set before the item is added and in force for the whole pass, so drafting, scheduling and
    // syncing all see the same local zone.
    ferrowin::testing::ScopedEnv tz("TZ", c.zone);
    // A new guid for each zone; with the same one, the second pass would meet the first pass's
    // item and event.
    const std::string guid = "z" + std::to_string(n++);
    add(guid, "2025-03-08T15:00:00+00:00");
    EXPECT_EQ(service.draft(session(), "imessage", guid)["start"], c.draft_start);
    // The start has no offset, so it is read as local time in the pinned zone.
    schedule(guid, {{"edits", {{"start", "2025-03-30T09:30"}}}});
    const std::string id = event_id("imessage:" + guid);
    const json event = fake.event(id).value();
    EXPECT_EQ(event["start"]["dateTime"], c.edited_start_utc);
    EXPECT_EQ(event["start"]["timeZone"], c.zone);

    // An event's start and end hold either a date or a date-time. The null clears the form being
    // left, so the event does not carry both. Noon on 9 March is already at -04:00 in New York,
    // where the clocks changed that morning, and still at +01:00 in Berlin.
    fake.change(id, {{"start", {{"date", "2025-03-09"}, {"dateTime", nullptr}}},
                     {"end", {{"date", "2025-03-10"}, {"dateTime", nullptr}}}});
    service.sync(session());
    EXPECT_EQ(item(guid).due_at, c.all_day_due);
    EXPECT_TRUE(item(guid).all_day);
    // Back to a timed event: the sync has to clear the all-day flag as well as set the new time.
    fake.change(id, {{"start", {{"dateTime", "2025-03-31T06:00:00Z"}, {"date", nullptr}}},
                     {"end", {{"dateTime", "2025-03-31T07:00:00Z"}, {"date", nullptr}}}});
    service.sync(session());
    EXPECT_EQ(item(guid).due_at, c.timed_due);
    EXPECT_FALSE(item(guid).all_day);
  }
}

// The editor sends back the draft's times with whatever it changed.
json as_the_editor_saves(const Json& draft, json changed) {
  json edits{{"title", draft["title"]},     {"start", draft["start"]},       {"end", draft["end"]},
             {"all_day", draft["all_day"]}, {"reminder", draft["reminder"]}, {"target", draft["target"]}};
  // Members in changed replace those of the draft, and the rest go out as drafted. A save that
  // changes only the title therefore still sends start, end and reminder, and these must not
  // disturb the event.
  edits.update(changed);
  return edits;
}

// The item stores the last day itself, Google the day after it. Each crossing has to convert: an
// end taken over unconverted would turn the 15th into the 16th, and the next save would push it to
// the 17th.
TEST_F(ServiceTest, AnEventOverSeveralDaysKeepsItsDaysThroughTheSyncTheDraftAndAnEditOfItsTitle) {
  ferrowin::testing::ScopedEnv tz("TZ", "Europe/Berlin");
  link(ME);
  struct Case {
    const char* guid;
    const char* due;
    const char* end;
    bool all_day;
    const char* google_start;  // the date, or the date-time in UTC
    const char* google_end;
  };
  const Case cases[] = {
      // 12 to 15 March, all day: Google's end date is the day after the last.
      {"trip", "2025-03-12T12:00:00+01:00", "2025-03-15T12:00:00+01:00", true, "2025-03-12", "2025-03-16"},
      // Monday 09:00 to Wednesday 17:00.
      {"fair", "2025-03-17T09:00:00+01:00", "2025-03-19T17:00:00+01:00", false, "2025-03-17T08:00:00+00:00",
       "2025-03-19T16:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    add(c.guid, c.due, c.all_day, c.end);
    schedule(c.guid);
    const std::string id = event_id(std::string("imessage:") + c.guid);
    const char* kind = c.all_day ? "date" : "dateTime";
    // Run after the first scheduling and again after the round trip of sync, draft and save,
    // against the same expected values.
    auto expect_google = [&](const char* start, const char* end) {
      const json event = fake.event(id).value();
      EXPECT_EQ(event["start"][kind], start);
      EXPECT_EQ(event["end"][kind], end);
    };
    expect_google(c.google_start, c.google_end);

    view();  // the sync
    EXPECT_EQ(item(c.guid).end_at, c.end) << "the sync keeps the end";
    const Json draft = service.draft(session(), "imessage", c.guid);
    EXPECT_EQ(draft["start"], c.due);
    EXPECT_EQ(draft["end"], c.end) << "the editor opens on the last day";

    schedule(c.guid, {{"edits", as_the_editor_saves(draft, {{"title", "Renamed"}})}});
    EXPECT_EQ(fake.event(id).value()["summary"], "Renamed");
    expect_google(c.google_start, c.google_end);
  }

  // Moved in Google a moment ago, before any sync: a new title alone leaves the new days alone.
  const std::string trip = event_id("imessage:trip");
  // The item still says 12 to 15 March while Google now has 13 to 17, written with the exclusive
  // end 18. If the title edit also sent the item's stored days, it would undo the move.
  ASSERT_TRUE(fake.change(trip, {{"start", {{"date", "2025-03-13"}}}, {"end", {{"date", "2025-03-18"}}}}));
  schedule("trip", {{"edits", {{"title", "Trip to Lyon"}}}});
  const json event = fake.event(trip).value();
  EXPECT_EQ(event["summary"], "Trip to Lyon");
  EXPECT_EQ(event["start"]["date"], "2025-03-13");
  EXPECT_EQ(event["end"]["date"], "2025-03-18");
  view();
  EXPECT_EQ(item("trip").due_at, "2025-03-13T12:00:00+01:00");
  // Google's exclusive end of the 18th becomes noon on the 17th, the last day.
  EXPECT_EQ(item("trip").end_at, "2025-03-17T12:00:00+01:00");
  EXPECT_TRUE(item("trip").all_day);
}

TEST_F(ServiceTest, OnlyTheAccountHoldingAnEventMayChangeOrRemoveIt) {
  link(ME);
  link(OTHER);
  add("b", "2025-03-20T15:00:00+00:00");
  schedule("b", {{"edits", {{"target", OTHER}}}});
  const std::string id = event_id("imessage:b");
  ASSERT_EQ(fake.calendar_of(id), OTHER);
  const json before = fake.event(id).value();
  EXPECT_EQ(service.draft(session(), "imessage", "b")["target"], OTHER) << "the editor opens on its account";
  // Both accounts are connected here, so the refusal comes from the event being held elsewhere.
  // Changing the target does not move the event or make a second one.
  EXPECT_EQ(schedule("b", {{"edits", {{"title", "x"}, {"target", ME}}}})["error"],
            held_by_other_account(OTHER));

  // With the holding account forgotten, its event can be neither changed nor removed. The record
  // must survive, as it is the only link from the item to an event that still exists.
  ASSERT_TRUE(connect->forget(*cfg, "google", OTHER));
  const Json removal = service.unschedule(session(), "imessage", "b");
  EXPECT_EQ(removal["error"], account_not_connected(OTHER)) << removal.dump();
  EXPECT_EQ(schedule("b", {{"edits", {{"title", "x"}}}})["error"], account_not_connected(OTHER));
  view();  // the sync cannot read it either, which is no sign that it is gone
  EXPECT_EQ(item("b").scheduled["calendar"]["account"], OTHER);
  EXPECT_EQ(fake.event(id).value()["status"], "confirmed");
  EXPECT_EQ(fake.event(id).value()["summary"], before["summary"]);
  EXPECT_EQ(google.count(EVENTS, "DELETE"), 0u);
}

TEST_F(ServiceTest, AnEventMovedToAnotherCalendarInGoogleIsRemovedFromThere) {
  link(ME);
  fake.add_calendar("team", "Team");
  add("a", "2025-03-14T15:00:00+00:00");
  schedule("a");
  const std::string id = event_id("imessage:a");
  // The move happens in Google and keeps the event's id, so the item can be matched to it in its
  // new calendar.
  ASSERT_TRUE(fake.move(id, "team"));
  view();
  EXPECT_EQ(item("a").scheduled["calendar"]["calendar"], "team");
  EXPECT_EQ(item("a").scheduled["calendar"]["id"], id);

  // Both the update and the removal must go to the calendar in the refreshed record; the event
  // ends cancelled in team, not in primary.
  EXPECT_EQ(schedule("a", {{"edits", {{"title", "Forms"}}}})["updated"], true);
  EXPECT_EQ(fake.event(id).value()["summary"], "Forms");
  EXPECT_EQ(service.unschedule(session(), "imessage", "a")["removed"], true);
  EXPECT_EQ(fake.event(id).value()["status"], "cancelled");
  EXPECT_EQ(fake.calendar_of(id), "team");

  // The sync after a background pass reads no events first: it asks for the event, and finds it moved.
  add("b", "2025-03-15T15:00:00+00:00");
  schedule("b");
  const std::string moved = event_id("imessage:b");
  ASSERT_TRUE(fake.move(moved, "team"));
  ASSERT_TRUE(fake.change(moved, {{"summary", "Forms for the team"}}));
  EXPECT_EQ(service.sync(session()), 1);
  EXPECT_EQ(item("b").scheduled["calendar"]["calendar"], "team");
  EXPECT_EQ(item("b").title, "Forms for the team");
  fake.remove(moved);
  service.sync(session());
  EXPECT_FALSE(item("b").scheduled.contains("calendar")) << "gone from every calendar is gone";
}

// A file for this computer is an extra copy: it is opened, but the record goes on pointing to the
// Google event. The note tells the user that the edited title did not reach Google.
TEST_F(ServiceTest, ThisComputerForAnItemOnGoogleSaysTheGoogleEventStaysAsItWas) {
  link(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  schedule("a");
  // The whole event is kept for comparison, so a change to any member would be noticed, not just
  // to the title.
  const json before = fake.event(event_id("imessage:a")).value();
  const Json answer = schedule("a", {{"edits", {{"title", "Forms"}, {"target", "mac"}}}});
  EXPECT_EQ(answer["how"], "ics");
  EXPECT_EQ(answer["updated"], false);
  EXPECT_EQ(answer["note"], GOOGLE_EVENT_UNCHANGED);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(item("a").scheduled["calendar"]["how"], "google");
  EXPECT_EQ(fake.event(event_id("imessage:a")).value(), before);
}

TEST_F(ServiceTest, AChangedReminderReachesTheEventAndTheEditorOpensOnIt) {
  link(ME);
  add("a", "2025-03-14T15:00:00+00:00");
  schedule("a");
  const std::string id = event_id("imessage:a");
  auto overrides = [&] { return fake.event(id).value()["reminders"]; };
  EXPECT_EQ(service.draft(session(), "imessage", "a")["reminder"], 30);

  struct Step {
    json reminder;  // as the editor sends it
    json google;    // the event's reminders after the save
    json draft;     // the reminder the editor opens on next
  };
  const json timed_default = {{"useDefault", false}, {"overrides", {{{"method", "popup"}, {"minutes", 30}}}}};
  // The reminder may arrive as a number, as null for none, or as digits in a string. Thirty
  // minutes is the usual reminder for a timed event, yet it is still sent as an override and not
  // left to the calendar's default.
  const Step steps[] = {
      {10, {{"useDefault", false}, {"overrides", {{{"method", "popup"}, {"minutes", 10}}}}}, 10},
      {nullptr, {{"useDefault", false}, {"overrides", json::array()}}, nullptr},
      {"30", timed_default, 30},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reminder.dump());
    // The draft is read again for each step, so each save starts from the reminder the previous
    // one left.
    const Json draft = service.draft(session(), "imessage", "a");
    const Json answer = schedule("a", {{"edits", as_the_editor_saves(draft, {{"reminder", step.reminder}})}});
    EXPECT_EQ(answer["updated"], true) << answer.dump();
    EXPECT_EQ(overrides(), step.google);
    EXPECT_EQ(service.draft(session(), "imessage", "a")["reminder"], step.draft);
  }
  // A new title alone keeps the reminder chosen.
  schedule("a", {{"edits", {{"reminder", 60}}}});
  schedule("a", {{"edits", {{"title", "Forms"}}}});
  EXPECT_EQ(overrides()["overrides"][0]["minutes"], 60);
  EXPECT_EQ(service.draft(session(), "imessage", "a")["reminder"], 60);
}

}  // namespace
}  // namespace ferrowin::calendar
