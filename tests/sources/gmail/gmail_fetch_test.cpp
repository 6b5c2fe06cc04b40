// Reading a mailbox over real HTTP from the fake Gmail: the listing's pages and cap, fetching only what
// is fresh, invitations held in attachments, refused messages, and hostile mail that must be read
// within bounds or skipped while the read goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sources/gmail/fetch.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_gmail.hpp"

namespace ferrowin::sources::gmail {
namespace {

using ::testing::ElementsAre;
using testing::FakeGmail;
using testing::FakeGoogle;
using ::testing::HasSubstr;

// The mailbox address doubles as the account the fake grants access to, and it is part of the
// guids the tests expect, so both sides of a comparison are built from this one value.
constexpr std::string_view ME = FakeGoogle::DEFAULT_ACCOUNT;

// Makes a whole RFC 822 message with one plain text part. The default sender is a person, so a
// test that wants mail from a robot passes its own From value.
std::string person_mail(const std::string& subject, const std::string& body,
                        const std::string& from = "Sam Lee <sam@example.com>") {
  return "From: " + from + "\r\nTo: person@example.com\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + body + "\r\n";
}

// An invitation sent as Google Calendar sends it: text and HTML alternatives, the event inline, and the
// same event again as an attached invite.ics; here only the attachment carries it.
std::string invitation_by_attachment(const std::string& start) {
  // The event starts at the given DTSTART text, which goes in as it stands. A test can therefore
  // foresee the due time the reader should find.
  const std::string ics = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nDTSTART:" + start +
                          "\r\nSUMMARY:Budget review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Encodes the calendar text as standard base64, since the attachment part below declares that
  // transfer encoding.
  std::string b64;
  {
    static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned bits = 0;
    int held = 0;
    for (const char c : ics) {
      // Eight new bits come in at the low end. Old bits run off the high end of the unsigned value
      // without harm, because just the lowest `held` bits are read again.
      bits = (bits << 8u) | static_cast<unsigned char>(c);
      held += 8;
      // Takes six bits at a time from the top of those held. After one byte 8 bits give one
      // character and leave 2, after the second 10 give one and leave 4, and after the third 12
      // give two and leave none.
      while (held >= 6) {
        held -= 6;
        b64 += A[(bits >> held) & 63u];
      }
    }
    // The 2 or 4 bits left over are moved up to fill a six-bit group with zeros at its end. The
    // loop after it pads with "=" to a multiple of four characters.
    if (held > 0) b64 += A[(bits << (6 - held)) & 63u];
    while (b64.size() % 4 != 0) b64 += '=';
  }
  // The List-Unsubscribe header would mark ordinary mail as bulk, so this message is kept on the
  // strength of its calendar part. The HTML stands before the plain text, and the plain text has a
  // quoted-printable soft break ("=" at the line end) that joins "Wednesday" to "at 5pm".
  return "From: Calendar <calendar-notification@google.com>\r\nTo: person@example.com\r\n"
         "Subject: Invitation: Budget review @ Thu Jan 15, 2026\r\nList-Unsubscribe: "
         "<mailto:u@example.com>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
         "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>You have been invited to <b>Budget "
         "review</b></p>\r\n"
         "--alt\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n"
         "You have been invited to Budget review. Please confirm by Wednesday =\r\nat 5pm.\r\n"
         "--alt--\r\n"
         "--outer\r\nContent-Type: text/calendar; charset=UTF-8; method=REQUEST; name=\"invite.ics\"\r\n"
         "Content-Disposition: attachment; filename=\"invite.ics\"\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\n" +
         b64 + "\r\n--outer--\r\n";
}

// Runs the real reader against a fake server. SetUp obtains a token, a test puts mail in `box`,
// `read_box` performs one read, and the test then compares the tally and signals with the requests
// that `box` counted. `google` is declared first because `box` and `auth` are constructed from it,
// and members are built in the order of their declaration.
class GmailFetchTest : public ::testing::Test {
 protected:
  FakeGoogle google;
  FakeGmail box{google};
  accounts::GoogleAuth auth{google.base()};
  std::string token;
  // A fixed zone, so that results do not depend on the machine that runs the tests.
  util::Zone zone = util::Zone::utc();

  // The client must be known before a grant is made for it, and the grant must exist before an
  // access token can be drawn from it. The scopes are the ones the program itself uses for mail.
  void SetUp() override {
    google.add_client("client", "secret");
    const std::vector<std::string> scopes(accounts::MAIL_SCOPES.begin(), accounts::MAIL_SCOPES.end());
    token = *google.access_token_for(google.grant("client", std::string(ME), scopes));
  }

  // What one read gave back: its counts, and the signals in the order in which the reader handed
  // them over.
  struct Result {
    ReadTally tally;
    std::vector<core::Signal> signals;
  };
  // Each call is a complete read with a new Result, while the request counters in `box` run on
  // between calls. With the default empty `fresh` nothing is held back as already seen.
  Result read_box(const FreshTest& fresh = {}, int days = 30) {
    Result out;
    out.tally = read(
        auth, token, ME, days, fresh, [&](core::Signal&& s) { out.signals.push_back(std::move(s)); }, zone);
    return out;
  }
  // Message i is dated i * 0.001 days (86.4 seconds) before the newest, so message 0 heads the
  // listing and no two share a time. Even 2,300 of them span about 2.3 days, well inside a 30-day
  // window.
  void fill(int count, double newest_days_ago = 0.01) {
    for (int i = 0; i < count; ++i)
      box.add(person_mail("Note " + std::to_string(i), "Lunch on Friday?"),
              FakeGmail::days_ago(newest_days_ago + i * 0.001));
  }
};

TEST_F(GmailFetchTest, ListingFollowsPagesUpToTheCap) {
  // 300 more than the listing may return, so that the cap ends it and not the end of the mailbox.
  fill(2300);
  box.add(person_mail("Old", "From last year"), FakeGmail::days_ago(40));
  const auto ids = list_ids(auth, token, 30);
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_EQ(box.lists(), 4u);  // three full pages and a fourth, never a fifth
  // A set drops duplicates, so equal sizes mean that no id came back on two pages.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  // Listing yields ids alone; no message is fetched until a read has decided which ones it wants.
  EXPECT_EQ(box.gets(), 0u);
  EXPECT_THAT(box.last_query(), HasSubstr("newer_than:30d in:inbox"));

  // A window of zero days is raised to one in the query.
  list_ids(auth, token, 0);
  EXPECT_THAT(box.last_query(), HasSubstr("newer_than:1d "));
}

// Five messages aged one to five days, one for each outcome: seen before, refused by the server,
// dropped as a robot's, kept as an invitation, and kept as plain mail. The listing is newest
// first, so they are met in the order they are added here.
TEST_F(GmailFetchTest, OnlyFreshMessagesAreFetchedAndRefusedOnesSkipped) {
  const std::string seen =
      box.add(person_mail("Seen before", "Can you send the form by Monday?"), FakeGmail::days_ago(1));
  const std::string refused = box.add(person_mail("Refused", "Meet on Tuesday?"), FakeGmail::days_ago(2));
  box.refuse(refused);
  const std::string robot =
      box.add(person_mail("Your order", "Shipped.", "Shop <no-reply@shop.example>"), FakeGmail::days_ago(3));
  const std::string invite = box.add(invitation_by_attachment("20260115T150000Z"), FakeGmail::days_ago(4));
  const std::string plain = box.add(
      person_mail("Budget", "Hi Ana,\nplease confirm the budget by Friday at 5pm."), FakeGmail::days_ago(5));

  // The reader passes guids, not Gmail's bare ids, and fetches what comes back. This one removes a
  // single guid and leaves the order of the rest as it was.
  const FreshTest fresh = [&](const std::vector<std::string>& guids) {
    std::vector<std::string> out;
    for (const auto& g : guids)
      if (g != guid(ME, seen)) out.push_back(g);
    return out;
  };
  const Result r = read_box(fresh);
  EXPECT_EQ(box.lists(), 1u);
  EXPECT_EQ(box.gets(), 4u);  // everything but the message seen before
  // A refused message is counted but not named in `passed_over`, which leaves it open to a later
  // read. The robot's mail was read and rejected for good, so its guid is reported there.
  EXPECT_EQ(r.tally.refused, 1u);
  EXPECT_THAT(r.tally.passed_over, ElementsAre(guid(ME, robot)));
  // Four fetched, less one refused and one from a robot, leaves two. The check must stop the test
  // when it fails, because the lines below index into the list.
  ASSERT_EQ(r.signals.size(), 2u);
  // Listing order, newest first.
  EXPECT_EQ(r.signals[0].guid, guid(ME, invite));
  ASSERT_TRUE(r.signals[0].stated_due);
  EXPECT_EQ(r.signals[0].stated_due->iso(), "2026-01-15T15:00:00+00:00");
  EXPECT_EQ(r.signals[0].body.substr(0, 44), "Invitation: Budget review @ Thu Jan 15, 2026");
  // The calendar data came by a request of its own, counted apart from the four message fetches.
  EXPECT_EQ(box.attachment_gets(), 1u);
  EXPECT_EQ(r.signals[1].guid, guid(ME, plain));
  EXPECT_EQ(r.signals[1].summary, "please confirm the budget by Friday at 5pm.");
}

// The calendar part still exempts the mail from the bulk filter when its content cannot be had.
// The signal is therefore kept, and just the due time is absent.
TEST_F(GmailFetchTest, ARefusedAttachmentLeavesTheInvitationEmpty) {
  box.add(invitation_by_attachment("20260115T150000Z"), FakeGmail::days_ago(1));
  box.refuse_attachments(true);
  const Result r = read_box();
  ASSERT_EQ(r.signals.size(), 1u);
  EXPECT_FALSE(r.signals[0].stated_due);
}

TEST_F(GmailFetchTest, AtMostFourHundredAreFetchedPerRead) {
  fill(450);
  const Result r = read_box();
  // `listed` counts what the listing returned, before the fetch limit applies: 450 listed, 400
  // fetched, 50 left for later.
  EXPECT_EQ(r.tally.listed, 450u);
  EXPECT_EQ(box.gets(), FETCH_LIMIT);
  EXPECT_EQ(r.signals.size(), FETCH_LIMIT);
}

TEST_F(GmailFetchTest, ARefusedListingIsTheMailboxsFailure) {
  // With its grants ended the token no longer works, so the very first request, the listing, is
  // answered with 401.
  google.end_grants_of(std::string(ME));
  try {
    read_box();
    // Reached just when no exception came. An empty result would look like an empty mailbox, so
    // the error has to reach the caller.
    FAIL() << "a refused listing must fail the read";
  } catch (const accounts::AuthError& e) {
    EXPECT_EQ(e.status, 401);
  }
  EXPECT_EQ(box.gets(), 0u);
}

// A message resource as text, built without a JSON library so that shapes too deep or too large for
// one can be served.
std::string resource_text(const std::string& id, const std::string& headers_json,
                          const std::string& payload_rest) {
  // Both JSON arguments go in verbatim with no escaping. `headers_json` must be a complete array,
  // and `payload_rest` the remaining members of the payload without braces, since the closing "}}"
  // here ends the payload and then the resource.
  return R"({"id":")" + id + R"(","threadId":")" + id +
         R"(","internalDate":"1767950000000","payload":{"headers":)" + headers_json + "," + payload_rest +
         "}}";
}
// The subject is not escaped either, so it must hold no quotes or backslashes.
std::string headers_from(const std::string& subject) {
  return R"([{"name":"From","value":"Sam <sam@example.com>"},{"name":"Subject","value":")" + subject +
         R"("}])";
}

// Serves resources that are oversized, deeply nested, very wide or badly encoded, followed by one
// ordinary message. The last one shows that the read outlived the others.
TEST_F(GmailFetchTest, HostileMailIsReadWithinBoundsOrSkipped) {
  struct Case {
    std::string id;  // also the subject
    std::string resource;
    bool kept;
  };
  // Gives members without the surrounding braces, so the result can serve as a payload's remainder
  // or be wrapped as a part. `data` must be encoded already.
  auto text_part = [](const std::string& data) {
    return R"("mimeType":"text/plain","body":{"data":")" + data + R"("})";
  };
  std::string nested = text_part("SGVsbG8");
  // Each round wraps the previous text in one more multipart, so the text part ends up 10,000
  // levels down.
  for (int i = 0; i < 10000; ++i) nested = R"("mimeType":"multipart/mixed","parts":[{)" + nested + "}]";
  std::string wide = R"("mimeType":"multipart/mixed","parts":[)";
  for (int i = 0; i < 10000; ++i)
    wide += R"({"mimeType":"application/octet-stream","body":{"data":"QUJD"}},)";
  // Each part added above ends in a comma, so this last one is needed to close the list as valid
  // JSON. It is also the single readable text, placed behind 10,000 parts of another type.
  wide += "{" + text_part("V2lkZSBvbmU") + "}]";
  std::string many_headers = "[";
  for (int i = 0; i < 5000; ++i)
    many_headers += R"({"name":"Received","value":"from relay)" + std::to_string(i) + R"("},)";
  // From and Subject come after 5,000 other headers, so a reader that gave up early would miss
  // both.
  many_headers += R"({"name":"From","value":"Sam <sam@example.com>"},{"name":"Subject","value":"Repeated"}])";
  const std::string unended =
      "QkVHSU46VkVWRU5UDQpEVFNUQVJUOjIwMjYwMTE1VDE1MDAwMFoNClNVTU1BUlk6TmV2ZXIgZW5kcw0K";
  const std::vector<Case> cases = {
      {"Huge", resource_text("Huge", headers_from("Huge"), text_part(std::string(20u << 20, 'A'))),
       false},                                                               // a 20 MB body
      {"Deep", resource_text("Deep", headers_from("Deep"), nested), false},  // 10,000 parts nested deep
      {"Wide", resource_text("Wide", headers_from("Wide"), wide), true},     // 10,000 parts side by side
      {"Broken", resource_text("Broken", headers_from("Broken"), text_part("%%%not base64!!")), true},
      {"Bytes", resource_text("Bytes", headers_from("Bytes"), text_part("_-7-_2hp")), true},  // invalid UTF-8
      {"Unended",
       resource_text("Unended", headers_from("Unended"),
                     R"("mimeType":"text/calendar","body":{"data":")" + unended + R"("})"),
       true},
      {"Repeated", resource_text("Repeated", many_headers, text_part("SGk")), true},  // 5,000 headers
  };
  std::int64_t when = FakeGmail::days_ago(1);
  // The time drops by one with each case, which gives the messages distinct dates and keeps them
  // in the order of the table. The order expected of `passed_over` below rests on this.
  for (const Case& c : cases) box.add_resource(c.id, c.resource, when--);
  box.add(person_mail("After them", "Still read on Friday?"), FakeGmail::days_ago(2));

  const Result r = read_box();
  std::map<std::string, core::Signal> kept;
  // Keyed by thread name, which for these messages is the subject and so the case's id.
  for (const auto& s : r.signals) kept.emplace(s.thread_name.value_or(""), s);
  for (const Case& c : cases) EXPECT_EQ(kept.contains(c.id), c.kept) << c.id;
  EXPECT_TRUE(kept.contains("After them"));
  // Five of the seven cases are kept, and "After them" makes six.
  EXPECT_EQ(kept.size(), 6u);
  // The event has no end, so it yields no start time, yet the message itself is kept.
  EXPECT_FALSE(kept.at("Unended").stated_due);
  EXPECT_THAT(kept.at("Bytes").body, HasSubstr("\uFFFDhi"));
  // Text that cannot be decoded counts as empty, which leaves the subject alone.
  EXPECT_EQ(kept.at("Broken").body, "Broken");
  EXPECT_EQ(kept.at("Wide").body, "Wide\nWide one");
  // Too large to take, or not a message resource: it will be the same next time, so never fetched again.
  EXPECT_EQ(r.tally.refused, 0u);
  EXPECT_THAT(r.tally.passed_over, ElementsAre(guid(ME, "Huge"), guid(ME, "Deep")));
}

TEST_F(GmailFetchTest, FetchesWithoutAnAnswerInARowEndTheRead) {
  // One lost answer is skipped and tried again on a later read.
  box.hang_up_on(box.add(person_mail("Lost", "Call me on Monday?"), FakeGmail::days_ago(0.5)));
  // Slightly older than the lost message, so it is fetched after it and proves that the read went
  // on.
  box.add(person_mail("Kept", "Lunch on Friday?"), FakeGmail::days_ago(0.6));
  const Result one = read_box();
  EXPECT_EQ(one.tally.refused, 1u);
  // Left out of `passed_over`, because a lost answer says nothing about the message itself.
  EXPECT_TRUE(one.tally.passed_over.empty());
  ASSERT_EQ(one.signals.size(), 1u);

  // Several in a row mean Google is out of reach: the read ends there.
  for (int i = 0; i < FAILED_FETCHES_IN_A_ROW; ++i)
    box.hang_up_on(
        box.add(person_mail("Lost " + std::to_string(i), "Tomorrow?"), FakeGmail::days_ago(0.1 + i * 0.01)));
  // The counter still holds the first read's fetches, so the second read is measured by the
  // difference.
  const std::size_t before = box.gets();
  // The new messages are dated from 0.1 days ago, ahead of "Lost" and "Kept", so the failures come
  // first and in a row. The read asks for exactly that many and throws without reaching the older
  // two.
  EXPECT_THROW(read_box(), accounts::AuthError);
  EXPECT_EQ(box.gets() - before, static_cast<std::size_t>(FAILED_FETCHES_IN_A_ROW));
}

}  // namespace
}  // namespace ferrowin::sources::gmail
