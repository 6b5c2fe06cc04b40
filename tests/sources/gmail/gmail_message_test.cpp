// One Gmail message resource read into a Signal, or dropped for a reason.

#include <gtest/gtest.h>

#include "bench/generators/mail_builder.hpp"
#include "sources/gmail/message.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::gmail {
namespace {

using bench::attachment;
using bench::HeaderList;
using bench::leaf;
using bench::mail;
using bench::multipart;
using bench::raw_leaf;
using nlohmann::json;

// The mailbox owner's address. It appears in each guid and decides direction: mail from it is
// outbound, mail from others inbound.
constexpr std::string_view ME = "me@example.com";

// A minimal event whose start is in UTC, so the expected due time is the same whatever zone the
// reader is given.
const std::string INVITE =
    "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nDTSTART:20260115T150000Z\r\nSUMMARY:Review\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// Headers of an ordinary personal mail to the owner, with nothing in them that the filters object
// to. Tests add or replace headers to bring about a drop.
HeaderList from_sam(std::string subject = "Budget review") {
  return {
      {"From", "\"Sam Lee\" <sam@example.com>"}, {"To", "me@example.com"}, {"Subject", std::move(subject)}};
}

// Tests build a resource as JSON and pass it through `read` or `kept`. `read` returns the signal
// or the reason it was dropped, while `kept` is for mail that should survive and hands back the
// signal itself.
class GmailMessageTest : public ::testing::Test {
 protected:
  // The resource is turned into text first because `read_message` parses text, so its JSON
  // handling is exercised too. An omitted `fetch` is passed on empty.
  MessageRead read(const json& resource, const AttachmentFetch& fetch = {}) {
    return read_message(resource.dump(), ME, fetch, zone_);
  }
  // Records a failure if the message was dropped, but still returns a blank signal, so the
  // caller's comparisons fail in the ordinary way and no empty optional is read. An ASSERT could
  // not be used here, since it needs a function returning void.
  core::Signal kept(const json& resource, const AttachmentFetch& fetch = {}) {
    auto result = read(resource, fetch);
    EXPECT_EQ(result.dropped, Dropped::None);
    return result.signal.value_or(core::Signal{});
  }

  // A zone away from UTC, so that times expected with +00:00 show that UTC instants are not
  // shifted into the local zone.
  util::Zone zone_ = *util::Zone::named("America/New_York");
};

// The HTML stands first in the tree and the plain text lies one level deeper, inside a
// multipart/related. Taking the first text found would give the wrong part.
TEST_F(GmailMessageTest, PlainTextWinsOverAnEarlierHtmlAlternative) {
  const json payload = multipart(
      "multipart/mixed",
      {multipart("multipart/alternative",
                 {leaf("text/html", "<p>HTML <b>copy</b></p>"),
                  multipart("multipart/related", {leaf("text/plain",
                                                       "Hi Ana,\nCan you please confirm the budget by "
                                                       "Friday at 5pm?\n\nOn Mon Sam wrote:\n> old")})}),
       leaf("application/pdf", "%PDF-1.4")});
  const auto s = kept(mail("m1", from_sam(), payload));
  EXPECT_EQ(s.source, "gmail");
  EXPECT_EQ(s.guid, "gm:me@example.com:m1");
  // The date is in milliseconds since 1970: 1767950000000 gives 09:13:20 UTC on 9 January 2026.
  EXPECT_EQ(s.sent_at.iso(), "2026-01-09T09:13:20+00:00");
  EXPECT_EQ(s.direction, core::Direction::Inbound);
  // The subject, a line break, then the cleaned text. Everything from "On Mon Sam wrote:" down is
  // the earlier mail and is cut.
  EXPECT_EQ(s.body, "Budget review\nHi Ana,\nCan you please confirm the budget by Friday at 5pm?");
  EXPECT_EQ(s.sender, "Sam Lee");
  EXPECT_EQ(s.thread_id, "t1");
  EXPECT_EQ(s.thread_name, "Budget review");
  EXPECT_FALSE(s.is_group);
  EXPECT_TRUE(s.matched.empty());
  EXPECT_EQ(s.stated_due, std::nullopt);
  // The summary comes from the body without the greeting line, and the subject is not part of it.
  EXPECT_EQ(s.summary, "Can you please confirm the budget by Friday at 5pm?");
}

// With no plain text to prefer, the HTML is used. Tags between the sentence and "Q" leave a single
// space, so the words do not run together, and the entity stays as written.
TEST_F(GmailMessageTest, HtmlOnlyMailIsReadWithoutItsTags) {
  const json payload = multipart("multipart/alternative",
                                 {leaf("text/html",
                                       "<div><p>Can you <b>review</b> the draft by Friday?</p><br>Q&amp;A "
                                       "after</div>")});
  EXPECT_EQ(kept(mail("m2", from_sam("Draft"), payload)).body,
            "Draft\nCan you review the draft by Friday? Q&amp;A after");
}

// Damaged content must not lose the message: a part that cannot be decoded counts as empty, and
// the subject still makes a signal.
TEST_F(GmailMessageTest, BrokenPartsBecomeEmptyText) {
  struct Case {
    const char* name;
    json payload;
    std::string body;
  };
  // The decoder forgives some things and not others. Line breaks, surplus padding and a mix of "_"
  // and "/" are accepted. Five characters are refused, since one left over after a group of four
  // holds six bits, less than a byte, and so is more data after the padding. Refused data gives no
  // partial text, and an undecodable plain part gives way to the HTML. `raw_leaf` takes data
  // already encoded, `leaf` takes the text itself.
  const std::vector<Case> cases{
      {"bad_base64_plain_falls_to_html",
       multipart("multipart/alternative",
                 {raw_leaf("text/plain", "!!not base64!!"), leaf("text/html", "<p>From HTML</p>")}),
       "Subject\nFrom HTML"},
      {"cut_short_base64", raw_leaf("text/plain", "QUJDR"), "Subject"},
      {"padding_then_more", raw_leaf("text/plain", "QUI=QUI"), "Subject"},
      {"padded_and_wrapped", raw_leaf("text/plain", "SGVs\r\nbG8=="), "Subject\nHello"},
      {"standard_alphabet", raw_leaf("text/plain", "Pz8_Pz8/"), "Subject\n??????"},
      {"invalid_utf8", leaf("text/plain", "caf\xC3 ok \xFF"), "Subject\ncaf\xEF\xBF\xBD ok \xEF\xBF\xBD"},
      {"no_parts_at_all", json::object(), "Subject"},
      {"parts_not_a_list", json{{"mimeType", "multipart/mixed"}, {"parts", "x"}}, "Subject"},
  };
  for (const auto& c : cases) {
    // Uses `read` and not `kept`, so that a failure can name its case.
    const auto result = read(mail("m", from_sam("Subject"), c.payload));
    ASSERT_TRUE(result.signal) << c.name;
    EXPECT_EQ(result.signal->body, c.body) << c.name;
    // The summary is cut from the same repaired text, so it must be valid UTF-8 as well.
    EXPECT_TRUE(util::is_valid_utf8(result.signal->summary)) << c.name;
  }
}

TEST_F(GmailMessageTest, InvitationsSetTheDueTimeAndExemptFromTheFilters) {
  HeaderList bulk = from_sam("Invitation: Review");
  // On its own this header gets a mail dropped as bulk; here the calendar part outweighs it.
  bulk.emplace_back("List-Unsubscribe", "<mailto:unsubscribe@example.com>");
  const json body = leaf("text/plain", "Review of the budget");

  // The part's type carries a parameter, "method=REQUEST", which must not hide that it is a
  // calendar.
  const auto inline_invite = kept(
      mail("m3", bulk, multipart("multipart/mixed", {body, leaf("text/calendar; method=REQUEST", INVITE)})));
  ASSERT_TRUE(inline_invite.stated_due);
  EXPECT_EQ(inline_invite.stated_due->iso(), "2026-01-15T15:00:00+00:00");

  // Records the ids requested, to show which attachment was fetched and how often.
  std::vector<std::string> asked;
  const AttachmentFetch fetch = [&](const std::string& id) -> std::optional<std::string> {
    asked.push_back(id);
    // The callback returns the data still encoded in base64url, and the reader does the decoding.
    return bench::base64url(INVITE);
  };
  // The type is in capitals and the part has an attachment id in place of data, so the reader must
  // ignore case and call `fetch` for the content.
  const json by_attachment =
      mail("m4", bulk, multipart("multipart/mixed", {body, attachment("TEXT/CALENDAR", "att-7")}));
  const auto fetched = kept(by_attachment, fetch);
  EXPECT_EQ(asked, std::vector<std::string>{"att-7"});
  ASSERT_TRUE(fetched.stated_due);
  EXPECT_EQ(fetched.stated_due->iso(), "2026-01-15T15:00:00+00:00");

  // A refused attachment, or an invitation with nothing in it, still exempts the mail but gives no time.
  const auto refused = kept(by_attachment, [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(refused.stated_due, std::nullopt);
  EXPECT_EQ(kept(by_attachment).stated_due, std::nullopt) << "no fetch given reads as refused";
  // The sender would be dropped as a robot, so the exemption covers that filter as well as the
  // bulk one. An empty calendar part is enough for it.
  HeaderList robot = {{"From", "no-reply@google.com"}, {"Subject", "Updated invitation"}};
  const auto empty =
      kept(mail("m5", robot, multipart("multipart/mixed", {body, raw_leaf("text/calendar", "")})));
  EXPECT_EQ(empty.stated_due, std::nullopt);
}

// A message with neither subject nor text is dropped before its attachment is requested, which
// spares a network request for mail that will not be kept. The calendar part does not exempt it
// from being empty.
TEST_F(GmailMessageTest, ADroppedMessageFetchesNoAttachment) {
  int asked = 0;
  const AttachmentFetch fetch = [&](const std::string&) -> std::optional<std::string> {
    ++asked;
    return bench::base64url(INVITE);
  };
  const json empty = mail("m6", {{"From", "sam@example.com"}}, attachment("text/calendar", "att-1"));
  EXPECT_EQ(read(empty, fetch).dropped, Dropped::Empty);
  EXPECT_EQ(asked, 0);
}

TEST_F(GmailMessageTest, BulkMailIsDroppedUnlessItCarriesAnInvitation) {
  // Most of these count by being present, whatever their value. Precedence counts by its value, so
  // " Bulk " must be trimmed and lowered before it is compared. Header names match in any case.
  const std::vector<std::pair<std::string, std::string>> bulk_headers{
      {"List-Unsubscribe", "<mailto:x@example.com>"},
      {"LIST-ID", "news.example.com"},
      {"Feedback-ID", "1:2"},
      {"Auto-Submitted", "auto-generated"},
      {"X-SES-Outgoing", "2026"},
      {"Precedence", " Bulk "},
      {"precedence", "auto_reply"}};
  for (const auto& [name, value] : bulk_headers) {
    HeaderList headers = from_sam();
    headers.emplace_back(name, value);
    EXPECT_EQ(read(mail("m", headers, leaf("text/plain", "Weekly news"))).dropped, Dropped::Bulk)
        << name << ": " << value;
  }
  // Precedence with a value outside the bulk ones leaves the mail alone.
  HeaderList personal = from_sam();
  personal.emplace_back("Precedence", "first-class");
  EXPECT_EQ(read(mail("m", personal, leaf("text/plain", "Lunch?"))).dropped, Dropped::None);
}

TEST_F(GmailMessageTest, MailThatReadsAsBulkIsDroppedWithoutItsHeaders) {
  // The headers are a person's, so the wording alone must decide. The first five are told by their
  // subject, the last three by a phrase in the body such as an unsubscribe line.
  const std::vector<std::pair<std::string, std::string>> bulk{
      {"Your order #1234 has shipped", "It arrives Friday."},
      {"Shipping confirmation", "Out for delivery on Monday."},
      {"Your receipt from Corner Cafe", "Total $12.40"},
      {"Thank you for your purchase", "See you soon"},
      {"March newsletter", "Meetup on Thursday"},
      {"Meetup Thursday", "Join us at 7pm.\n\nTo unsubscribe from these emails, click here."},
      {"Sale", "Ends Sunday. View this email in your browser"},
      {"Reminder", "You are receiving this email because you signed up."},
  };
  for (const auto& [subject, text] : bulk) {
    EXPECT_EQ(read(mail("m", from_sam(subject), leaf("text/plain", text))).dropped, Dropped::Bulk) << subject;
  }
  // Near misses: "In order to" and "your package" use words from shop mail in ordinary sentences,
  // and must not be enough.
  const std::vector<std::pair<std::string, std::string>> personal{
      {"Dinner Friday?", "In order to book, I need a yes by Wednesday."},
      {"Re: the trip", "Did your package arrive? Call me."},
  };
  for (const auto& [subject, text] : personal) {
    EXPECT_EQ(read(mail("m", from_sam(subject), leaf("text/plain", text))).dropped, Dropped::None) << subject;
  }
}

TEST_F(GmailMessageTest, RobotSenders) {
  // The name before the "@" decides. Its words may be joined by "-", "_", "." or nothing, in any
  // case, and a tail may follow after "+", "-" or ".". The word itself must end there, so
  // "noreplyx" and "autobot" are not robots. An address without "@" is judged whole, and an empty
  // one is no robot.
  const std::vector<std::pair<std::string, bool>> cases{
      {"no-reply@example.com", true},
      {"NoReply@example.com", true},
      {"no_reply@example.com", true},
      {"no.reply@example.com", true},
      {"do-not-reply@example.com", true},
      {"donotreply@example.com", true},
      {"do_not.reply@example.com", true},
      {"notifications+abc@github.com", true},
      {"notification.center@example.com", true},
      {"alerts-team@example.com", true},
      {"mailer-daemon@example.com", true},
      {"bounce@example.com", true},
      {"auto+1@example.com", true},
      {"daemon", true},
      {"noreplyx@example.com", false},
      {"notificationsx@example.com", false},
      {"autobot@example.com", false},
      {"systems@example.com", false},
      {"sam@example.com", false},
      {"", false},
  };
  for (const auto& [address, robot] : cases) EXPECT_EQ(is_robot_sender(address), robot) << address;

  // The address is taken from inside the angle brackets, so the friendly display name does not
  // hide the robot.
  const json from_robot = mail("m", {{"From", "GitHub <notifications+abc@github.com>"}, {"Subject", "PR"}},
                               leaf("text/plain", "Please review"));
  EXPECT_EQ(read(from_robot).dropped, Dropped::Robot);
}

TEST_F(GmailMessageTest, OutboundMailHasNoSenderAndIsNamedForItsRecipient) {
  // The sender's address differs from the owner's in case alone and must still be recognised as
  // the owner. There is no subject, so the thread takes its name from the recipient.
  const HeaderList headers{{"From", "Me Myself <ME@Example.com>"}, {"To", "\"Lee, Sam\" <sam@example.com>"}};
  const auto s = kept(mail("m7", headers, leaf("text/plain", "I will send the slides by Monday.")));
  EXPECT_EQ(s.direction, core::Direction::Outbound);
  EXPECT_EQ(s.sender, std::nullopt);
  EXPECT_EQ(s.thread_name, "Lee, Sam");
  EXPECT_FALSE(s.is_group) << "a comma inside a quoted name is not a second address";
}

// None of the cases has a subject, so the thread name falls back on the sender and the two
// expected values agree.
TEST_F(GmailMessageTest, SenderThreadAndGroupFromTheHeaders) {
  struct Case {
    const char* name;
    HeaderList headers;
    std::optional<std::string> sender;
    std::optional<std::string> thread_name;
    bool group;
  };
  // The sender's name is sought as a display name, then as a comment in parentheses, then as the
  // bare address. A second address makes the mail a group whether it stands in To or Cc. When a
  // header is repeated the later one counts, even if its name is spelled in another case.
  const std::vector<Case> cases{
      {"address_only",
       {{"From", "sam@example.com"}, {"To", "me@example.com"}},
       "sam@example.com",
       "sam@example.com",
       false},
      {"comment_name", {{"From", "sam@example.com (Sam Lee)"}}, "Sam Lee", "Sam Lee", false},
      {"no_from", {{"To", "me@example.com"}}, std::nullopt, std::nullopt, false},
      {"two_recipients",
       {{"From", "Sam <sam@example.com>"}, {"To", "me@example.com, ana@example.com"}},
       "Sam",
       "Sam",
       true},
      {"cc",
       {{"From", "Sam <sam@example.com>"}, {"To", "me@example.com"}, {"Cc", "ana@example.com"}},
       "Sam",
       "Sam",
       true},
      {"later_header_wins",
       {{"From", "Old <old@example.com>"}, {"from", "New <new@example.com>"}},
       "New",
       "New",
       false},
  };
  for (const auto& c : cases) {
    const auto s = kept(mail("m", c.headers, leaf("text/plain", "Are we still on for Friday?")));
    EXPECT_EQ(s.sender, c.sender) << c.name;
    EXPECT_EQ(s.thread_name, c.thread_name) << c.name;
    EXPECT_EQ(s.is_group, c.group) << c.name;
  }
}

TEST_F(GmailMessageTest, SubjectAndBodyFormTheText) {
  // The subject is trimmed, and a body of white space adds neither text nor a line break after it.
  const auto subject_only = kept(mail("m", from_sam("  Call me  "), leaf("text/plain", " \n ")));
  EXPECT_EQ(subject_only.body, "Call me");
  // No sentence is borrowed from the subject when the body has none to offer.
  EXPECT_EQ(subject_only.summary, "");
  const auto body_only = kept(mail("m", {{"From", "sam@example.com"}}, leaf("text/plain", "Dinner at 7?")));
  EXPECT_EQ(body_only.body, "Dinner at 7?");
  // With both blank there is nothing to keep.
  EXPECT_EQ(read(mail("m", from_sam(""), leaf("text/plain", "\n"))).dropped, Dropped::Empty);
}

TEST_F(GmailMessageTest, TimestampsAndIdentifiers) {
  const json body = leaf("text/plain", "Dinner at 7?");
  // A message without a usable time is dropped and not given a made-up one. The three bad values
  // are an empty string, a word, and a number of twenty digits, which is beyond the 64-bit limit
  // of about 9.2 * 10^18.
  EXPECT_EQ(read(mail("m", from_sam(), body, "")).dropped, Dropped::Undated);
  EXPECT_EQ(read(mail("m", from_sam(), body, "soon")).dropped, Dropped::Undated);
  EXPECT_EQ(read(mail("m", from_sam(), body, "99999999999999999999")).dropped, Dropped::Undated);
  json numeric = mail("m", from_sam(), body);
  // The date normally comes as a string of digits; a JSON number must give the same instant.
  numeric["internalDate"] = 1767950000000;
  EXPECT_EQ(kept(numeric).sent_at.iso(), "2026-01-09T09:13:20+00:00");

  EXPECT_EQ(kept(mail("m8", from_sam(), body, "1767950000000", "")).thread_id, "m8")
      << "no thread: the message's id";
  // The guid is built from the id, so without one the message cannot be identified.
  json no_id = mail("m", from_sam(), body);
  no_id.erase("id");
  EXPECT_EQ(read(no_id).dropped, Dropped::Unreadable);
  // Text cut off in the middle, and then valid JSON that is a list and not an object; both are
  // unreadable.
  EXPECT_EQ(read_message("{\"id\": \"m\", ", ME, {}, zone_).dropped, Dropped::Unreadable);
  EXPECT_EQ(read_message("[1, 2]", ME, {}, zone_).dropped, Dropped::Unreadable);
}

TEST_F(GmailMessageTest, HostileTreesAreReadOrRefusedWithoutHarm) {
  // Ten thousand parts side by side: the text at the end is still found.
  std::vector<json> parts(10000, leaf("image/png", "x"));
  parts.push_back(leaf("text/plain", "Found me at the end."));
  EXPECT_EQ(kept(mail("m", from_sam("Wide"), multipart("multipart/mixed", std::move(parts)))).body,
            "Wide\nFound me at the end.");

  // Nesting past the JSON depth limit is refused before anything walks it.
  std::string deep = R"({"id":"m","internalDate":"1","payload":)";
  // Each round opens an object and a list, so 5,000 rounds nest 10,000 deep. The text is put
  // together by hand because dumping such a tree from the JSON library would recurse through each
  // level.
  for (int i = 0; i < 5000; ++i) deep += R"({"mimeType":"multipart/mixed","parts":[)";
  deep += leaf("text/plain", "deep").dump();
  // Closes the list and then the object of each level, in step with the loop above; the last brace
  // ends the resource.
  for (int i = 0; i < 5000; ++i) deep += "]}";
  deep += "}";
  EXPECT_EQ(read_message(deep, ME, {}, zone_).dropped, Dropped::Unreadable);

  // A huge body is kept to the body limit; a huge subject to the message limit.
  const auto huge =
      kept(mail("m", from_sam(std::string(200000, 's')), leaf("text/plain", std::string(5000000, 'b'))));
  // The limits are in bytes. The subject alone is 200,000 bytes and goes into both the body and
  // the thread name, so each has to be cut.
  EXPECT_LE(huge.body.size(), core::MAX_BODY_BYTES);
  EXPECT_LE(huge.thread_name->size(), core::MAX_BODY_BYTES);
  // With no subject the thread is named after the sender, so an overlong display name needs the
  // same limit.
  const HeaderList long_name{{"From", std::string(200000, 'n') + " <sam@example.com>"}};
  EXPECT_LE(kept(mail("m", long_name, leaf("text/plain", "Lunch?"))).thread_name->size(),
            core::MAX_BODY_BYTES);

  // The same header thousands of times: the last one counts.
  HeaderList repeated = from_sam();
  // Together with the one from `from_sam` this makes 5,001 subjects, the last of them "Take 4999".
  for (int i = 0; i < 5000; ++i) repeated.emplace_back("Subject", "Take " + std::to_string(i));
  EXPECT_EQ(kept(mail("m", repeated, leaf("text/plain", "x y z"))).thread_name, "Take 4999");
}

}  // namespace
}  // namespace ferrowin::sources::gmail
