// The Canvas calendar feed read into assignments.

#include <gtest/gtest.h>

#include "sources/canvas/feed.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::canvas {
namespace {

using util::Instant;

// One VEVENT from property lines, written with CR LF as Canvas writes them.
std::string vevent(std::initializer_list<std::string_view> lines) {
  std::string out = "BEGIN:VEVENT\r\n";
  for (auto line : lines) out.append(line).append("\r\n");
  return out + "END:VEVENT\r\n";
}

// Joins events that already end in CR LF, so nothing is put between them.
std::string feed(std::initializer_list<std::string> events) {
  std::string out =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Instructure//Canvas//EN\r\nX-WR-CALNAME:Sam Calendar\r\n";
  for (const auto& e : events) out += e;
  return out + "END:VCALENDAR\r\n";
}

// Reads every feed at one fixed time and in one zone, so the expected offsets are New York's:
// -05:00 in winter and -04:00 in summer.
class CanvasFeedTest : public ::testing::Test {
 protected:
  std::vector<Assignment> read(std::string_view text) { return parse(text, now_, zone_); }

  util::Zone zone_ = *util::Zone::named("America/New_York");
  Instant now_ = *util::parse_iso("2026-01-10T12:00:00Z");
};

TEST_F(CanvasFeedTest, KeepsOnlyAssignments) {
  // One event of four survives. The first two have UIDs of other kinds, and the last is an
  // assignment without a DTSTART, which is left out without an error.
  const std::string text = feed({
      vevent({"UID:event-appointment-group-12", "DTSTART:20260112T150000Z",
              "SUMMARY:Office hours [ACCT D001C]"}),
      vevent({"UID:event-calendar-event-34", "DTSTART:20260113T150000Z", "SUMMARY:Guest lecture"}),
      vevent({"DTSTAMP:20260105T101500Z", "UID:event-assignment-456", "DTSTART:20260120T045900Z",
              "SUMMARY:Quiz 3 [F26 ACCT D001C 64Z Manag Accountg]",
              "URL;VALUE=URI:https://school.instructure.com/"
              "calendar?include_contexts=course_123&month=01#assignment_456"}),
      vevent({"UID:event-assignment-789", "SUMMARY:No start"}),
  });
  const auto assignments = read(text);
  ASSERT_EQ(assignments.size(), 1U);
  const auto& a = assignments[0];
  EXPECT_FALSE(a.all_day);
  // The whole bracketed label is kept as the course and the thread id, while the sender, thread
  // name and body use its short code. Two labels that share a short code therefore still get
  // different thread ids.
  EXPECT_EQ(a.course, "F26 ACCT D001C 64Z Manag Accountg");
  // Put together from course_123 in the query and assignment_456 in the fragment of the calendar
  // address.
  EXPECT_EQ(a.link, "https://school.instructure.com/courses/123/assignments/456");
  const auto& s = a.signal;
  EXPECT_EQ(s.source, "canvas");
  EXPECT_EQ(s.guid, "event-assignment-456");
  EXPECT_EQ(s.sent_at.iso(), "2026-01-05T10:15:00+00:00");
  EXPECT_EQ(s.direction, core::Direction::Inbound);
  EXPECT_EQ(s.body, "Quiz 3 is due in ACCT D001C.");
  EXPECT_EQ(s.sender, "ACCT D001C");
  EXPECT_EQ(s.thread_id, "F26 ACCT D001C 64Z Manag Accountg");
  EXPECT_EQ(s.thread_name, "ACCT D001C");
  EXPECT_FALSE(s.is_group);
  EXPECT_EQ(s.matched, std::vector<std::string>{"deadline"});
  ASSERT_TRUE(s.stated_due);
  // 04:59 UTC on the 20th less five hours is 23:59 on the 19th, so the date changes along with the
  // hour.
  EXPECT_EQ(s.stated_due->iso(), "2026-01-19T23:59:00-05:00") << "UTC converted to the zone";
  EXPECT_EQ(s.summary, "Quiz 3");
}

TEST_F(CanvasFeedTest, DueInstants) {
  struct Case {
    const char* name;
    std::string dtstart;
    // The expected local time with its offset, so a wrong zone shows even when the hour looks
    // right.
    std::string due;
    bool all_day;
  };
  // A bare date is due at 23:59 local time, with the offset of that date and not of the reading
  // time: January gives -05:00 and July -04:00. A time ending in Z is converted, so 09:00 becomes
  // 04:00. A time without Z is taken as wall clock in the reader's zone, so 09:00 stays 09:00 even
  // when its TZID names Denver.
  const std::vector<Case> cases{
      {"bare_date_is_end_of_day", "DTSTART;VALUE=DATE:20260115", "2026-01-15T23:59:00-05:00", true},
      {"bare_date_any_case", "DTSTART;value=date:20260115", "2026-01-15T23:59:00-05:00", true},
      {"bare_date_in_summer_keeps_its_own_offset", "DTSTART;VALUE=DATE:20260715", "2026-07-15T23:59:00-04:00",
       true},
      {"utc", "DTSTART:20260120T045900Z", "2026-01-19T23:59:00-05:00", false},
      {"wall_clock_ignores_tzid", "DTSTART;TZID=America/Denver:20260120T090000", "2026-01-20T09:00:00-05:00",
       false},
      {"date_time_value_is_a_time", "DTSTART;VALUE=DATE-TIME:20260120T090000Z", "2026-01-20T04:00:00-05:00",
       false},
  };
  for (const auto& c : cases) {
    const auto assignments = read(feed({vevent({"UID:event-assignment-1", c.dtstart, "SUMMARY:Essay"})}));
    // Stops the test on a wrong count, because the next lines use the first element.
    ASSERT_EQ(assignments.size(), 1U) << c.name;
    EXPECT_EQ(assignments[0].signal.stated_due->iso(), c.due) << c.name;
    EXPECT_EQ(assignments[0].all_day, c.all_day) << c.name;
  }
}

TEST_F(CanvasFeedTest, AMalformedDateFailsTheWholeFeed) {
  // Each line breaks in its own way: dashes, missing seconds, 30 February, a date cut short, hour
  // 25 and an empty value. The empty value is an error, unlike an absent DTSTART, which merely
  // drops the event.
  for (const char* line : {"DTSTART:2026-01-20", "DTSTART:20260120T0900", "DTSTART:20260230T090000Z",
                           "DTSTART;VALUE=DATE:2026", "DTSTART:20260120T250000", "DTSTART:"}) {
    // A good event comes first, so a reader that skipped the bad one would return an assignment
    // here and be caught by the failure below.
    const std::string text =
        feed({vevent({"UID:event-assignment-2", "DTSTART:20260120T045900Z", "SUMMARY:Fine"}),
              vevent({"UID:event-assignment-1", line, "SUMMARY:Essay"})});
    try {
      read(text);
      ADD_FAILURE() << line << " was read";
    } catch (const CanvasError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be read"), std::string::npos) << e.what();
    }
  }
  // The due date is good here, so the error comes from DTSTAMP, which must be readable whenever it
  // is present.
  EXPECT_THROW(
      read(feed({vevent({"UID:event-assignment-1", "DTSTART:20260120T045900Z", "DTSTAMP:yesterday"})})),
      CanvasError);
  // Only kept events are read: a broken date elsewhere costs nothing.
  EXPECT_TRUE(read(feed({vevent({"UID:event-calendar-event-1", "DTSTART:soon"})})).empty());
}

TEST_F(CanvasFeedTest, TextIsUnfoldedAndUnescaped) {
  // Unfolding removes the line break and one white space character after it. The continued line
  // starts with two spaces, so one remains between "the" and "second".
  const std::string text =
      feed({vevent({"UID:event-assignment-1", "DTSTART;VALUE=DATE:20260115",
                    "SUMMARY:Reading response: chapters 3\\, 4 and 5\\; with notes on the",
                    "  second essay [ENG 101]", "DESCRIPTION:line one\\nline two"})});
  const auto assignments = read(text);
  ASSERT_EQ(assignments.size(), 1U);
  EXPECT_EQ(assignments[0].signal.summary,
            "Reading response: chapters 3, 4 and 5; with notes on the second essay");
  EXPECT_EQ(assignments[0].course, "ENG 101");
  // A fold with a tab and bare line feeds instead of CR LF.
  const auto lf = read(
      "BEGIN:VEVENT\nUID:event-assignment-1\nDTSTART;VALUE=DATE:20260115\nSUMMARY:Lab "
      "re\n\tport\nEND:VEVENT\n");
  ASSERT_EQ(lf.size(), 1U);
  EXPECT_EQ(lf[0].signal.summary, "Lab report");
}

TEST_F(CanvasFeedTest, WithoutACourseTheFeedSpeaksForItself) {
  const auto assignments =
      read(feed({vevent({"UID:event-assignment-1", "DTSTART;VALUE=DATE:20260115", "SUMMARY:  Essay  "})}));
  ASSERT_EQ(assignments.size(), 1U);
  const auto& s = assignments[0].signal;
  // A missing course or link is an empty string, which callers have to test for before showing it.
  EXPECT_EQ(assignments[0].course, "");
  EXPECT_EQ(assignments[0].link, "");
  EXPECT_EQ(s.body, "Essay is due.");
  // With no course to name, the sender and thread name fall back to "Canvas", and the thread id to
  // "canvas" in lower case. Such assignments therefore share one thread.
  EXPECT_EQ(s.sender, "Canvas");
  EXPECT_EQ(s.thread_name, "Canvas");
  EXPECT_EQ(s.thread_id, "canvas");
  EXPECT_EQ(s.sent_at, now_) << "no DTSTAMP: published when read";
}

TEST_F(CanvasFeedTest, AssignmentUids) {
  // The UID must begin with "event-", in either case, and have a hyphen after the assignment part.
  // This rules out "event-assignmentx-6" as well as "event-assignment" with nothing after it.
  // These events have no SUMMARY, so a title is not needed for an event to be kept.
  const std::vector<std::pair<std::string, bool>> cases{
      {"event-assignment-1", true},
      {"EVENT-SUB-ASSIGNMENT-2", true},
      {"event-assignment-override-3", true},
      {"event-sub-assignment-override-4", true},
      {"event-calendar-event-5", false},
      {"event-assignmentx-6", false},
      {"assignment-7", false},
      {"event-assignment", false},
  };
  for (const auto& [uid, kept] : cases) {
    const auto assignments = read(feed({vevent({"UID:" + uid, "DTSTART;VALUE=DATE:20260115"})}));
    EXPECT_EQ(assignments.size(), kept ? 1U : 0U) << uid;
  }
}

TEST_F(CanvasFeedTest, SortedByDueKeepingFeedOrderAmongEquals) {
  // The two middle events are due at the same instant written in two ways: 12:00 UTC is 07:00 in
  // New York. Sorting has to compare instants and be stable, or same-b could come before same-a.
  const auto assignments = read(feed({
      vevent({"UID:event-assignment-late", "DTSTART:20260301T120000Z"}),
      vevent({"UID:event-assignment-same-a", "DTSTART:20260201T120000Z"}),
      vevent({"UID:event-assignment-early", "DTSTART;VALUE=DATE:20260110"}),
      vevent({"UID:event-assignment-same-b", "DTSTART:20260201T070000"}),
  }));
  std::vector<std::string> order;
  for (const auto& a : assignments) order.push_back(a.signal.guid);
  EXPECT_EQ(order, (std::vector<std::string>{"event-assignment-early", "event-assignment-same-a",
                                             "event-assignment-same-b", "event-assignment-late"}));
}

TEST_F(CanvasFeedTest, BrokenBytesAndOddText) {
  // The byte C3 opens a two-byte UTF-8 character, but a space follows it, so the title is not
  // valid text. The feed also ends in a second event that is cut off, which must yield neither an
  // assignment nor an error.
  const auto assignments = read(feed({vevent({"UID:event-assignment-1", "DTSTART;VALUE=DATE:20260115",
                                              "SUMMARY:Caf\xC3 essay [BIO 2]"})}) +
                                "BEGIN:VEVENT\r\nUID:");
  ASSERT_EQ(assignments.size(), 1U);
  // Checks just that the result is valid UTF-8, leaving open what takes the place of the bad byte.
  EXPECT_TRUE(util::is_valid_utf8(assignments[0].signal.body));
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("BEGIN:VEVENT").empty());
}

TEST(CanvasCourse, TitleAndLabel) {
  using P = std::pair<std::string, std::string>;
  // Only a bracket group at the very end is the course. In "Draft [v2] [ENG 101]" the earlier
  // group stays in the title, and a group followed by more words is not taken at all. White space
  // is trimmed around the title and inside the brackets.
  EXPECT_EQ(course_of("Essay 2 [ENG 101]"), (P{"Essay 2", "ENG 101"}));
  EXPECT_EQ(course_of("  Essay 2   [ ENG 101 ]  "), (P{"Essay 2", "ENG 101"}));
  EXPECT_EQ(course_of("Draft [v2] [ENG 101]"), (P{"Draft [v2]", "ENG 101"}));
  EXPECT_EQ(course_of("Essay 2"), (P{"Essay 2", ""}));
  EXPECT_EQ(course_of("Essay [ENG 101] draft"), (P{"Essay [ENG 101] draft", ""}));
  EXPECT_EQ(course_of(""), (P{"", ""}));
}

TEST(CanvasCourse, ShortCodes) {
  // A code is a word in capitals, then white space, then a word with the number, so "F26" and
  // "Fall 2026" are passed over. Several spaces between the two parts become one. A label without
  // such a pair, like "MATH1010 Calculus" or "bio 2100", comes back whole.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"F26 ACCT D001C 64Z Manag Accountg", "ACCT D001C"},
      {"ENG 101", "ENG 101"},
      {"Fall 2026 CS 1301A Intro", "CS 1301A"},
      {"BIO  2100", "BIO 2100"},
      {"MATH1010 Calculus", "MATH1010 Calculus"},
      {"bio 2100", "bio 2100"},
      {"Intro to Biology", "Intro to Biology"},
      {"", ""},
  };
  for (const auto& [label, code] : cases) EXPECT_EQ(short_code(label), code) << label;
}

TEST(CanvasCourse, AssignmentPages) {
  // An address is rewritten when it is absolute and names both a course and an assignment. The
  // port is kept, and the order of the query parameters does not matter. Anything else comes back
  // unchanged, including a user's calendar, a calendar event and a relative address.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://school.instructure.com/"
       "calendar?include_contexts=course_123&month=01&year=2026#assignment_456",
       "https://school.instructure.com/courses/123/assignments/456"},
      {"https://school.instructure.com:8443/calendar?month=01&include_contexts=course_9#assignment_8",
       "https://school.instructure.com:8443/courses/9/assignments/8"},
      {"https://school.instructure.com/courses/123/assignments/456",
       "https://school.instructure.com/courses/123/assignments/456"},
      {"https://school.instructure.com/calendar?include_contexts=user_5#assignment_456",
       "https://school.instructure.com/calendar?include_contexts=user_5#assignment_456"},
      {"https://school.instructure.com/calendar?include_contexts=course_123#calendar_event_4",
       "https://school.instructure.com/calendar?include_contexts=course_123#calendar_event_4"},
      {"/calendar?include_contexts=course_1#assignment_2",
       "/calendar?include_contexts=course_1#assignment_2"},
      {"", ""},
  };
  for (const auto& [url, link] : cases) EXPECT_EQ(assignment_url(url), link) << url;
}

TEST(CanvasFeedAddress, ShownWithoutItsToken) {
  // Scheme, host and port remain, and the path survives just as far as the known
  // "/feeds/calendars/" folder. User name, password, query and fragment are dropped. A text that
  // does not parse as an address is replaced by fixed words, with no part of it repeated.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://school.instructure.com/feeds/calendars/user_AbCdEfSecret123.ics",
       "https://school.instructure.com/feeds/calendars/\u2026"},
      {"HTTPS://u:pw@school.edu:8443/other/SecretPath?token=Secret#Secret", "https://school.edu:8443/\u2026"},
      {"https://school.edu", "https://school.edu/\u2026"},
      {"not an address Secret", "the Canvas feed"},
      {"https://bad host/Secret", "the Canvas feed"},
      {"", "the Canvas feed"},
  };
  for (const auto& [url, shown] : cases) {
    const std::string redacted = redact_feed_url(url);
    EXPECT_EQ(redacted, shown) << url;
    // Holds for every case whatever its expected text says, so a mistake in the table cannot let a
    // secret through unnoticed.
    EXPECT_EQ(redacted.find("Secret"), std::string::npos);
    EXPECT_EQ(redacted.find("pw"), std::string::npos);
  }
}

}  // namespace
}  // namespace ferrowin::sources::canvas
