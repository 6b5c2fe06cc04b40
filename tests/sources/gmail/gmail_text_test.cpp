// Cleaning a mail body, summarising it, and the start of an invitation.

#include <gtest/gtest.h>

#include "sources/gmail/message.hpp"
#include "sources/gmail/text.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::gmail {
namespace {

// One row for a text function: what goes in and the exact text that must come out. The tests of
// `clean` and of `summarise` share it, and the latter may pack a subject into `input` as well.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// GoogleTest finds this by the argument's type and uses it to show a parameter. Without it a
// failure would print the raw bytes of the struct and not the name of the case.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs `clean` once for each row of the table below. The function keeps the text the sender newly
// wrote and cuts what follows it: quoted replies, forwards, header blocks and calendar
// boilerplate.
class CleanTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CleanTest, KeepsTheNewTop) {
  EXPECT_EQ(clean(GetParam().input), GetParam().expected);
}

// Most rows give a marker that ends the text and what must remain above it; others are near misses
// that must stay whole. A marker has to begin its line, and 81 characters between "On " and
// "wrote:" are too many. A "From:" line needs a further header such as "Sent:" after it, so "From:
// the whole team" survives. Lines quoted with ">" are taken out singly, which keeps a reply
// written beneath them. Runs of blank lines shrink to one, but lines holding a space are not
// joined.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanTest,
    ::testing::Values(
        TextCase{"reply_marker",
                 "Can you send the form by Friday?\n\nOn Mon, Jan 5, 2026 at 9:00 AM Sam Lee "
                 "<sam@example.com> wrote:\n"
                 "> the old message",
                 "Can you send the form by Friday?"},
        TextCase{"reply_marker_with_crlf", "Top line\r\n\r\nOn Monday Sam wrote:\r\n> old", "Top line"},
        TextCase{"marker_inside_a_line_stays", "I think On Monday Sam wrote: that much",
                 "I think On Monday Sam wrote: that much"},
        TextCase{"marker_too_far_along_the_line_stays", "Top\nOn " + std::string(81, 'x') + "wrote: more",
                 "Top\nOn " + std::string(81, 'x') + "wrote: more"},
        TextCase{"original_message", "Please review.\n  ----- Original Message -----\nFrom: x",
                 "Please review."},
        TextCase{"underscores", "Sounds good.\n________________________________\nFrom: Sam", "Sounds good."},
        TextCase{"outlook_header", "See below.\nFrom: Sam Lee <sam@example.com>\nSent: Monday\nTo: me",
                 "See below."},
        // Forwards and header blocks: the dates in them belong to the earlier mail.
        TextCase{"forwarded_by",
                 "Can we talk Thursday?\n---------------------- Forwarded by Pat Doe/HOU/ECT on 09/26/01 "
                 "04:01 PM ---------------------------\nMeeting moved to 3pm",
                 "Can we talk Thursday?"},
        TextCase{"forwarded_message", "FYI\n\n---------- Forwarded message ---------\nFrom: Sam\nDate: Tue",
                 "FYI"},
        TextCase{"begin_forwarded", "See below\n\nBegin forwarded message:\n\nFrom: Sam", "See below"},
        TextCase{
            "header_block_with_to_first",
            "Looks fine.\nFrom: Sam Lee\nTo: Pat\nSent: Tuesday, September 11, 2001 12:13 PM\nSubject: x",
            "Looks fine."},
        TextCase{
            "wrapped_attribution",
            "Yes, Friday.\n\nOn Tue, Sep 11, 2001 at 12:13 PM Sam Lee\n<sam@x.org> wrote:", "Yes, Friday."},
        TextCase{"quoted_lines_of_an_inline_reply", "Fine by me.\n> Lunch on Monday 9/10?\nSee you then.",
                 "Fine by me.\nSee you then."},
        TextCase{"a_from_line_alone_stays", "Thanks!\nFrom: the whole team", "Thanks!\nFrom: the whole team"},
        TextCase{"google_meet", "Standup moves to 10am.\n\nJoin with Google Meet\nmeet.google.com/abc",
                 "Standup moves to 10am."},
        TextCase{"organiser_word", "Agenda attached.\nOrganizer\nsam@example.com", "Agenda attached."},
        TextCase{"organisers_is_not_the_word", "Agenda attached.\nOrganisers meet at 3",
                 "Agenda attached.\nOrganisers meet at 3"},
        TextCase{"reply_for_yes", "Dinner Friday?\nReply for sam@example.com Yes No Maybe", "Dinner Friday?"},
        TextCase{"courtesy_email", "Moved to 4pm.\nYou are receiving this courtesy email at the account me",
                 "Moved to 4pm."},
        TextCase{"quoted_then_noise",
                 "New time.\nInvitation from Google Calendar\nOn Mon Sam wrote:", "New time."},
        TextCase{"links", "See https://example.com/a?b=c and <http://x.example/z> or WWW.site.org now",
                 "See and or now"},
        TextCase{"white_space", "a\r\n\r\n\r\n\r\nb\t\t c\f\vd", "a\n\nb c d"},
        TextCase{"blank_lines_with_spaces_stay_apart", "a\n \n \n b", "a\n \n \n b"},
        TextCase{"broken_utf8", "caf\xC3 ok", "caf\xEF\xBF\xBD ok"}, TextCase{"empty", "  \n ", ""}));

TEST(Clean, KeepsTwelveHundredCharactersOfAnyScript) {
  std::string accents;
  // Each character takes two bytes in UTF-8, so the input is 1,500 characters but 3,000 bytes.
  for (int i = 0; i < 1500; ++i) accents += "\xC3\xA9";
  const std::string cleaned = clean(accents);
  // The limit counts code points. Counted in bytes it would keep half as much of this text, and a
  // cut at an odd byte would split a character; the validity check guards against that.
  EXPECT_EQ(util::code_points(cleaned), BODY_LIMIT);
  EXPECT_TRUE(util::is_valid_utf8(cleaned));
}

// Guards against a search for markers that starts afresh at each blank and scans the whole stretch
// again, whose time would grow with the square of the length.
TEST(Clean, CutsAfterALongBlankStretch) {
  // A body of blank lines before the reply marker: the cut still comes, and quickly.
  const std::string body = "Top\n" + std::string(200000, '\n') + "On Mon Sam wrote:\nold";
  EXPECT_EQ(clean(body), "Top");
  // The same with spaces before the line break, and with the marker indented, so that neither the
  // long run nor the indent hides it.
  const std::string spaces = "Top" + std::string(200000, ' ') + "\n   Join with Google Meet";
  EXPECT_EQ(clean(spaces), "Top");
}

// Runs `summarise` on the rows below, which pin down how a sentence is chosen. Sentences are
// weighed by how plainly they ask for something, and the first of equals stays. The search ends
// early at one that is good enough, so "Please submit the report soon." wins although a stronger
// one follows. Greetings, bullets, opening quotes and a repeat of the subject are removed before a
// sentence is judged. Pieces that are too short do not count, and a sign-off such as "Thanks!"
// ends the text, so the result may be empty.
class SummariseTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SummariseTest, PicksTheSentenceThatAsks) {
  const auto& c = GetParam();
  // The first bar divides the input: "Field trip forms|Field trip forms - ok" gives the subject
  // "Field trip forms" and the body "Field trip forms - ok". Without a bar the whole input is the
  // body and the subject is empty, so a body in this table cannot itself contain a bar.
  const std::size_t bar = c.input.find('|');
  const std::string subject = bar == std::string::npos ? "" : c.input.substr(0, bar);
  const std::string body = bar == std::string::npos ? c.input : c.input.substr(bar + 1);
  EXPECT_EQ(summarise(body, subject), c.expected);
}

// A "|" splits subject from body.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummariseTest,
    ::testing::Values(
        TextCase{"strongest_sentence_wins",
                 "Hi Sam,\nWe need the signed form before the trip on Monday. Can you please confirm by "
                 "Friday at 5pm? "
                 "Could you also submit the waiver by Friday at 5pm please?\n\nBest,\nAna",
                 "Can you please confirm by Friday at 5pm?"},
        TextCase{"good_enough_stops_the_search",
                 "Please submit the report soon. Can you please confirm by Friday at 5pm?",
                 "Please submit the report soon."},
        TextCase{"first_of_equals_stays", "The garden is lovely now. The weather has been kind.",
                 "The garden is lovely now."},
        TextCase{"greeting_and_name_go", "Hey Jordan, the workshop is on Tuesday at 3pm.",
                 "the workshop is on Tuesday at 3pm."},
        TextCase{"subject_repeat_goes", "Field trip forms|Field trip forms: please return them by Monday.",
                 "please return them by Monday."},
        TextCase{"subject_alone_is_too_short",
                 "Field trip forms|Field trip forms - ok\n\nIt leaves at nine sharp.",
                 "It leaves at nine sharp."},
        TextCase{"hard_wrap_joined", "Please bring the signed\nform to the office by Monday.",
                 "Please bring the signed form to the office by Monday."},
        TextCase{"bullets_and_quotes_go", "\xE2\x80\xA2 \"Please bring your laptop to the session.",
                 "Please bring your laptop to the session."},
        TextCase{"typographic_apostrophe_counts",
                 "The room is booked for us. Don\xE2\x80\x99t forget the slides.",
                 "Don\xE2\x80\x99t forget the slides."},
        TextCase{"short_pieces_only", "Ok. Sure thing. Yes!", ""},
        TextCase{"sign_off_first", "Thanks!\nSee you at the meeting tomorrow", ""},
        TextCase{"greeting_only", "Hello there,\n", ""}));

TEST(Summarise, CutsALongSentenceAtAWord) {
  // Starts with 6 characters and grows by 27 a round, so eleven rounds bring it to 303, and the
  // full stop to 304. It is one sentence, so it cannot be shortened by choosing another.
  std::string sentence = "Please";
  while (util::code_points(sentence) < 300) sentence += " review the attached budget";
  sentence += ".";
  const std::string summary = summarise(sentence);
  // The ellipsis counts towards the limit, so the text before it must be at least one character
  // shorter.
  EXPECT_LE(util::code_points(summary), SUMMARY_CHARS);
  // Stops the test if the ellipsis is missing, because the next line takes its three UTF-8 bytes
  // off the end.
  ASSERT_TRUE(summary.ends_with("\xE2\x80\xA6"));
  const std::string head = summary.substr(0, summary.size() - 3);
  // What remains must be the untouched beginning of the sentence, with nothing reworded or
  // skipped.
  EXPECT_EQ(sentence.substr(0, head.size()), head);
  // The next character of the original is a space, so the last word kept is whole and no blank is
  // left before the ellipsis.
  EXPECT_EQ(sentence[head.size()], ' ') << "cut where a word ends";
  // One word without spaces is cut at 159 characters.
  const std::string word = "Please " + std::string(300, 'x');
  // The sole space comes after "Please", and going back to it would throw nearly everything away.
  // The long word is split instead, and 159 characters with the ellipsis fill the limit exactly.
  EXPECT_EQ(util::code_points(summarise(word)), SUMMARY_CHARS);
}

// One calendar text and the start that should be read from it. An empty `expected` means that no
// start may be found, which is different from a wrong one.
struct StartCase {
  const char* name;
  std::string ics;
  std::optional<std::string> expected;  // ISO 8601
};

// Prints the case's name for the same reason as the overload for TextCase above.
void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class MeetingStartTest : public ::testing::TestWithParam<StartCase> {};

// Wraps the given text in a complete calendar with one event. The argument comes without a final
// line break, which is added here, and it may hold several lines if they are joined by "\r\n", as
// the row with two DTSTART lines does.
std::string event(std::string_view dtstart_line) {
  return "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n" + std::string(dtstart_line) +
         "\r\nSUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST_P(MeetingStartTest, ReadsTheFirstEvent) {
  // New York is five hours behind UTC in January and four in July, so the expected offsets show
  // which date the zone was asked about.
  const auto zone = util::Zone::named("America/New_York");
  ASSERT_TRUE(zone);
  const auto start = meeting_start(GetParam().ics, *zone);
  // The two outcomes are kept apart because the value can be read just when there is one. In the
  // first branch `start->iso()` runs only if the expectation fails, which is when an unexpected
  // start exists.
  if (!GetParam().expected) {
    EXPECT_FALSE(start) << start->iso();
  } else {
    ASSERT_TRUE(start);
    EXPECT_EQ(start->iso(), *GetParam().expected);
  }
}

// A start ending in Z stays in UTC, while a date alone means midnight in the given zone. Within
// the first event an unreadable DTSTART is passed over for the next, but the search does not move
// on to a second event when the first has none. A DTSTART outside an event, or in an event with no
// END line, does not count. Dates are checked against the calendar, so 30 February and hour 25
// give nothing and are not rolled over to a later time.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingStartTest,
    ::testing::Values(
        StartCase{"utc", event("DTSTART:20260115T150000Z"), "2026-01-15T15:00:00+00:00"},
        StartCase{"date_alone_is_local_midnight", event("DTSTART;VALUE=DATE:20260115"),
                  "2026-01-15T00:00:00-05:00"},
        // The zone's own offset on that date, not the one in force when the mail is read.
        StartCase{"wall_clock_in_summer", event("DTSTART;TZID=America/Chicago:20260715T090000"),
                  "2026-07-15T09:00:00-04:00"},
        StartCase{"any_case", "begin:vevent\ndtstart:20260115T150000Z\nend:vevent\n",
                  "2026-01-15T15:00:00+00:00"},
        StartCase{
            "first_event_only",
            event("DTSTART:20260115T150000Z") + "BEGIN:VEVENT\r\nDTSTART:20270101T000000Z\r\nEND:VEVENT\r\n",
            "2026-01-15T15:00:00+00:00"},
        StartCase{"first_readable_dtstart", event("DTSTART:soon\r\nDTSTART:20260115T150000Z"),
                  "2026-01-15T15:00:00+00:00"},
        StartCase{"no_end", "BEGIN:VEVENT\r\nDTSTART:20260115T150000Z\r\n", std::nullopt},
        StartCase{"no_event", "BEGIN:VCALENDAR\r\nDTSTART:20260115T150000Z\r\nEND:VCALENDAR", std::nullopt},
        StartCase{"first_event_without_start",
                  "BEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\nBEGIN:VEVENT\nDTSTART:20260115T150000Z\nEND:VEVENT\n",
                  std::nullopt},
        StartCase{"impossible_date", event("DTSTART:20260230T100000Z"), std::nullopt},
        StartCase{"impossible_time", event("DTSTART:20260115T250000Z"), std::nullopt},
        StartCase{"empty", "", std::nullopt}));

}  // namespace
}  // namespace ferrowin::sources::gmail
