// The iCalendar document, read back the way a calendar application reads it, and the `.ics` route
// handing a private file to the desktop's opener.
#include "calendar/ics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/local_calendar.hpp"
#include "tests/calendar/fixtures.hpp"
#include "tests/support/sandbox.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::calendar {
namespace {

namespace fs = std::filesystem;
using testing::at;

// One logical line of the document, after unfolding, cut at its first colon. The value is kept as
// written, still escaped.
struct Property {
  std::string name;  // with its parameters, e.g. "DTSTART;VALUE=DATE"
  std::string value;
};

// Unfolds and splits a document, checking the physical form on the way: CR LF everywhere, no line over
// 75 octets, and every physical line valid UTF-8 on its own (a fold never splits a character).
std::vector<Property> read_ics(const std::string& doc) {
  EXPECT_TRUE(doc.ends_with("\r\n"));
  std::vector<std::string> logical;
  std::size_t pos = 0;
  while (pos < doc.size()) {
    const std::size_t end = doc.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos);
    // EXPECT only records a failure and carries on, so the loop has to be left here: npos + 2
    // wraps round to 1, and the loop would start over near the beginning for ever.
    if (end == std::string::npos) break;
    const std::string physical = doc.substr(pos, end - pos);
    EXPECT_LE(physical.size(), 75U) << physical;
    EXPECT_TRUE(util::is_valid_utf8(physical)) << physical;
    // The line was cut at CR LF, so anything found here is a CR or LF standing alone.
    EXPECT_EQ(physical.find_first_of("\r\n"), std::string::npos);
    // A leading space marks the continuation of the line before. Exactly one is dropped, so a
    // space that belongs to the text and falls right after a fold survives.
    if (!physical.empty() && physical[0] == ' ') {
      EXPECT_FALSE(logical.empty());
      // A document that opens with a continuation line is reported above, and back() must not be
      // called on the empty list.
      if (!logical.empty()) logical.back() += physical.substr(1);
    } else {
      logical.push_back(physical);
    }
    pos = end + 2;
  }
  std::vector<Property> out;
  for (const auto& line : logical) {
    const std::size_t colon = line.find(':');
    EXPECT_NE(colon, std::string::npos) << line;
    // A line without a colon has been reported by now; it ends up as both name and value, because
    // npos + 1 wraps to 0.
    out.push_back({line.substr(0, colon), line.substr(colon + 1)});
  }
  return out;
}

// Undoes the escaping in one pass from left to right, so an escaped backslash followed by "n"
// gives a backslash and an "n", not a line break. A lone backslash at the very end is kept.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' || next == 'N' ? '\n' : next;
  }
  return out;
}

std::vector<std::string> names(const std::vector<Property>& props) {
  std::vector<std::string> out;
  for (const auto& p : props) out.push_back(p.name);
  return out;
}

// nth counts from zero among the properties with this name, since the decrement only happens once
// the name matches. The name includes its parameters, so "DTSTART" does not find
// "DTSTART;VALUE=DATE".
std::string value_of(const std::vector<Property>& props, std::string_view name, int nth = 0) {
  for (const auto& p : props) {
    if (p.name == name && nth-- == 0) return p.value;
  }
  return "(missing)";
}

TEST(BuildIcs, TimedEventWithKeyAlarmAndLink) {
  const EventPlan plan{.title = "Dentist",
                       .due = at("2024-05-10T09:00:00+02:00"),
                       .notes = "Bring the card",
                       .key = "imessage:42",
                       .link = "https://mail.google.com/mail/u/a@b.c/#all/1;2,3"};
  // The second argument is the time of writing. It becomes DTSTAMP, with the fraction of a second
  // dropped: 12:34:56.789 is written as 123456.
  const auto props = read_ics(build_ics(plan, at("2024-05-01T12:34:56.789+00:00")));
  // Comparing all names in order also fixes the nesting: the alarm opens and closes inside the
  // event, and nothing else is written.
  EXPECT_EQ(names(props),
            (std::vector<std::string>{"BEGIN",       "VERSION",     "PRODID",  "CALSCALE", "METHOD",
                                      "BEGIN",       "UID",         "DTSTAMP", "DTSTART",  "DTEND",
                                      "SUMMARY",     "DESCRIPTION", "URL",     "BEGIN",    "ACTION",
                                      "DESCRIPTION", "TRIGGER",     "END",     "END",      "END"}));
  EXPECT_EQ(value_of(props, "BEGIN", 1), "VEVENT");
  EXPECT_EQ(value_of(props, "BEGIN", 2), "VALARM");
  EXPECT_EQ(value_of(props, "UID"), event_id("imessage:42") + "@ferrowin.local");
  EXPECT_EQ(value_of(props, "DTSTAMP"), "20240501T123456Z");
  EXPECT_EQ(value_of(props, "DTSTART"), "20240510T070000Z");
  // The plan has no end, so the event lasts an hour: 09:00 at +02:00 is 07:00 UTC, and it ends at
  // 08:00 UTC.
  EXPECT_EQ(value_of(props, "DTEND"), "20240510T080000Z");
  EXPECT_EQ(value_of(props, "URL"), plan.link) << "the link is never escaped";
  EXPECT_EQ(value_of(props, "TRIGGER"), "-PT30M");
  // The second DESCRIPTION belongs to the alarm and repeats the title, not the notes.
  EXPECT_EQ(value_of(props, "DESCRIPTION", 1), "Dentist");
}

TEST(BuildIcs, AllDayIsOneDayWithoutAlarmAndEndGivenIgnored) {
  struct Case {
    const char* due;
    std::optional<std::string> end;
    const char* start_day;
    const char* end_day;
  };
  // The third due time is 22:30 UTC on 9 May, so writing it in UTC would put the trip on the 9th.
  // The last case has to carry the end day over into the next year.
  const std::vector<Case> cases{
      {"2024-05-10T12:00:00+02:00", std::nullopt, "20240510", "20240511"},
      {"2024-05-10T12:00:00+02:00", "2024-05-13T12:00:00+02:00", "20240510", "20240511"},
      // The day is the one the due time is shown in, not its UTC day.
      {"2024-05-10T00:30:00+02:00", std::nullopt, "20240510", "20240511"},
      {"2024-12-31T12:00:00-05:00", std::nullopt, "20241231", "20250101"},
  };
  for (const auto& c : cases) {
    EventPlan plan{.title = "Trip", .due = at(c.due), .all_day = true};
    if (c.end) plan.end = at(*c.end);
    const auto props = read_ics(build_ics(plan, at("2024-05-01T00:00:00Z")));
    EXPECT_EQ(value_of(props, "DTSTART;VALUE=DATE"), c.start_day) << c.due;
    // DTEND is exclusive, so it is the day after the only day covered, even when the plan names a
    // later end.
    EXPECT_EQ(value_of(props, "DTEND;VALUE=DATE"), c.end_day) << c.due;
    for (const auto& p : props) EXPECT_NE(p.value, "VALARM") << "an all-day event has no alarm";
    EXPECT_EQ(value_of(props, "URL"), "(missing)");
  }
}

TEST(BuildIcs, TextIsEscapedAndFoldedWithoutSplittingCharacters) {
  // Long enough to fold several times, with every special character and multi-byte text placed so
  // that folds fall inside them unless the writer takes care.
  std::string title = "Lunch, maybe; bring \\ the \"plan\"\nsecond line\r\nthird\rfourth ";
  // Each round adds 18 octets in characters of one to four octets; twelve rounds make 216, enough
  // for several folds at changing places.
  for (int i = 0; i < 12; ++i) title += "café 東京 🎉 ";
  const std::string notes = "a,b;c\\d\n" + std::string(200, 'x') + "é";
  const EventPlan plan{.title = title, .due = at("2024-05-10T09:00:00Z"), .notes = notes};
  const auto props = read_ics(build_ics(plan, at("2024-05-01T00:00:00Z")));
  std::string expected_title = title;
  // CR LF has to be replaced before the lone CR. The other way round, each CR LF would turn into
  // two line breaks.
  for (const char* crlf : {"\r\n", "\r"}) {
    for (std::size_t at_pos; (at_pos = expected_title.find(crlf)) != std::string::npos;)
      expected_title.replace(at_pos, std::string_view(crlf).size(), "\n");
  }
  EXPECT_EQ(unescape(value_of(props, "SUMMARY")), expected_title);
  EXPECT_EQ(unescape(value_of(props, "DESCRIPTION")), notes);
  EXPECT_EQ(unescape(value_of(props, "DESCRIPTION", 1)), expected_title);
  const std::string summary = value_of(props, "SUMMARY");
  EXPECT_NE(summary.find("Lunch\\, maybe\\; bring \\\\ the"), std::string::npos) << summary;
  // An unescaped separator would end the value early for a reader.
  const util::Regex bare(R"((?<!\\)(?:\\\\)*[,;])");
  // The pattern steps over pairs of backslashes, so it finds a comma or semicolon after an even
  // number of them, none included. One backslash before a comma escapes it; two are an escaped
  // backslash followed by a bare comma.
  EXPECT_FALSE(bare.search(summary)) << summary;
}

TEST(BuildIcs, WithoutKeyTheUidIsARandomUuidAndABrokenLinkIsLeftOut) {
  const EventPlan plan{
      .title = "x", .due = at("2024-05-10T09:00:00Z"), .link = "https://a.b/\r\nATTENDEE:evil"};
  const auto first = read_ics(build_ics(plan));
  const auto second = read_ics(build_ics(plan));
  // The 4 that opens the third group and the 8, 9, a or b that opens the fourth are the marks of a
  // random, version 4 UUID.
  const util::Regex uuid(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}@ferrowin\\.local$");
  EXPECT_TRUE(uuid.search(value_of(first, "UID"))) << value_of(first, "UID");
  EXPECT_NE(value_of(first, "UID"), value_of(second, "UID"));
  // The line break in this link would start a property line of its own in the document. The link
  // is left out whole, not cut at the break.
  EXPECT_EQ(value_of(first, "URL"), "(missing)");
  EXPECT_EQ(value_of(first, "ATTENDEE"), "(missing)");
  EXPECT_THROW(build_ics({.title = "undated"}), PlannerError);
}

TEST(IcsFold, ShortLinesStayAndLongOnesFoldAtSeventyFiveOctets) {
  // The limit counts octets without the line ending, so 75 still fit on one line.
  EXPECT_EQ(ics_fold(std::string(75, 'a')), std::string(75, 'a'));
  EXPECT_EQ(ics_fold(std::string(76, 'a')), std::string(75, 'a') + "\r\n a");
  // 74 octets and a two-octet character make 76. The character moves to the next line whole, which
  // leaves the first line one octet short of the limit.
  EXPECT_EQ(ics_fold(std::string(74, 'a') + "é"), std::string(74, 'a') + "\r\n é");
}

// Both environment changes need paths inside the box, so they are optionals filled in SetUp. They
// are declared after the box and therefore destroyed before it.
struct FakeOpener : ::testing::Test {
  ferrowin::testing::Sandbox box;
  std::optional<ferrowin::testing::ScopedEnv> path;
  std::optional<ferrowin::testing::ScopedEnv> tmpdir;

  void SetUp() override {
    // A stand-in for xdg-open that records how it was called and the mode of the file it was given.
    const fs::path script = box.write("bin/xdg-open",
                                      "#!/bin/sh\n"
                                      "record='" +
                                          box.path("opened").string() +
                                          "'\n"
                                          "echo \"$#\" > \"$record\"\n"
                                          "printf '%s\\n' \"$1\" >> \"$record\"\n"
                                          "stat -c %a \"$1\" >> \"$record\"\n"
                                          "exit 3\n");
    // The shell finds a command on PATH only if the file may be executed.
    fs::permissions(script, fs::perms::owner_all);
    const char* old = std::getenv("PATH");
    path.emplace("PATH", (box.path("bin").string() + ":" + (old ? old : "/usr/bin:/bin")).c_str());
    fs::create_directories(box.path("tmp"));
    // Sends the temporary file into a folder of the box, where the tests can count what is left.
    tmpdir.emplace("TMPDIR", box.path("tmp").c_str());
  }
};

TEST_F(FakeOpener, TheIcsRouteHandsOnePrivateFileToTheOpener) {
  const auto local = platform::make_local_calendar();  // this platform's: not available
  const EventPlan plan{.title = "Dentist, 3pm", .due = at("2024-05-10T09:00:00+02:00"), .key = "imessage:42"};
  const Scheduled done = add_event(plan, EventRoutes{.local = local.get()});
  // The whole result is compared: no id and no link come back from this route, and the script's
  // exit code 3 does not show.
  EXPECT_EQ(done, (Scheduled{.how = "ics"})) << "the opener's failure is not the result";
  // Read without waiting, so the opener has to have finished by the time add_event returns.
  const std::string record = box.read("opened");
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    for (std::size_t pos = 0, end; (end = record.find('\n', pos)) != std::string::npos; pos = end + 1)
      out.push_back(record.substr(pos, end - pos));
    return out;
  }();
  ASSERT_EQ(lines.size(), 3U) << record;
  EXPECT_EQ(lines[0], "1") << "one argument, no shell";
  const fs::path file = lines[1];
  EXPECT_EQ(file.parent_path(), box.path("tmp"));
  EXPECT_TRUE(util::Regex("^ferrowin-[0-9a-f]{8}\\.ics$").search(file.filename().string())) << file;
  // Only the owner may read or write the file, which holds the user's own event.
  EXPECT_EQ(lines[2], "600");
  const auto props = read_ics(box.read("tmp/" + file.filename().string()));
  EXPECT_EQ(value_of(props, "UID"), event_id("imessage:42") + "@ferrowin.local");
  EXPECT_EQ(value_of(props, "SUMMARY"), "Dentist\\, 3pm");

  // Nothing is remembered: the next press makes another file, and only the files themselves are left.
  add_event(plan, EventRoutes{.local = local.get()});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(box.path("tmp")))
    left.push_back(entry.path().filename().string());
  // The key fixes the UID inside the file but not the file's name, so the same plan gives two
  // files.
  EXPECT_EQ(left.size(), 2U);
  for (const auto& name : left) EXPECT_TRUE(name.starts_with("ferrowin-") && name.ends_with(".ics")) << name;
}

TEST_F(FakeOpener, AFolderThatCannotBeWrittenIsAPlannerError) {
  // A plain file where a folder is expected makes the write fail for every user; taking
  // permissions away would not stop root.
  box.write("not-a-folder", "x");
  EXPECT_THROW(write_ics_file("BEGIN:VCALENDAR\r\n", box.path("not-a-folder")), PlannerError);
  EXPECT_FALSE(fs::exists(box.path("opened")));
}

}  // namespace
}  // namespace ferrowin::calendar
