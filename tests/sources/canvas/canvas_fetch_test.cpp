// Fetching the course feed over real HTTP from the fake Canvas host: a real-looking feed read whole,
// and every way the feed can fail, each said without the feed's secret address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "sources/canvas/fetch.hpp"
#include "tests/support/fake_canvas.hpp"
#include "tests/support/http.hpp"

namespace ferrowin::sources::canvas {
namespace {

using testing::FakeCanvas;
using testing::FeedEvent;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets its own fake host with a fixed zone and clock, so due times come out the same on
// any machine and day.
class CanvasFetchTest : public ::testing::Test {
 protected:
  FakeCanvas canvas;
  util::Zone zone = *util::Zone::named("America/New_York");
  util::Instant now = *util::parse_iso("2026-01-10T12:00:00Z");

  // Returns the text of the CanvasError the read throws. Any other exception escapes and fails the
  // test. A read that succeeds is recorded as a failure here and gives an empty string, which then
  // also misses the words the caller looks for.
  std::string failure(const std::string& url, std::chrono::milliseconds limit = TIMEOUT) {
    try {
      read(url, now, zone, limit);
    } catch (const CanvasError& e) {
      return e.what();
    }
    ADD_FAILURE() << "the read did not fail";
    return {};
  }
};

TEST_F(CanvasFetchTest, ARealLookingFeedIsReadWhole) {
  const std::string host = "school.instructure.com";
  // Only the two events whose uid starts with "event-assignment-" are expected back; the office
  // hours and the guest lecture are left out. Lab 3 is written last but expected first, ahead of
  // the essay due two days later.
  canvas.set_feed(testing::canvas_feed({
      {.uid = "event-appointment-group-12",
       .summary = "Office hours [ENGL 101]",
       .dtstart = "20260112T150000Z"},
      {.uid = "event-assignment-456",
       .summary = "Essay 2: close reading, with sources; a long title that folds over the line [ENGL 101 "
                  "Writing Seminar]",
       .dtstart = "20260115",
       .all_day = true,
       .url = testing::canvas_assignment_url(host, 123, 456)},
      {.uid = "event-calendar-event-34", .summary = "Guest lecture", .dtstart = "20260113T150000Z"},
      {.uid = "event-assignment-789",
       .summary = "Lab 3 [CHEM 110L]",
       .dtstart = "20260114T045900Z",
       .url = testing::canvas_assignment_url(host, 9, 789)},
  }));
  const auto got = read(canvas.feed_url(), now, zone);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(canvas.last_user_agent(), "Ferrowin");
  EXPECT_EQ(got[0].signal.guid, "event-assignment-789");
  // The feed says 04:59 UTC on 14 January. New York is five hours behind in winter, so the due
  // time is 23:59 on the 13th.
  EXPECT_EQ(got[0].signal.stated_due->iso(), "2026-01-13T23:59:00-05:00");
  EXPECT_EQ(got[0].link, "https://school.instructure.com/courses/9/assignments/789");
  EXPECT_EQ(got[1].signal.summary,
            "Essay 2: close reading, with sources; a long title that folds over the line");
  // The bracketed end of the summary is split off as the course, while the sender keeps only its
  // leading "ENGL 101".
  EXPECT_EQ(got[1].course, "ENGL 101 Writing Seminar");
  EXPECT_EQ(got[1].signal.sender, "ENGL 101");
  EXPECT_TRUE(got[1].all_day);
  // A whole-day event carries no clock time, so it is due at 23:59 local time on its date, not at
  // the midnight that opens it.
  EXPECT_EQ(got[1].signal.stated_due->iso(), "2026-01-15T23:59:00-05:00");
}

TEST_F(CanvasFetchTest, EveryFailureIsSaidWithoutTheAddress) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string url;
    std::string words;
  };
  const int closed = testing::free_port();
  const std::string url = canvas.feed_url();
  const std::vector<Case> cases = {
      {"not found", [&] { canvas.set_status(404); }, url,
       "answered with HTTP status 404; copy the address again"},
      {"server error", [&] { canvas.set_status(503); }, url, "answered with HTTP status 503."},
      {"50 MB", [&] { canvas.set_mode(FakeCanvas::Mode::huge); }, url, "is larger than 8 MB"},
      {"never finishes", [&] { canvas.set_mode(FakeCanvas::Mode::never_ends); }, url,
       "did not finish answering within 3 seconds"},
      {"unreachable", [] {},
       "http://127.0.0.1:" + std::to_string(closed) + "/feeds/calendars/user_" + canvas.token() + ".ics",
       "could not be reached"},
      {"not a web address", [] {}, "file:///feeds/calendars/user_" + canvas.token() + ".ics",
       "not a web address"},
      {"malformed date",
       [&] {
         // The cases share one host, so the never_ends mode set earlier must be undone, or this
         // read would time out before it met the bad date.
         canvas.set_mode(FakeCanvas::Mode::serve);
         canvas.set_feed(testing::canvas_feed(
             {{.uid = "event-assignment-1", .summary = "Quiz", .dtstart = "2026-01-15"}}));
       },
       url, "2026-01-15"},
  };
  for (const Case& c : cases) {
    c.arrange();
    // The never_ends case expects this limit to be named in its message, and a short one keeps
    // that case quick.
    const std::string said = failure(c.url, std::chrono::seconds(3));
    EXPECT_THAT(said, HasSubstr(c.words)) << c.name;
    EXPECT_THAT(said, Not(HasSubstr(canvas.token()))) << c.name;
    // The address holds "user_" followed by the token, so this also catches a message that masks
    // the token but still prints the path.
    EXPECT_THAT(said, Not(HasSubstr("user_"))) << c.name;
  }
}

}  // namespace
}  // namespace ferrowin::sources::canvas
