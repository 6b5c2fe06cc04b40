/*
 * Checks the reader of Android message backups against XML built in the tests. Small builders
 * produce single messages and wrap them in a backup document, which is written to a scratch folder
 * and read back as signals; a survey of the same path tells how many backup files there are and
 * which are empty or cut short. The tests cover the mapping to signals, group threads, character
 * decoding, damaged or oversized input, and ids that stay the same from one backup to the next.
 * That last rule is what lets overlapping backups be merged without repeats.
 */
#include "sources/exports/android.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "tests/support/sandbox.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::exports {
namespace {

using ::testing::ElementsAre;
using testing::Sandbox;
using testing::ScopedEnv;

// One text message as the app writes it; `body` is already escaped for an attribute.
std::string sms(const std::string& address, std::int64_t date, int type, const std::string& body,
                const std::string& contact = "(Unknown)") {
  // Address and contact go in as they stand too, so a caller must escape them as well. The tests
  // use type 1 for received, 2 for sent, 3 for a draft and 5 for a failed send; only the first two
  // are expected to become signals.
  return "  <sms protocol=\"0\" address=\"" + address + "\" date=\"" + std::to_string(date) + "\" type=\"" +
         std::to_string(type) + "\" subject=\"null\" body=\"" + body +
         "\" toa=\"null\" sc_toa=\"null\" service_center=\"null\" read=\"1\" status=\"-1\" locked=\"0\" "
         "date_sent=\"0\" sub_id=\"1\" readable_date=\"Jan 2, 2027 9:00:00 AM\" contact_name=\"" +
         contact + "\" />\n";
}

// One party of an MMS: type 137 marks the sender and 151 a recipient.
struct Addr {
  std::string address;
  int type;
};

// One MMS: its text parts (escaped), an image part, the layout part and its addresses.
std::string mms(std::int64_t date, int box, const std::string& address, const std::string& contact,
                const std::vector<std::string>& texts, const std::vector<Addr>& addrs) {
  // A `box` of 1 is a received message and 2 a sent one. A group has its addresses joined by "~"
  // in one attribute, with the contact names in the same order joined by a comma and a space.
  std::string out = "  <mms date=\"" + std::to_string(date) +
                    "\" rr=\"129\" sub=\"null\" ct_t=\"application/vnd.wap.multipart.related\" msg_box=\"" +
                    std::to_string(box) + "\" address=\"" + address + "\" m_id=\"null\" contact_name=\"" +
                    contact + "\" readable_date=\"Jan 2, 2027\">\n    <parts>\n";
  // The layout part has a text attribute of its own, full of escaped markup, so a reader that took
  // text from every part would put it in the body.
  out +=
      "      <part seq=\"-1\" ct=\"application/smil\" name=\"null\" text=\"&lt;smil&gt;&lt;body&gt;"
      "&lt;par dur=&quot;5000ms&quot;&gt;&lt;text src=&quot;text_0.txt&quot; /&gt;&lt;/par&gt;"
      "&lt;/body&gt;&lt;/smil&gt;\" />\n";
  // The image comes before the text parts and has the word "null" as its text, which must not
  // reach the body either.
  out += "      <part seq=\"0\" ct=\"image/jpeg\" name=\"photo.jpg\" text=\"null\" data=\"" +
         std::string(3000, 'Q') + "\" />\n";
  for (const auto& t : texts)
    out += "      <part seq=\"0\" ct=\"text/plain\" name=\"null\" chset=\"106\" text=\"" + t + "\" />\n";
  out += "    </parts>\n    <addrs>\n";
  for (const auto& a : addrs)
    out += "      <addr address=\"" + a.address + "\" type=\"" + std::to_string(a.type) +
           "\" charset=\"106\" />\n";
  return out + "    </addrs>\n  </mms>\n";
}

// Joins the messages as they are, without checking or escaping them, so a test can also pass
// comments, CDATA or broken tags as entries. The count attribute is the number of entries, which
// then differs from the number of messages.
std::string backup(const std::vector<std::string>& messages) {
  std::string out =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
      "<!--File Created By SMS Backup & Restore v10.20.002 on 04/01/2027 09:00:00-->\n"
      "<?xml-stylesheet type=\"text/xsl\" href=\"sms.xsl\"?>\n"
      "<smses count=\"" +
      std::to_string(messages.size()) +
      "\" backup_set=\"8f3c\" backup_date=\"1798880400000\" type=\"full\">\n";
  for (const auto& m : messages) out += m;
  return out + "</smses>\n";
}

// Accepts one backup file or a folder of them; a path that does not exist gives an empty list.
std::vector<core::Signal> read(const fs::path& location) {
  return read_all(read_android, location, std::nullopt);
}

std::vector<std::string> bodies(const std::vector<core::Signal>& signals) {
  std::vector<std::string> out;
  for (const auto& s : signals) out.push_back(s.body);
  return out;
}

constexpr std::int64_t T = 1798880400000;  // 2027-01-02T09:00:00Z in milliseconds
// Written with a space and dashes here, while several MMS below use "+15550100001" for the same
// person. Both reduce to the key 5550100001, so the tests also show that spelling does not split a
// thread.
const std::string ANA = "+1 555-010-0001";
const std::string BEN = "+15550100002";
// The number of the phone itself. It appears among the recipients of received MMS but must not
// become a party of the thread.
const std::string OWN = "+15550109999";

class AndroidTest : public ::testing::Test {
 protected:
  // Fixes the local zone, so that a result which depended on it would not change from one machine
  // to another.
  ScopedEnv tz_{"TZ", "UTC"};
  Sandbox box_;
};

TEST_F(AndroidTest, ReadsTextsBothWaysAndMmsIntoSignals) {
  // Seven entries go in and four signals come out: the draft, the failed send and the MMS that has
  // only a picture are dropped.
  const auto file = box_.write(
      "sms-20270104090000.xml",
      backup({sms(ANA, T, 1, "Can you pick up the forms friday?", "Ana"),
              sms(ANA, T + 60000, 2, "Sure, I will"),
              sms("5550100003", T + 120000, 1, "who is this", "(Unknown)"),
              sms(ANA, T + 180000, 3, "a draft never sent", "Ana"), sms(ANA, T + 240000, 5, "failed", "Ana"),
              mms(T + 300000, 1, "+15550100001", "Ana", {"Here is the flyer", "Party at 8 saturday"},
                  {{"+15550100001", 137}, {OWN, 151}}),
              mms(T + 360000, 1, ANA, "Ana", {}, {{ANA, 137}, {OWN, 151}})}));
  const auto signals = read(file);
  ASSERT_EQ(signals.size(), 4U) << "drafts, failed sends and an MMS without text are not messages";

  const core::Signal& in = signals[0];
  EXPECT_EQ(in.source, "android");
  // A literal guid: the same message must give the same id in every backup of the phone, on every machine.
  EXPECT_EQ(in.guid, "an:5550100001:1798880400000:45077596");
  EXPECT_EQ(in.sent_at.iso(), "2027-01-02T09:00:00+00:00");
  EXPECT_EQ(in.direction, core::Direction::Inbound);
  EXPECT_EQ(in.body, "Can you pick up the forms friday?");
  EXPECT_EQ(in.sender, "Ana");
  EXPECT_EQ(in.thread_id, "5550100001");
  EXPECT_EQ(in.thread_name, "Ana");
  EXPECT_FALSE(in.is_group);

  const core::Signal& out = signals[1];
  EXPECT_EQ(out.direction, core::Direction::Outbound);
  // An outbound message has no sender, since the owner of the phone wrote it; the other party
  // shows only in the thread.
  EXPECT_EQ(out.sender, std::nullopt);
  EXPECT_EQ(out.thread_id, "5550100001");
  EXPECT_EQ(out.thread_name, "Ana") << "the sent message's contact is the one it went to, learnt before";

  const core::Signal& stranger = signals[2];
  EXPECT_EQ(stranger.sender, "5550100003") << "an unknown number is shown as the number";
  EXPECT_EQ(stranger.thread_name, "5550100003");

  const core::Signal& picture = signals[3];
  EXPECT_EQ(picture.body, "Here is the flyer\nParty at 8 saturday") << "text parts, not the layout or image";
  EXPECT_EQ(picture.thread_id, "5550100001") << "the MMS joins the texts of the same person";
  EXPECT_EQ(picture.sender, "Ana");
  EXPECT_FALSE(picture.is_group);

  EXPECT_EQ(read(file), signals) << "a second read gives the same records";
}

TEST_F(AndroidTest, AGroupMmsIsOneThreadOfItsPartiesWithEachSenderNamed) {
  // The opening text from Ben stands alone in a thread of its own; the three MMS after it must all
  // be read as groups.
  const auto file = box_.write(
      "sms.xml",
      backup({sms(BEN, T - 60000, 1, "hi", "Ben Ortiz"),
              mms(T, 1, "+15550100001~+15550100002", "Ana, Ben Ortiz", {"Dinner at mine friday 7pm?"},
                  {{BEN, 137}, {OWN, 151}, {"+15550100001", 151}}),
              mms(T + 60000, 2, "+15550100002~+15550100001", "Ben Ortiz, Ana", {"I'll bring dessert"},
                  {{"insert-address-token", 137}, {"+15550100001", 151}, {BEN, 151}}),
              // No thread addresses written: the parties come from the senders and recipients.
              mms(T + 120000, 1, "", "", {"count me in"}, {{"+15550100001", 137}, {OWN, 151}, {BEN, 151}})}));
  const auto signals = read(file);
  ASSERT_EQ(signals.size(), 4U);
  const core::Signal& invite = signals[1];
  EXPECT_TRUE(invite.is_group);
  EXPECT_EQ(invite.direction, core::Direction::Inbound);
  EXPECT_EQ(invite.sender, "Ben Ortiz");
  // The keys of the parties joined by a comma. The recipients also list the owner's number,
  // 5550109999, which is left out; counting it would give the group another id.
  EXPECT_EQ(invite.thread_id, "5550100001,5550100002");
  EXPECT_EQ(invite.thread_name, "Ana, Ben Ortiz");

  // The sender address of a sent MMS is the placeholder "insert-address-token", not a number. The
  // equal thread id below shows that it is not taken for a third party.
  const core::Signal& reply = signals[2];
  EXPECT_EQ(reply.direction, core::Direction::Outbound);
  EXPECT_EQ(reply.sender, std::nullopt);
  EXPECT_TRUE(reply.is_group);
  EXPECT_EQ(reply.thread_id, invite.thread_id) << "the addresses in another order are the same thread";

  // This MMS has neither thread addresses nor contact names, so "Ana" can only come from what the
  // earlier messages taught. Her name was written only in the contact lists of the two group MMS,
  // which means those lists are matched to their addresses one by one.
  const core::Signal& late = signals[3];
  EXPECT_TRUE(late.is_group);
  EXPECT_EQ(late.sender, "Ana");
  EXPECT_EQ(late.thread_name, "Ana, Ben Ortiz");
}

TEST_F(AndroidTest, EntitiesAndEmojiReadAsTheirCharacters) {
  // `written` is the attribute value as it stands in the file, and `read` the body expected from
  // it.
  struct Case {
    std::string written;
    std::string read;
  };
  // Emoji may be written as two UTF-16 halves: 55357 is 0xD83D and 56832 is 0xDE00, which together
  // make U+1F600, the same character as 128512. A half without its partner becomes U+FFFD, as do
  // code 0, codes above 0x10FFFF and invalid UTF-8 bytes. Unknown names and a reference without
  // digits stay as written. A raw tab or line break inside an attribute reads as one space, so
  // only a reference such as &#10; gives a true newline.
  const std::vector<Case> cases{
      {"Tom &amp; Jerry&#10;second line", "Tom & Jerry\nsecond line"},
      {"&lt;3 &quot;yes&quot; it&apos;s &#x41;&#66;", "<3 \"yes\" it's AB"},
      {"party &#128512; ok", "party \U0001F600 ok"},
      {"pair &#55357;&#56832; written in halves", "pair \U0001F600 written in halves"},
      {"lone &#55357;half", "lone \uFFFDhalf"},
      {"lone low &#56832;", "lone low \uFFFD"},
      {"raw \xF0\x9F\x8E\x89 and caf\xC3\xA9", "raw \U0001F389 and caf\u00E9"},
      {"broken \xC3( byte", "broken \uFFFD( byte"},
      {"&nbsp;&unknown; &#0; &#x110000; &#; &", "&nbsp;&unknown; \uFFFD \uFFFD &#; &"},
      {"tab\tand\r\nbreak written raw", "tab and break written raw"},
  };
  std::vector<std::string> messages;
  // Each message is a millisecond later than the one before, which keeps them distinct and in the
  // order of `cases`, so index i means the same in both lists.
  for (std::size_t i = 0; i < cases.size(); ++i)
    messages.push_back(
        sms(ANA, T + static_cast<std::int64_t>(i), 1, cases[i].written, "Zo\xC3\xAB &amp; co"));
  const auto signals = read(box_.write("sms.xml", backup(messages)));
  ASSERT_EQ(signals.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(signals[i].body, cases[i].read) << cases[i].written;
    EXPECT_TRUE(util::is_valid_utf8(signals[i].body));
  }
  // Contact names are decoded in the same way as bodies.
  EXPECT_EQ(signals[0].sender, "Zo\u00EB & co");
}

// Hostile or broken input: never a crash, bounded memory, and a clear account of what was read.
TEST_F(AndroidTest, OversizedAndHostileMarkupIsBounded) {
  const std::string huge_body(core::MAX_BODY_BYTES + 5000, 'a');
  // If declared entities were expanded, &b; would become eight copies of a ten-letter string, 80
  // letters in all. More levels of this would multiply the size each time.
  const std::string doctype =
      "<!DOCTYPE smses [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n";
  // Five of these entries should give a signal. The tags inside the comment and the CDATA block
  // are only text, and the entry with a stray "<" in its tag is lost without taking the next one
  // with it. In the MMS the 8 MiB data attribute comes before the text attribute, so the reader
  // has to get past the attachment to reach the words.
  std::string text =
      backup({sms(ANA, T, 1, "&b; " + std::string(3, 'x')),
              "  <!-- a comment with <sms body=\"not a message\"/> inside -->\n"
              "  <![CDATA[<sms body=\"nor this\" type=\"1\" date=\"1\"/>]]>\n",
              sms(ANA, T + 1, 1, "\xC3\xA9" + huge_body),
              "  <mms date=\"" + std::to_string(T + 2) + "\" msg_box=\"1\" address=\"" + BEN +
                  "\"><parts><part ct=\"text/plain\" data=\"" + std::string(8 << 20, 'Z') +
                  "\" text=\"after a big attachment\"/></parts></mms>\n",
              "  <sms date=\"" + std::to_string(T + 3) + "\" type=\"1\" < body=\"broken tag\"/>\n",
              sms(ANA, T + 4, 1, "still read after the broken tag"),
              sms(std::string(3000, 'X'), T + 5, 1, "from a very long name", std::string(3000, 'n'))});
  // A DOCTYPE belongs before the root element, and "<smses" first occurs at the root.
  text.insert(text.find("<smses"), doctype);
  const auto signals = read(box_.write("sms.xml", text));
  ASSERT_EQ(signals.size(), 5U) << ::testing::PrintToString(bodies(signals));
  EXPECT_EQ(signals[0].body, "&b; xxx") << "entities a document declares are never expanded";
  EXPECT_LE(signals[1].body.size(), core::MAX_BODY_BYTES);
  // A cut at the limit may have to move back to the start of a character. UTF-8 uses at most four
  // bytes for one, so no more than three are given up.
  EXPECT_GT(signals[1].body.size(), core::MAX_BODY_BYTES - 4);
  EXPECT_TRUE(util::is_valid_utf8(signals[1].body));
  EXPECT_EQ(signals[2].body, "after a big attachment");
  EXPECT_EQ(signals[3].body, "still read after the broken tag");
  // The address has no digits to make a key from, so it is lowercased, and its 3000 letters are
  // cut to 64.
  EXPECT_EQ(signals[4].thread_id, std::string(64, 'x'))
      << "what every message of a thread carries stays short";
  EXPECT_LE(signals[4].sender->size(), 128U);
  EXPECT_LE(signals[4].thread_name->size(), 128U);
}

TEST_F(AndroidTest, AFileCutShortGivesWhatPrecedesTheCutAndIsSaidSo) {
  // The &amp; and the four-byte emoji are there so that some cuts fall inside an entity and some
  // inside a character.
  const std::string whole =
      backup({sms(ANA, T, 1, "first &amp; whole", "Ana"), sms(ANA, T + 1000, 2, "second"),
              mms(T + 2000, 1, ANA, "Ana", {"third, in an MMS"}, {{ANA, 137}, {OWN, 151}}),
              sms(ANA, T + 3000, 1, "fourth \xF0\x9F\x98\x80", "Ana")});
  const auto all = read(box_.write("whole/sms.xml", whole));
  ASSERT_EQ(all.size(), 4U);
  // Cut at every byte: never a crash or a broken record, and always a leading run of the whole file's
  // messages.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    // The first cut leaves an empty file and the last one drops just the final byte. The same file
    // is overwritten each time.
    const auto file = box_.write("cut/sms.xml", whole.substr(0, cut));
    const auto got = read(file);
    // Has to be an assertion that stops the test, because the loop below uses positions in `got`
    // to index `all`.
    ASSERT_LE(got.size(), all.size()) << cut;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].guid, all[i].guid) << cut;
      EXPECT_TRUE(util::is_valid_utf8(got[i].body)) << cut;
    }
  }
  // This cut ends the file inside the text attribute of the MMS. The unfinished message is left
  // out whole instead of being given with half its text.
  const std::size_t in_third = whole.find("third");
  const auto cut = box_.write("cut/sms.xml", whole.substr(0, in_third));
  EXPECT_THAT(bodies(read(cut)), ElementsAre("first & whole", "second"));
  const ChatFiles survey = survey_android(cut);
  EXPECT_EQ(survey.files, 1U);
  EXPECT_TRUE(survey.without_messages.empty());
  // A file that is cut short but still gave messages is listed here and not under
  // `without_messages`.
  EXPECT_THAT(survey.cut_short, ElementsAre("sms.xml"));
  EXPECT_TRUE(survey_android(box_.path("whole")).cut_short.empty());
}

TEST_F(AndroidTest, ALaterBackupOfThePhoneAddsOnlyWhatIsNew) {
  // The same three messages come back in the later backup with other spellings, names and address
  // order, so an id must not depend on any of these.
  const std::vector<std::string> earlier{sms(ANA, T, 1, "Lunch tomorrow?", "Ana"),
                                         sms(ANA, T + 1000, 2, "yes"),
                                         mms(T + 2000, 1, "+15550100001~+15550100002", "Ana, Ben",
                                             {"group plan"}, {{ANA, 137}, {OWN, 151}, {BEN, 151}})};
  // The later backup renames a contact, writes numbers differently and adds two messages.
  const std::vector<std::string> later{
      sms("+15550100001", T, 1, "Lunch tomorrow?", "Ana Lopez"), sms("(555) 010-0001", T + 1000, 2, "yes"),
      mms(T + 2000, 1, "+15550100002~+15550100001", "Ben, Ana Lopez", {"group plan"},
          {{ANA, 137}, {OWN, 151}, {BEN, 151}}),
      sms(ANA, T + 3000, 1, "See you at noon then", "Ana Lopez"), sms(BEN, T + 4000, 1, "new one", "Ben")};
  box_.write("phone/sms-20270101.xml", backup(earlier));
  const auto first = read(box_.path("phone/sms-20270101.xml"));
  box_.write("phone/sms-20270104.xml", backup(later));
  // A call log has the root element <calls>, and its entries also carry number, date and type
  // attributes.
  box_.write("phone/calls-20270104.xml",
             "<?xml version='1.0'?>\n<calls count=\"1\"><call number=\"1\" "
             "duration=\"3\" date=\"1\" type=\"1\"/></calls>\n");
  const auto second = read(box_.path("phone/sms-20270104.xml"));
  std::set<std::string> earlier_ids;
  for (const auto& s : first) earlier_ids.insert(s.guid);
  std::set<std::string> later_ids;
  for (const auto& s : second) later_ids.insert(s.guid);
  // std::includes needs both ranges sorted, which the sets provide.
  EXPECT_TRUE(std::includes(later_ids.begin(), later_ids.end(), earlier_ids.begin(), earlier_ids.end()))
      << "every message of the earlier backup has the same id in the later one";
  // Three old messages and two new ones. A sixth id would mean that a message had changed its
  // identity, and fewer that two messages shared one.
  EXPECT_EQ(later_ids.size(), 5U);

  // The two files hold eight messages between them, three of which are in both.
  const auto folder = read(box_.path("phone"));
  EXPECT_THAT(bodies(folder),
              ElementsAre("Lunch tomorrow?", "yes", "group plan", "See you at noon then", "new one"))
      << "a folder of both backups gives each message once";
  const ChatFiles survey = survey_android(box_.path("phone"));
  EXPECT_EQ(survey.files, 2U) << "the call log is not a backup of messages";
  EXPECT_TRUE(survey.without_messages.empty());
}

TEST_F(AndroidTest, FilesThatAreNoBackupAreNamedOrPassedOver) {
  // This file holds no XML at all, yet the survey counts it and names it as having no messages,
  // while notes.xml is passed over without a word. That leaves three files: the broken, the empty
  // and the good one.
  box_.write("phone/sms-broken.xml", "\x89PNG not xml at all");
  box_.write("phone/notes.xml", "<notes><note/></notes>");
  box_.write("phone/sms-empty.xml", backup({}));
  box_.write("phone/sms-good.xml", backup({sms(ANA, T, 1, "hello", "Ana")}));
  EXPECT_THAT(bodies(read(box_.path("phone"))), ElementsAre("hello"));
  const ChatFiles survey = survey_android(box_.path("phone"));
  EXPECT_EQ(survey.files, 3U);
  EXPECT_THAT(survey.without_messages, ElementsAre("sms-broken.xml", "sms-empty.xml"));
  EXPECT_TRUE(read(box_.path("nowhere")).empty());
  EXPECT_EQ(survey_android(box_.path("nowhere")).files, 0U);
}

TEST_F(AndroidTest, PartiesAreKnownByTheirNumbers) {
  struct Case {
    std::string address;
    std::string key;
  };
  // Only the last ten digits count, so +44 7700 900123 with twelve digits and 07700 900123 with
  // eleven both give 7700900123. A shorter number such as 72345 is kept whole. An address that is
  // not a number is trimmed and lowercased, and an empty one stays empty.
  for (const Case& c : std::vector<Case>{{"+1 (555) 010-0001", "5550100001"},
                                         {"5550100001", "5550100001"},
                                         {"+44 7700 900123", "7700900123"},
                                         {"07700 900123", "7700900123"},
                                         {"72345", "72345"},
                                         {" BANK-Alerts ", "bank-alerts"},
                                         {"Sam@Example.com", "sam@example.com"},
                                         {"", ""}}) {
    EXPECT_EQ(android_party(c.address), c.key) << c.address;
  }
}

}  // namespace
}  // namespace ferrowin::sources::exports
