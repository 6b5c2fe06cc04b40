// The calendar view's reading of Google's answers and of the queue.
#include "calendar/listing.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/calendar/fixtures.hpp"

namespace ferrowin::calendar {

// Found by argument lookup, so failures show the meeting rather than its bytes.
void PrintTo(const Meeting& meeting, std::ostream* out) {
  *out << meeting.url << " (" << meeting.label << ")";
}

namespace {

using testing::at;
using testing::item;
using Json = nlohmann::ordered_json;
using Raw = nlohmann::json;

TEST(PlainDescription, LightHtmlBecomesText) {
  struct Case {
    const char* html;
    const char* text;
  };
  // A link's address follows its text in brackets, except where the text already is that address
  // or runs over a line break. Tags and attribute names match in either case, and comments vanish.
  // Entities are decoded once, so "&amp;lt;" gives "&lt;" and not "<"; an unknown name stays as
  // written, and a code that is no character, such as 0 or a surrogate, becomes U+FFFD.
  const std::vector<Case> cases{
      {"Line one<br>Line two<BR/>three<br />four", "Line one\nLine two\nthree\nfour"},
      {"<p>First</p><div>Second</DIV><ul><li>a</li><li>b</li></ul>", "First\nSecond\na\nb"},
      {R"(Join <a href="https://zoom.us/j/1">https://zoom.us/j/1</a> now)", "Join https://zoom.us/j/1 now"},
      {R"(See <a class="x" href="https://example.com/doc">the doc</a>.)",
       "See the doc (https://example.com/doc)."},
      {R"(<A HREF="https://e.com/">two<br>lines</a>)", "two\nlines"},
      {R"(<a href="https://e.com/"><b>Bold</b> link</a>)", "Bold link (https://e.com/)"},
      {"Tom &amp; Jerry &lt;3 &quot;hi&quot; &#39;x&#39; &#x1F389; caf&eacute; &nbsp;end",
       "Tom & Jerry <3 \"hi\" 'x' 🎉 café \u00a0end"},
      {"caf&eacute &copy 2024 &notaname; &zwnj x", "café © 2024 &notaname; &zwnj x"},
      {"<!-- a <b>comment</b> -->kept<br>", "kept"},
      {"&amp;lt; stays one level &#0; &#xD800;", "&lt; stays one level \uFFFD \uFFFD"},
      {"a<br><br><br><br>b\n\n\n\nc", "a\n\nb\n\nc"},
      {"  \n<p> padded </p>\n  ", "padded"},
      {"bare < and > stay", "bare < and > stay"},
      {"broken \xFF byte<br>kept", "broken \uFFFD byte\nkept"},
  };
  // Line breaks are limited as well: four in a row come out as two, which is one blank line,
  // whether they were written as tags or as plain newlines. Blanks and breaks at both ends are
  // dropped.
  for (const auto& c : cases) EXPECT_EQ(plain_description(c.html), c.text) << c.html;
}

TEST(VideoCall, FirstMatchWins) {
  struct Case {
    const char* event;
    const char* description;
    std::optional<Meeting> meeting;
  };
  // The places are tried in a fixed order: a video entry of the conference data, the hangout link,
  // the location, then the description. An entry without an address is passed over, so the third
  // case falls through to the hangout link. The label is the name of the conference solution, or
  // "video call" where none is given.
  const std::vector<Case> cases{
      {R"({"conferenceData":{"entryPoints":[{"entryPointType":"phone","uri":"tel:1"},{"entryPointType":"video","uri":"https://meet.google.com/abc"}],
          "conferenceSolution":{"name":"Google Meet"}},"hangoutLink":"https://meet.google.com/zzz"})",
       "https://zoom.us/j/9", Meeting{"https://meet.google.com/abc", "Google Meet"}},
      {R"({"conferenceData":{"entryPoints":[{"entryPointType":"video","uri":"https://v.example/x"}]}})", "",
       Meeting{"https://v.example/x", "video call"}},
      {R"({"conferenceData":{"entryPoints":[{"entryPointType":"video"}]},"hangoutLink":"https://meet.google.com/h"})",
       "", Meeting{"https://meet.google.com/h", "Google Meet"}},
      {R"({"location":"Room 4"})", "Dial in: https://us02web.zoom.us/j/123?pwd=abc) or call",
       Meeting{"https://us02web.zoom.us/j/123?pwd=abc", "Zoom"}},
      {R"({"location":"https://teams.microsoft.com/l/meetup-join/1"})", "https://zoom.us/j/1",
       Meeting{"https://teams.microsoft.com/l/meetup-join/1", "Teams"}},
      {R"({})", "see <https://acme.webex.com/meet/ann>", Meeting{"https://acme.webex.com/meet/ann", "Webex"}},
      {R"({})", "https://MEET.GOOGLE.COM/abc-defg-hij",
       Meeting{"https://MEET.GOOGLE.COM/abc-defg-hij", "Google Meet"}},
      {R"({})", "http://zoom.us/j/1 is not secure", std::nullopt},
      {R"({})", "https://zoom.us/ has no path", std::nullopt},
      {R"({})", "https://notzoom.us/j/1 only looks like it", std::nullopt},
      {R"({})", "https://zoom.us.evil.example/j/1", std::nullopt},
      {R"({"location":5,"hangoutLink":""})", "", std::nullopt},
  };
  // In free text a link counts only with https, a path and a known host, either exactly or as the
  // end of a longer name after a dot: us02web.zoom.us is taken, while notzoom.us and
  // zoom.us.evil.example are not. The host is compared without regard to case, but the address is
  // returned as written. A field of the wrong type, like the number 5, is ignored.
  for (const auto& c : cases)
    EXPECT_EQ(video_call(Raw::parse(c.event), c.description), c.meeting) << c.event << " " << c.description;
}

TEST(SecureLinks, EndAtDelimitersWithoutTrailingPunctuation) {
  EXPECT_EQ(secure_links("a https://x.example/p?q=1, then (https://y.example/z). "
                         "<https://z.example/>\"https://w.example/a]b "
                         "http://plain.example https:// https://..."),
            (std::vector<std::string>{"https://x.example/p?q=1", "https://y.example/z", "https://z.example/",
                                      "https://w.example/a"}));
}

// Shared by the flattening and the known-links tests, so a change here has to be carried into both
// expectations. The description's link ends with a full stop on purpose, and the last guest is
// empty to show the defaults.
Raw google_event_resource() {
  return Raw::parse(R"({
    "id":"evt1","status":"confirmed","htmlLink":"https://www.google.com/calendar/event?eid=1",
    "summary":"Standup","location":"HQ / Room 2","colorId":"5",
    "description":"Agenda<br>Link: https://docs.example/agenda.",
    "start":{"dateTime":"2024-05-10T09:00:00+02:00","timeZone":"Europe/Paris"},
    "end":{"dateTime":"2024-05-10T09:15:00+02:00"},
    "organizer":{"email":"boss@example.com"},
    "attendees":[{"email":"me@example.com","self":true,"responseStatus":"accepted"},
                 {"displayName":"Bo","email":"bo@example.com"},{}],
    "guestsCanModify":true,"recurringEventId":"r1","hangoutLink":"https://meet.google.com/aaa"})");
}

TEST(FlattenEvent, TimedEvent) {
  // The dump is compared as text, and the ordered JSON type keeps insertion order, so the order of
  // the keys is checked along with the values. A guest without a name shows the address instead,
  // and one without an answer counts as "needsAction". The location goes into the maps link
  // percent-encoded, its slash as %2F.
  EXPECT_EQ(
      flatten_event(google_event_resource(), "primary").dump(),
      R"({"id":"evt1","title":"Standup","start":"2024-05-10T09:00:00+02:00","end":"2024-05-10T09:15:00+02:00",)"
      R"("all_day":false,"link":"https://www.google.com/calendar/event?eid=1","location":"HQ / Room 2",)"
      R"("calendar":"primary","color":"#f6bf26","description":"Agenda\nLink: https://docs.example/agenda.",)"
      R"("maps":"https://www.google.com/maps/search/?api=1&query=HQ%20%2F%20Room%202",)"
      R"("meeting":{"url":"https://meet.google.com/aaa","label":"Google Meet"},"organizer":"boss@example.com",)"
      R"("attendees":[{"name":"me@example.com","email":"me@example.com","status":"accepted","self":true},)"
      R"({"name":"Bo","email":"bo@example.com","status":"needsAction","self":false},)"
      R"({"name":"","email":"","status":"needsAction","self":false}],"my_status":"accepted",)"
      R"("organizer_self":true,"guests_can_modify":true,"recurring":true,"mine":false})");
}

TEST(FlattenEvent, AllDayMadeHereAndSparse) {
  // Poor data must not stop the view: an empty title, an unknown colour number and a guest list
  // that is a string are all replaced by defaults and not reported as errors.
  const Raw sparse = Raw::parse(R"({"id":")" + std::string(40, 'a') + R"(","start":{"date":"2024-05-10"},
      "end":{"date":"2024-05-11"},"summary":"","colorId":"99","attendees":"x","organizer":{"self":true,"displayName":"Me"}})");
  const Json flat = flatten_event(sparse, "team@group");
  EXPECT_EQ(flat["title"], "(no title)");
  EXPECT_EQ(flat["start"], "2024-05-10");
  EXPECT_EQ(flat["end"], "2024-05-11");
  EXPECT_EQ(flat["all_day"], true);
  // Absent links, colours and answers are null, while an absent location is an empty string.
  EXPECT_TRUE(flat["link"].is_null());
  EXPECT_EQ(flat["location"], "");
  EXPECT_TRUE(flat["color"].is_null());
  EXPECT_TRUE(flat["maps"].is_null());
  EXPECT_TRUE(flat["meeting"].is_null());
  EXPECT_EQ(flat["organizer"], "Me");
  EXPECT_EQ(flat["attendees"], Json::array());
  EXPECT_TRUE(flat["my_status"].is_null());
  EXPECT_EQ(flat["organizer_self"], true);
  EXPECT_EQ(flat["recurring"], false);
  EXPECT_EQ(flat["mine"], true) << "a 40-character id is one this program made";
  // The second sign of an event made here is a source titled "Original message"; this id is far
  // too short to count by itself.
  EXPECT_EQ(flatten_event(Raw::parse(R"({"id":"x","source":{"title":"Original message","url":"u"}})"),
                          "primary")["mine"],
            true);
  EXPECT_EQ(flatten_event(Raw::parse(R"({})"), "primary")["organizer_self"], true)
      << "no organizer: the user's own";

  Raw crowded = Raw::parse(R"({"id":"c","attendees":[]})");
  // Forty guests with the user at index 35, beyond the thirty that are kept. The user's answer
  // therefore has to be looked up in the full list, not in the shortened one.
  for (int i = 0; i < 40; ++i) crowded["attendees"].push_back({{"email", "p" + std::to_string(i) + "@x"}});
  crowded["attendees"][35]["self"] = true;
  crowded["attendees"][35]["responseStatus"] = "declined";
  crowded["description"] = std::string(5000, 'd') + "é";
  const Json many = flatten_event(crowded, "primary");
  EXPECT_EQ(many["attendees"].size(), 30U);
  EXPECT_EQ(many["my_status"], "declined") << "the user's answer counts even past the first thirty";
  // The part kept holds only "d", one octet each, so 4000 octets are also 4000 characters.
  EXPECT_EQ(many["description"].get<std::string>().size(), 4000U);
}

TEST(FlattenEvents, CancelledOnesAreLeftOutAndOrderKept) {
  const Raw answer =
      Raw::parse(R"({"items":[{"id":"a","status":"confirmed"},{"id":"b","status":"cancelled"},"junk",
      {"id":"c"}]})");
  const Json events = flatten_events(answer, "primary");
  // The string "junk" is no event and is skipped without an error. The last entry has no status at
  // all, which does not count as cancelled.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0]["id"], "a");
  EXPECT_EQ(events[1]["id"], "c");
  // An answer without an items list gives an empty array, so callers can go through the result
  // without checking it first.
  EXPECT_EQ(flatten_events(Raw::parse(R"({"error":1})"), "primary"), Json::array());
}

TEST(KnownLinks, EverySecureLinkAnEventShows) {
  Json events = Json::array({flatten_event(google_event_resource(), "primary")});
  events.push_back(flatten_event(
      Raw::parse(R"({"id":"x","htmlLink":"http://insecure.example/e","location":"https://maps.example/p;"})"),
      "primary"));
  // For each event the order is its own link, the meeting, the maps link, then links found in its
  // text. The second event's plain http link is left out. Its location shows both treatments: the
  // maps link encodes the text whole, with the semicolon as %3B, while the link read out of the
  // text loses it.
  EXPECT_EQ(known_links(events),
            (std::vector<std::string>{
                "https://www.google.com/calendar/event?eid=1", "https://meet.google.com/aaa",
                "https://www.google.com/maps/search/?api=1&query=HQ%20%2F%20Room%202",
                "https://docs.example/agenda",
                "https://www.google.com/maps/search/?api=1&query=https%3A%2F%2Fmaps.example%2Fp%3B",
                "https://maps.example/p"}));
}

TEST(CalendarEntries, ListedInOrderWithTheFallback) {
  const Raw answer = Raw::parse(R"({"items":[
      {"id":"b@x","summary":"beta","backgroundColor":"#16A765","accessRole":"reader","selected":false},
      {"id":"gone@x","summary":"Gone","deleted":true},
      {"id":"hid@x","summary":"Hidden","hidden":true},
      {"id":"me@x","summary":"me@x","primary":true,"accessRole":"owner"},
      {"id":"a@x","summary":"Zed","summaryOverride":"Alpha","accessRole":"writer"},
      {"id":"c@x","summary":"Éclair","accessRole":"freeBusyReader"},
      {"summary":"no id"}]})");
  // The main calendar comes first and is renamed from its address to "primary"; the others follow
  // by the name shown, where an override wins over the summary. Deleted and hidden entries and one
  // without an id are dropped. A calendar is shown unless selected is false, and only the owner
  // and writer roles make it writable. Without a background colour it gets #7986cb.
  EXPECT_EQ(
      calendar_entries(answer).dump(),
      R"([{"id":"primary","name":"me@x","color":"#7986cb","primary":true,"listed":true,"shown":true,"writable":true},)"
      R"({"id":"a@x","name":"Alpha","color":"#7986cb","primary":false,"listed":true,"shown":true,"writable":true},)"
      R"({"id":"b@x","name":"beta","color":"#0b8043","primary":false,"listed":true,"shown":false,"writable":false},)"
      R"({"id":"c@x","name":"Éclair","color":"#7986cb","primary":false,"listed":true,"shown":true,"writable":false}])");
  // This entry has no "shown" key, unlike the ones built from a real answer, so a reader has to
  // allow for its absence.
  const std::string fallback =
      R"([{"id":"primary","name":"Calendar","color":"#7986cb","primary":true,"listed":false,"writable":true}])";
  EXPECT_EQ(fallback_calendars().dump(), fallback);
  // An empty list, a list with nothing usable in it and an answer that is not even an object all
  // lead to the same fallback, so the view has a calendar to show.
  EXPECT_EQ(calendar_entries(Raw::parse(R"({"items":[]})")).dump(), fallback);
  EXPECT_EQ(calendar_entries(Raw::parse(R"({"items":[{"id":"x","deleted":true}]})")).dump(), fallback);
  EXPECT_EQ(calendar_entries(Raw::parse(R"("nonsense")")).dump(), fallback);
}

TEST(MarkEditable, WritableCalendarAndTheUserMayChangeIt) {
  const Json calendars = Json::parse(R"([{"id":"primary","writable":true},{"id":"ro@x","writable":false}])");
  Json events = Json::parse(R"([
      {"calendar":"primary","organizer_self":true,"guests_can_modify":false},
      {"calendar":"primary","organizer_self":false,"guests_can_modify":true},
      {"calendar":"primary","organizer_self":false,"guests_can_modify":false},
      {"calendar":"ro@x","organizer_self":true,"guests_can_modify":true},
      {"calendar":"unknown","organizer_self":true}])");
  // Marks the events in place. An event is editable when its calendar is writable and the user
  // either organizes it or may change it as a guest. The fourth event meets both personal
  // conditions but sits on a read-only calendar; the last names a calendar that is not in the
  // list, which counts as not writable.
  mark_editable(events, calendars);
  std::vector<bool> editable;
  for (const auto& e : events) editable.push_back(e["editable"].get<bool>());
  EXPECT_EQ(editable, (std::vector<bool>{true, true, false, false, false}));
}

TEST(ViewRange, DefaultsToTheMonthAndSixWeeksInLocalDays) {
  const auto paris = testing::zone("Europe/Paris");
  struct Case {
    const char* now;
    std::optional<std::string> from;
    std::optional<std::string> to;
    const char* start;
    const char* end;
  };
  // Six weeks are counted as 42 local days. Counting 42 times 24 hours from midnight on 1 March
  // would end at 01:00 on 12 April, because an hour is skipped on 31 March.
  const std::vector<Case> cases{
      // Six weeks from 1 March cross the change to summer time and still end at local midnight.
      {"2024-03-15T12:00:00Z", std::nullopt, std::nullopt, "2024-03-01T00:00:00+01:00",
       "2024-04-12T00:00:00+02:00"},
      // Just after local midnight on 1 May, which is still 30 April in UTC.
      {"2024-04-30T22:30:00Z", std::nullopt, std::nullopt, "2024-05-01T00:00:00+02:00",
       "2024-06-12T00:00:00+02:00"},
      {"2024-03-15T12:00:00Z", "2024-10-20", std::nullopt, "2024-10-20T00:00:00+02:00",
       "2024-12-01T00:00:00+01:00"},
      {"2024-03-15T12:00:00Z", "2024-01-01T00:00:00Z", "2024-01-08T00:00:00Z", "2024-01-01T01:00:00+01:00",
       "2024-01-08T01:00:00+01:00"},
      {"2024-03-15T12:00:00Z", "garbage", "", "2024-03-01T00:00:00+01:00", "2024-04-12T00:00:00+02:00"},
  };
  for (const auto& c : cases) {
    // A bare date means local midnight, and an end that is not given is six weeks after that
    // start: 20 October leads to 1 December. A full time keeps its instant and is only shown in
    // the local zone, so midnight UTC becomes 01:00. Unreadable or empty text falls back to the
    // default and raises no error.
    const ViewRange range = view_range(c.from, c.to, at(c.now), paris);
    EXPECT_EQ(range.from.iso(), c.start) << c.now;
    EXPECT_EQ(range.to.iso(), c.end) << c.now;
  }
}

TEST(ViewItems, DatedPendingAndApprovedItemsInRange) {
  // The range includes its start and excludes its end, so neighbouring ranges never show an item
  // twice.
  const ViewRange range{at("2024-05-01T00:00:00+02:00"), at("2024-06-01T00:00:00+02:00")};
  auto mail = item("gmail", "gm:a@b:1", "2024-05-10T07:00:00+00:00");
  mail.sender = "Ann <ann@example.com>";
  mail.end_at = "2024-05-10T08:00:00+00:00";
  mail.time_known = true;
  // A stored calendar record is what makes on_calendar true in the entry below.
  mail.scheduled = Json::parse(R"({"calendar":{"how":"google","id":"e"}})");
  // The times are passed on with their own offset, +00:00, although the range is given at +02:00;
  // only the comparison is between instants.
  EXPECT_EQ(view_item(mail, range)->dump(),
            R"({"guid":"gm:a@b:1","source":"gmail","status":"pending","kind":"mail",)"
            R"("title":"Reply to Ann <ann@example.com>","who":"Ann <ann@example.com>",)"
            R"("start":"2024-05-10T07:00:00+00:00","end":"2024-05-10T08:00:00+00:00","all_day":false,)"
            R"("time_known":true,"on_calendar":true})");

  // Sits exactly on the start of the range, so this row checks both how a missing offset is read
  // and that the first instant is included.
  auto school = item("canvas", "c1", "2024-04-30T22:00:00");  // no offset: UTC, so 1 May 00:00 in Paris
  school.status = "approved";
  school.title = "Essay";
  const auto entry = view_item(school, range);
  ASSERT_TRUE(entry) << "the start of the range is included";
  EXPECT_EQ((*entry)["kind"], "school");
  EXPECT_EQ((*entry)["title"], "Essay");
  EXPECT_EQ((*entry)["end"], nullptr);

  struct Hidden {
    const char* why;
    core::ReviewItem row;
  };
  auto dismissed = item("imessage", "d", "2024-05-10T07:00:00Z");
  dismissed.status = "dismissed";
  // The status alone would keep this row in view; it is the done mark in its tasks record that
  // hides it.
  auto done_task = item("canvas", "t", "2024-05-10T07:00:00Z");
  done_task.scheduled = Json::parse(R"({"tasks":{"id":"t","done":true}})");
  const std::vector<Hidden> hidden{
      {"dismissed", dismissed},
      {"undated", item("imessage", "u")},
      {"unreadable due", item("imessage", "x", "someday")},
      {"the end of the range is excluded", item("imessage", "e", "2024-06-01T00:00:00+02:00")},
      {"before the range", item("imessage", "b", "2024-04-30T23:59:59+02:00")},
      {"its task is done", done_task},
  };
  for (const auto& h : hidden) EXPECT_EQ(view_item(h.row, range), std::nullopt) << h.why;
  // The error key is written even when there is none, as null, so a reader can test it without
  // first asking whether it exists.
  EXPECT_EQ(view_answer(Json::array(), Json::array(), "mac", Json::array(), std::nullopt).dump(),
            R"({"events":[],"items":[],"calendar":"mac","calendars":[],"error":null})");
  EXPECT_EQ(view_answer(Json::array(), Json::array(), "a@b", fallback_calendars(),
                        "Could not reach Google")["error"],
            "Could not reach Google");
}

TEST(Follow, WhatAnItemTakesFromItsEvent) {
  const auto paris = testing::zone("Europe/Paris");
  // Both shapes of an event are accepted: Google's own, with a summary and nested start and end,
  // and the flattened one with a title, plain strings and an all_day flag. This is the first
  // shape.
  const auto raw_all_day = followed_from_event(
      Raw::parse(R"({"summary":"Trip","start":{"date":"2024-03-31"},"end":{"date":"2024-04-02"}})"), paris);
  ASSERT_TRUE(raw_all_day);
  EXPECT_EQ(raw_all_day->title, "Trip");
  EXPECT_TRUE(raw_all_day->all_day);
  // The clocks go forward on this very day, so local midnight plus twelve hours would be 13:00.
  // Noon has to be set as a wall-clock time.
  EXPECT_EQ(raw_all_day->due.iso(), "2024-03-31T12:00:00+02:00") << "noon local, after the change of clocks";
  // For an all-day event end stays empty and last_day carries the length; kept_end() then gives
  // the value that is worth storing.
  EXPECT_EQ(raw_all_day->end, std::nullopt);
  EXPECT_EQ(raw_all_day->last_day->iso(), "2024-04-01T12:00:00+02:00") << "the day before Google's end date";
  EXPECT_EQ(raw_all_day->kept_end(), raw_all_day->last_day);
  const auto one_day = followed_from_event(
      Raw::parse(R"({"title":"Fair","start":"2024-03-30","end":"2024-03-31","all_day":true})"), paris);
  ASSERT_TRUE(one_day);
  EXPECT_EQ(one_day->due.iso(), "2024-03-30T12:00:00+01:00");
  // Google's end of 31 March means the last day is the 30th, the same as the due day, so nothing
  // is kept.
  EXPECT_EQ(one_day->kept_end(), std::nullopt) << "one day has no end of its own";

  const auto flat_timed = followed_from_event(
      Raw::parse(
          R"({"title":"Call","start":"2024-05-10T07:00:00Z","end":"2024-05-10T08:00:00Z","all_day":false})"),
      paris);
  ASSERT_TRUE(flat_timed);
  // Timed events keep their instant and are shown in the zone passed in: 07:00 UTC is 09:00 in
  // Paris in May.
  EXPECT_EQ(flat_timed->due.iso(), "2024-05-10T09:00:00+02:00");
  EXPECT_EQ(flat_timed->end->iso(), "2024-05-10T10:00:00+02:00");
  EXPECT_FALSE(flat_timed->all_day);

  const auto untitled =
      followed_from_event(Raw::parse(R"({"start":{"dateTime":"2024-05-10T07:00:00Z"}})"), paris);
  ASSERT_TRUE(untitled);
  // No "(no title)" is filled in here, unlike in a flattened event, so the placeholder cannot end
  // up as an item's title.
  EXPECT_EQ(untitled->title, "");
  EXPECT_EQ(untitled->end, std::nullopt);
  // An item needs a due time, so an event whose start is unreadable or absent gives nothing to
  // follow.
  EXPECT_EQ(followed_from_event(Raw::parse(R"({"start":{"dateTime":"soon"}})"), paris), std::nullopt);
  EXPECT_EQ(followed_from_event(Raw::parse(R"({"title":"x"})"), paris), std::nullopt);
}

TEST(EventEdits, ReadAndFollowed) {
  const auto paris = testing::zone("Europe/Paris");
  const EventEdits edits = read_event_edits(
      Raw::parse(
          R"({"title":"","location":"HQ","start":"2024-05-10T09:00","end":"nonsense","all_day":false})"),
      paris);
  // An empty title and an absent description are different things: the first was sent and is kept
  // as an empty string, the second stays unset and so names no change.
  EXPECT_EQ(edits.title, "");
  EXPECT_EQ(edits.location, "HQ");
  EXPECT_EQ(edits.description, std::nullopt);
  // The text has no offset, so it is read as wall-clock time in the zone passed in, which is
  // +02:00 in May.
  EXPECT_EQ(edits.start->iso(), "2024-05-10T09:00:00+02:00");
  EXPECT_EQ(edits.end, std::nullopt) << "an unreadable time becomes absent";
  auto row = item("imessage", "g", "2024-05-01T07:00:00Z");
  row.title = "Stored";
  // Combines the edit with the stored row: the due time comes from the edit, and the row's title
  // steps in where the edit has none to offer.
  const auto followed = followed_from_edit(edits, row);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->title, "Stored") << "an empty edited title keeps the item's";
  EXPECT_EQ(followed->due, *edits.start);
  EXPECT_EQ(followed_from_edit(read_event_edits(Raw::parse(R"({"title":"x"})"), paris), row), std::nullopt)
      << "without a readable start the item does not follow";
  // A field of the wrong type is refused, in contrast to a time that cannot be read, which is only
  // dropped. The same goes for a body that is not an object.
  EXPECT_THROW(read_event_edits(Raw::parse(R"({"location":3})"), paris), PlannerError);
  EXPECT_THROW(read_event_edits(Raw::parse(R"([1])"), paris), PlannerError);
}

}  // namespace
}  // namespace ferrowin::calendar
