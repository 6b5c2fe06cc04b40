// The writer's plain functions and its choice of route.
#include "calendar/writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <vector>

#include "calendar/colors.hpp"
#include "calendar/google_body.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::calendar {
namespace {

namespace fs = std::filesystem;
using testing::at;

TEST(EventId, IsTheHexSha1OfTheKeyAndStable) {
  // Worked out independently: sha1("ferrowin:imessage:abc").
  EXPECT_EQ(event_id("imessage:abc"), "7e5f1901b004249e2eda8956c5c4bb66f6987bf1");
  // A set drops repeats, so a final size of 6 shows that the six keys, the empty and the accented
  // one among them, give different ids.
  std::set<std::string> ids;
  for (const char* key :
       {"imessage:abc", "imessage:abd", "whatsapp:abc", "gmail:gm:ann@example.com:18c", "", "imessage:été"}) {
    const std::string id = event_id(key);
    EXPECT_EQ(id, event_id(key));
    // The length check would catch a byte below 16 written as one digit instead of two.
    ASSERT_EQ(id.size(), 40U) << key;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 6U);
}

// The account runs from the gm: prefix to the next colon, and everything after it is the message
// id, further colons included. A guid without that second colon, with another prefix or from
// another source gives no link.
TEST(SourceLink, OnlyGmailMessagesHaveOne) {
  struct Case {
    const char* source;
    const char* guid;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases{
      {"gmail", "gm:ann@example.com:18c2f", "https://mail.google.com/mail/u/ann@example.com/#all/18c2f"},
      {"gmail", "gm:ann@example.com:id:with:colons",
       "https://mail.google.com/mail/u/ann@example.com/#all/id:with:colons"},
      {"gmail", "gm:no-message-id", std::nullopt},
      {"gmail", "other:ann@example.com:1", std::nullopt},
      {"imessage", "gm:ann@example.com:1", std::nullopt},
      {"canvas", "assignment-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(source_link(c.source, c.guid), c.link) << c.source << " " << c.guid;
}

// A missing, equal or earlier end is replaced by the start plus one hour: 09:00 gives 10:00. An
// end that is later is kept even when it makes the event shorter than an hour, as 09:30 does.
TEST(EventWindow, AnEndNotAfterTheStartGivesAnHour) {
  const auto due = at("2024-05-10T09:00:00+02:00");
  EXPECT_EQ(event_window(due, std::nullopt).end, at("2024-05-10T10:00:00+02:00"));
  EXPECT_EQ(event_window(due, due).end, at("2024-05-10T10:00:00+02:00"));
  EXPECT_EQ(event_window(due, at("2024-05-10T08:00:00+02:00")).end, at("2024-05-10T10:00:00+02:00"));
  EXPECT_EQ(event_window(due, at("2024-05-10T09:30:00+02:00")).end, at("2024-05-10T09:30:00+02:00"));
}

// The existed flag is set to true here to show that it does not reach the stored record.
TEST(Scheduled, RecordsHowIdAndLinkButNotExisted) {
  const Scheduled google{
      .how = "google", .ident = "abc", .link = "https://calendar.google.com/e", .existed = true};
  EXPECT_TRUE(google == "google");
  EXPECT_FALSE(google == "ics");
  EXPECT_EQ(google.record().dump(), R"({"how":"google","id":"abc","link":"https://calendar.google.com/e"})");
  // Unset fields are written as null rather than left out, so a record has the same three keys
  // whichever route made it.
  EXPECT_EQ(Scheduled{.how = "ics"}.record().dump(), R"({"how":"ics","id":null,"link":null})");
}

TEST(Colors, CalendarAndEventColours) {
  struct Case {
    std::optional<std::string> api;
    const char* shown;
  };
  // An absent or empty colour gives the default. Known colours are matched whatever their letter
  // case and replaced by the shade shown, and an unknown one passes through in lower case, as
  // #ABCDEF becomes #abcdef.
  const std::vector<Case> cases{
      {std::nullopt, "#7986cb"}, {"", "#7986cb"},        {"#9A9CFF", "#7986cb"},
      {"#16a765", "#0b8043"},    {"#ABCDEF", "#abcdef"}, {"#a47ae2", "#9e69af"},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar_color(c.api), c.shown) << c.api.value_or("(absent)");
  EXPECT_EQ(event_color("11"), "#d50000");
  EXPECT_EQ(event_color("1"), "#7986cb");
  // 12 lies past the last known event colour, 11. Unlike a calendar colour, an unknown event
  // colour has no default and gives nullopt.
  EXPECT_EQ(event_color("12"), std::nullopt);
  EXPECT_EQ(event_color(""), std::nullopt);
}

TEST(MachineZone, ReadFromTheLocaltimeLinkUnlessTzNamesOne) {
  ferrowin::testing::Sandbox box;
  fs::create_symlink("/usr/share/zoneinfo/Europe/Paris", box.path("absolute"));
  // This relative target does not lead to a real zone file from inside the sandbox, so the name
  // has to be taken from the link's text, not by following it.
  fs::create_symlink("../usr/share/zoneinfo/America/Argentina/Buenos_Aires", box.path("relative"));
  fs::create_symlink("/somewhere/else", box.path("elsewhere"));
  // Nothing follows the zoneinfo directory here, and an empty name must not be taken for a zone.
  fs::create_symlink("/usr/share/zoneinfo/", box.path("bare"));
  // A regular file has no link target to read a name from, even though a zone file may start with
  // these letters.
  box.write("plain", "TZif");
  EXPECT_EQ(zone_name_from_link(box.path("absolute")), "Europe/Paris");
  EXPECT_EQ(zone_name_from_link(box.path("relative")), "America/Argentina/Buenos_Aires");
  EXPECT_EQ(zone_name_from_link(box.path("elsewhere")), std::nullopt);
  EXPECT_EQ(zone_name_from_link(box.path("bare")), std::nullopt);
  EXPECT_EQ(zone_name_from_link(box.path("plain")), std::nullopt);
  EXPECT_EQ(zone_name_from_link(box.path("missing")), std::nullopt);
  {
    // The leading colon is a permitted form of TZ and is not part of the name. A usable TZ wins
    // over the link.
    ferrowin::testing::ScopedEnv tz("TZ", ":Asia/Tokyo");
    EXPECT_EQ(machine_zone_name(box.path("absolute")), "Asia/Tokyo");
  }
  {
    // A TZ that names no known zone is passed over, and the link decides.
    ferrowin::testing::ScopedEnv tz("TZ", "Not/AZone");
    EXPECT_EQ(machine_zone_name(box.path("absolute")), "Europe/Paris");
  }
}

// Stands in for the remote layer's Google route.
struct FakeGoogle : GoogleCalendarWriter {
  std::vector<nlohmann::ordered_json> bodies;
  bool refuse = false;
  Scheduled insert(const nlohmann::ordered_json& body) override {
    // The body is kept before the refusal, so a failed insert still leaves a trace in bodies.
    bodies.push_back(body);
    if (refuse) throw PlannerError("Google said no.");
    return Scheduled{.how = "google", .ident = body.value("id", ""), .link = "https://calendar.google.com/x"};
  }
};

// Each mode is one way the local calendar can behave: not there at all, filing the event,
// declining it, or failing with an exception. The writer must treat a refusal differently from the
// other two failures.
struct FakeLocal : platform::LocalCalendar {
  enum class Mode { unavailable, files, refuses, breaks } mode = Mode::files;
  std::vector<platform::LocalEvent> added;
  std::optional<std::string> unavailable() const override {
    if (mode == Mode::unavailable) return std::string(platform::LOCAL_CALENDAR_NOT_AVAILABLE);
    return std::nullopt;
  }
  std::optional<std::string> add(const platform::LocalEvent& event) override {
    // This throws before the event is recorded, while a refusal below records it and then returns
    // no id.
    if (mode == Mode::breaks) throw std::runtime_error("store went away");
    added.push_back(event);
    if (mode == Mode::refuses) return std::nullopt;
    return std::string("EV-1");
  }
  bool remove(std::string_view) override { return false; }
};

struct RouteFixture : ::testing::Test {
  ferrowin::testing::Sandbox box;
  std::vector<std::string> opened;
  // The opener captures this, so the routes must not outlive the fixture. A null pointer for
  // either route means that it is not offered.
  EventRoutes routes(GoogleCalendarWriter* google, platform::LocalCalendar* local) {
    return EventRoutes{.google = google,
                       .local = local,
                       .open =
                           [this](const std::string& path) {
                             opened.push_back(path);
                             return false;  // an opener's failure does not change the result
                           },
                       .temp = box.root()};
  }
  // Counts the entries directly under the temp directory, which starts empty, so any entry is a
  // calendar file the writer left there.
  std::size_t files() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(box.root()), fs::directory_iterator()));
  }
  EventPlan plan = {.title = "Forms", .due = at("2024-05-10T09:00:00+02:00"), .key = "imessage:1"};
};

TEST_F(RouteFixture, GoogleWhenGivenIsTheOnlyRoute) {
  FakeGoogle google;
  FakeLocal local;
  const Scheduled done = add_event(plan, routes(&google, &local));
  EXPECT_TRUE(done == "google");
  ASSERT_EQ(google.bodies.size(), 1U);
  // The id sent to Google is derived from the plan's key, so adding the same item again sends the
  // same id.
  EXPECT_EQ(google.bodies[0]["id"], event_id("imessage:1"));
  EXPECT_TRUE(local.added.empty());

  google.refuse = true;
  // A refusal by Google is passed to the caller. Falling back to the local calendar or to a file
  // would put the event somewhere the user did not choose.
  EXPECT_THROW(add_event(plan, routes(&google, &local)), PlannerError);
  EXPECT_TRUE(local.added.empty());
  EXPECT_EQ(files(), 0U);
  EXPECT_TRUE(opened.empty());
}

TEST_F(RouteFixture, TheLocalCalendarFilesOrRefusesOrFallsThrough) {
  FakeLocal local;
  // The plan spans 10 to 13 May as an all-day item, yet the local calendar must receive an end
  // equal to its start.
  Scheduled done = add_event({.title = "Party",
                              .due = at("2024-05-10T00:00:00+02:00"),
                              .all_day = true,
                              .end = at("2024-05-13T00:00:00+02:00"),
                              .link = "https://mail.google.com/x"},
                             routes(nullptr, &local));
  EXPECT_EQ(done, (Scheduled{.how = "eventkit", .ident = "EV-1"}));
  ASSERT_EQ(local.added.size(), 1U);
  EXPECT_EQ(local.added[0].end, local.added[0].start) << "an all-day item is one day there";
  EXPECT_EQ(local.added[0].link, "https://mail.google.com/x");

  local.mode = FakeLocal::Mode::refuses;
  try {
    add_event(plan, routes(nullptr, &local));
    // This line is reached only if no exception came. ADD_FAILURE does not throw, so it cannot be
    // mistaken for the expected error.
    ADD_FAILURE() << "a refusal was taken for success";
  } catch (const PlannerError& error) {
    EXPECT_EQ(std::string(error.what()), CALENDAR_REFUSED);
  }
  EXPECT_EQ(files(), 0U) << "a refusal is not papered over with a file";

  // Being unavailable and breaking with an exception both lead on to the calendar file, as does
  // having no local calendar at all.
  for (const auto mode : {FakeLocal::Mode::unavailable, FakeLocal::Mode::breaks}) {
    local.mode = mode;
    EXPECT_TRUE(add_event(plan, routes(nullptr, &local)) == "ics");
  }
  EXPECT_TRUE(add_event(plan, routes(nullptr, nullptr)) == "ics");
  // The same plan was written three times and left three files, so one file does not overwrite
  // another. The opener returned false for all of them and the result was still "ics".
  EXPECT_EQ(files(), 3U);
  EXPECT_EQ(opened.size(), 3U);
}

TEST_F(RouteFixture, AnUndatedItemGoesNowhere) {
  FakeGoogle google;
  FakeLocal local;
  // The casts give both entries one pointer type, which the braced list needs. The loop covers the
  // plan with Google and without it.
  for (GoogleCalendarWriter* g :
       {static_cast<GoogleCalendarWriter*>(&google), static_cast<GoogleCalendarWriter*>(nullptr)}) {
    try {
      add_event({.title = "Someday"}, routes(g, &local));
      ADD_FAILURE() << "an undated item was scheduled";
    } catch (const PlannerError& error) {
      // The same message on both routes shows that the date is checked before a route is chosen,
      // so nothing is sent, filed or written.
      EXPECT_EQ(std::string(error.what()), NO_DATE);
    }
  }
  EXPECT_TRUE(google.bodies.empty());
  EXPECT_TRUE(local.added.empty());
  EXPECT_EQ(files(), 0U);
}

}  // namespace
}  // namespace ferrowin::calendar
