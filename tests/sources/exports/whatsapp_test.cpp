/*
 * Checks the WhatsApp export reader, from matching a single line up to searching folders and zip
 * archives. The tests build chat text with the shared line helpers, write it into a sandbox and
 * compare what read_whatsapp returns through the local read helper; line matching, notice
 * detection and archive entry names are also tested on their own. Stamps carry no zone, so the
 * fixture sets TZ to UTC and expected times equal the written ones unless a test sets another
 * zone. Whether a chat is a group and whether the day or the month comes first both depend on the
 * whole file, so several tests put the deciding line after the messages it affects.
 */
#include "sources/exports/whatsapp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <random>

#include "sources/exports/zip.hpp"
#include "tests/sources/exports/export_writer.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::sources::exports {
namespace {

using testing::android_line;
using testing::ios_line;
using testing::Sandbox;
using testing::ScopedEnv;
using testing::text_file;

const std::string NNBSP = "\xE2\x80\xAF";  // what iOS puts before AM and PM
const std::string LRM = "\xE2\x80\x8E";    // what iOS puts before its notices

// unistd.h declares a global read as well; calls in this namespace find this one first.
std::vector<core::Signal> read(const fs::path& location, std::optional<std::string> name = std::nullopt) {
  return read_all(read_whatsapp, location, name);
}

std::vector<std::string> bodies(const std::vector<core::Signal>& signals) {
  std::vector<std::string> out;
  for (const auto& s : signals) out.push_back(s.body);
  return out;
}

// Gives UTC text in signal order, so a lost, added or reordered message shows up as a difference.
std::vector<std::string> times(const std::vector<core::Signal>& signals) {
  std::vector<std::string> out;
  for (const auto& s : signals) out.push_back(s.sent_at.iso());
  return out;
}

class WhatsAppTest : public ::testing::Test {
 protected:
  ScopedEnv tz_{"TZ", "UTC"};
  Sandbox box_;
};

TEST_F(WhatsAppTest, ReadsAnIosExportIntoSignals) {
  ScopedEnv madrid("TZ", "Europe/Madrid");  // UTC+2 in April: stamps are local wall-clock time
  // Four lines go in and two signals come out, since the encryption notice and "image omitted" are
  // the app's own words even though they carry Ana's name. The user's name is given as " me " to
  // show that outer spaces and letter case do not matter when it is compared with "Me".
  auto file = box_.write(
      "exp/WhatsApp Chat with Ana.txt",
      text_file({ios_line("25/04/2026", "9:00:00" + NNBSP + "PM", "Ana",
                          LRM + "Messages and calls are end-to-end encrypted. Tap to learn more."),
                 ios_line("25/04/2026", "9:05:12" + NNBSP + "PM", "Ana", "can you bring the forms friday?"),
                 ios_line("25/04/2026", "9:06:00" + NNBSP + "PM", "Me", "sure, I will"),
                 ios_line("25/04/2026", "9:07:00" + NNBSP + "PM", "Ana", LRM + "image omitted")}));
  auto signals = read(file, " me ");
  ASSERT_EQ(signals.size(), 2U);

  const auto& in = signals[0];
  EXPECT_EQ(in.source, "whatsapp");
  // A literal guid: the same message must give the same guid in every run and on every machine.
  EXPECT_EQ(in.guid, "wa:WhatsApp Chat with Ana:1777143912:67558718");
  // 9:05:12 PM in Madrid is 21:05:12 at UTC+2, so 19:05:12 UTC; the guid above holds the same
  // moment as epoch seconds, 1777143912.
  EXPECT_EQ(in.sent_at.iso(), "2026-04-25T19:05:12+00:00");
  EXPECT_EQ(in.direction, core::Direction::Inbound);
  EXPECT_EQ(in.body, "can you bring the forms friday?");
  EXPECT_EQ(in.sender, "Ana");
  EXPECT_EQ(in.thread_id, "WhatsApp Chat with Ana");
  // The thread id keeps the full file stem, while the name drops the "WhatsApp Chat with " prefix.
  EXPECT_EQ(in.thread_name, "Ana");
  EXPECT_FALSE(in.is_group);
  EXPECT_TRUE(in.matched.empty());

  const auto& out = signals[1];
  EXPECT_EQ(out.direction, core::Direction::Outbound);
  EXPECT_EQ(out.sender, std::nullopt);
  EXPECT_EQ(out.body, "sure, I will");

  EXPECT_EQ(read(file, " me "), signals) << "a second read gives the same records";
  EXPECT_EQ(read(file)[1].direction, core::Direction::Inbound) << "without a name everything is inbound";
}

TEST_F(WhatsAppTest, ReadsAnAndroidExportWithAnyLineEnding) {
  // The same file is rewritten with each ending. A lone carriage return has to split lines too,
  // and the continuation is joined with a plain newline whatever the file used.
  for (std::string eol : {"\n", "\r\n", "\r"}) {
    auto file =
        box_.write("chat.txt", text_file({android_line("25/04/2026", "21:05", "Ana", "can you come friday?"),
                                          "second line", android_line("25/04/2026", "21:06", "Ben", "yes")},
                                         eol));
    auto signals = read(file);
    ASSERT_EQ(signals.size(), 2U);
    EXPECT_EQ(signals[0].body, "can you come friday?\nsecond line");
    EXPECT_EQ(signals[0].sent_at.iso(), "2026-04-25T21:05:00+00:00");
    EXPECT_EQ(signals[1].sender, "Ben");
  }
}

TEST(WhatsAppLine, TellsMessageLinesFromTheRest) {
  // A case without a sender stands for a line that must not match; its body is then not looked at.
  struct Case {
    std::string line;
    std::optional<std::string> sender;
    std::string body;
  };
  // The sender ends at the first colon followed by a space, so "Ana Maria: x: y" leaves "x: y" as
  // the body and "Ana:no space" is no message line. Just one space is taken after the colon, so
  // the second of two stays in the body. A sender of 61 characters is refused, which keeps long
  // prose with a colon in it from passing as a message.
  const std::vector<Case> cases{
      {"[25/04/2026, 9:05:12 PM] Ana: hi", "Ana", "hi"},
      {"25/04/2026, 21:05 - Ana: hi", "Ana", "hi"},
      {"2026-04-25 21:05 Ana Maria: x: y", "Ana Maria", "x: y"},
      {"[4/25/26, 9:05 p.m.] +1 555 0100: call me", "+1 555 0100", "call me"},
      {"25.04.26, 21:05 - Ana:  two spaces", "Ana", " two spaces"},
      {"25/04/2026, 21:05 - Ana changed the subject to Trip", std::nullopt, ""},
      {"25/04/2026, 21:05 - Ana:no space", std::nullopt, ""},
      {"hello: there", std::nullopt, ""},
      {"25/04, 21:05 - Ana: no year", std::nullopt, ""},
      {"25/04/2026, 21:05 - " + std::string(61, 'x') + ": too long a sender", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto m = match_whatsapp_line(c.line);
    ASSERT_EQ(m.has_value(), c.sender.has_value()) << c.line;
    if (!m) continue;
    EXPECT_EQ(m->sender, *c.sender) << c.line;
    EXPECT_EQ(m->body, c.body) << c.line;
  }
}

TEST_F(WhatsAppTest, WorksOutTheDateOrderFromTheFirstLines) {
  struct Case {
    const char* what;
    std::vector<std::string> dates;
    std::vector<std::string> expected;
  };
  // One deciding date settles the order for the whole file, including lines above it: 25/04 makes
  // the earlier 03/04 the 3rd of April. With nothing to decide, 03/04 is the 4th of March. A
  // four-digit first number is a year in either order, but a two-digit one is not: after
  // 13/01/2026 has set day first, 26.4.07 is 26 April 2007.
  const std::vector<Case> cases{
      {"day first once a first number passes 12", {"03/04/2026", "25/04/2026"}, {"2026-04-03", "2026-04-25"}},
      {"month first when nothing decides", {"03/04/2026", "04/05/26"}, {"2026-03-04", "2026-04-05"}},
      {"month first when a second number passes 12",
       {"04/25/2026", "03/04/2026"},
       {"2026-04-25", "2026-03-04"}},
      {"year first whatever the order",
       {"13/01/2026", "2026-04-25", "26.4.07"},
       {"2026-01-13", "2026-04-25", "2007-04-26"}},
      {"year first in a month-first file", {"2026-04-25", "01/02/2026"}, {"2026-04-25", "2026-01-02"}},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& d : c.dates) text += android_line(d, "10:00", "Ana", "note for " + d) + "\n";
    auto signals = read(box_.write("order/chat.txt", text));
    std::vector<std::string> days;
    // The first ten characters of the ISO text are the date.
    for (const auto& t : times(signals)) days.push_back(t.substr(0, 10));
    EXPECT_EQ(days, c.expected) << c.what;
  }
}

TEST_F(WhatsAppTest, TheDateOrderIsSettledByTheFirstLineThatSaysItWhereverItLies) {
  // 450 messages on days that fit either order, then the one line that settles it.
  struct Case {
    const char* what;
    const char* early;
    const char* late;
    const char* early_day;
    const char* late_day;
  };
  // Both cases share the same ambiguous early date, and only the last line differs: 25/04 turns
  // 03/04 into 3 April, 04/25 turns it into 4 March.
  const std::vector<Case> cases{
      {"day first", "03/04/2026", "25/04/2026", "2026-04-03", "2026-04-25"},
      {"month first", "03/04/2026", "04/25/2026", "2026-03-04", "2026-04-25"},
  };
  for (const auto& c : cases) {
    std::string text;
    // The deciding line lies far enough down that a reader going by a short opening sample would
    // miss it. The running number keeps each body different although the stamps are equal.
    for (int i = 0; i < 450; ++i)
      text += android_line(c.early, "10:00", i % 2 ? "Ana" : "Me", "line " + std::to_string(i)) + "\n";
    text += android_line(c.late, "10:00", "Ana", "the last one") + "\n";
    const auto signals = read(box_.write(std::string("late/") + c.what + "/chat.txt", text));
    // 450 ambiguous messages plus the deciding one. This check is fatal because front() and back()
    // below need a list that is not empty.
    ASSERT_EQ(signals.size(), 451U) << c.what << ": no message is lost";
    EXPECT_EQ(times(signals).front().substr(0, 10), c.early_day) << c.what;
    EXPECT_EQ(times(signals).back().substr(0, 10), c.late_day) << c.what;
  }
}

TEST_F(WhatsAppTest, AGroupKnowsTheUsersOwnMessagesAndEachMembersWhateverTheLetterCase) {
  auto file = box_.write(
      "g/WhatsApp Chat with Climbing.txt",
      text_file({android_line("25/04/2026", "10:00", "Ana", "can you get the ropes by saturday?"),
                 android_line("25/04/2026", "10:01", "ÉLODIE", "I'll book the wall for Sunday at 7pm"),
                 android_line("25/04/2026", "10:02", "Ben", "great")}));
  // É and é are different two-byte sequences in UTF-8, so folding only ASCII letters would leave
  // the user's own message inbound.
  const auto signals = read(file, "élodie");
  ASSERT_EQ(signals.size(), 3U);
  // The flag belongs to the chat, so the user's own message carries it too.
  for (const auto& s : signals) EXPECT_TRUE(s.is_group) << s.body;
  EXPECT_EQ(signals[0].direction, core::Direction::Inbound);
  EXPECT_EQ(signals[0].sender, "Ana");
  EXPECT_EQ(signals[0].thread_name, "Climbing");
  EXPECT_EQ(signals[1].direction, core::Direction::Outbound) << "the user's name matches in any letter case";
  EXPECT_EQ(signals[1].sender, std::nullopt);
}

// A zip archive written the way the phone shares an export, with the given entries.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // Truncating replaces an archive already at this path, so old entries cannot mix with the new
  // ones.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& [name, text] : entries) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST_F(WhatsAppTest, AnIphoneExportIsReadStraightFromItsArchiveWithTheSameIdsAsUnpacked) {
  const std::string chat =
      text_file({ios_line("25/04/2026", "9:05:12" + NNBSP + "PM", "Sam", "dinner friday at 8?"),
                 ios_line("25/04/2026", "9:06:00" + NNBSP + "PM", "Me", "yes")});
  const fs::path zip = box_.path("dl/WhatsApp Chat - Sam.zip");
  // libzip does not create missing folders, so the parent has to exist before the archive is
  // written.
  fs::create_directories(zip.parent_path());
  // Both entries with refused names hold the full chat and end in _chat.txt, so if they were read
  // the result would be six messages instead of two.
  write_zip(zip, {{"_chat.txt", chat},
                  {"IMG-0001.jpg", "not text"},
                  {"../escape_chat.txt", chat},
                  {"/abs_chat.txt", chat}});
  const auto from_zip = read(zip, "me");
  ASSERT_EQ(from_zip.size(), 2U) << "only _chat.txt is read; names that climb out or start at / are refused";
  EXPECT_EQ(from_zip[0].thread_id, "WhatsApp Chat - Sam");
  EXPECT_EQ(from_zip[0].thread_name, "Sam");
  EXPECT_EQ(from_zip[1].direction, core::Direction::Outbound);

  // The same export unpacked into two differently named folders, and the archive beside them.
  box_.write("drop/WhatsApp Chat - Sam/_chat.txt", chat);
  box_.write("drop/WhatsApp Chat - Sam 2/_chat.txt", chat);
  fs::copy_file(zip, box_.path("drop/WhatsApp Chat - Sam.zip"));
  const auto dropped = read(box_.path("drop"), "me");
  // Two folders and one archive with two messages each. Each source contributes its pair in
  // message order, which is why i % 2 picks the matching message from the first read.
  ASSERT_EQ(dropped.size(), 6U);
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    EXPECT_EQ(dropped[i].guid, from_zip[i % 2].guid)
        << "the same message has one id wherever it was unpacked";
    // Only the start is compared because one folder is called "Sam 2", and the thread name follows
    // the folder while the guid does not.
    EXPECT_EQ(dropped[i].thread_name.value_or("").substr(0, 3), "Sam");
  }
  // substr(9) cuts off the first nine characters, the length of "wa:_chat:", and keeps the rest.
  // The earlier form has the thread id in that place, so it changes with the folder name. A chat
  // file with a name of its own has no earlier form, as the next check shows.
  EXPECT_EQ(earlier_guid(dropped[0]),
            "wa:" + dropped[0].thread_id.value_or("") + ":" + dropped[0].guid.substr(9));
  EXPECT_EQ(earlier_guid(read(box_.write("x/WhatsApp Chat with Ana.txt", chat))[0]), std::nullopt);
}

TEST(ZipNames, OnlyPlainRelativeNamesAreRead) {
  // Two dots are refused only as a whole path component, so "a..b_chat.txt" passes.
  for (const char* name : {"_chat.txt", "WhatsApp Chat - Sam/_chat.txt", "a..b_chat.txt"})
    EXPECT_TRUE(safe_zip_name(name)) << name;
  // Refused are the empty name, absolute paths, ".." as a component even behind a folder,
  // backslashes, and names that end in a slash and so stand for a folder.
  for (const char* name :
       {"", "/etc/_chat.txt", "../_chat.txt", "a/../../_chat.txt", "a\\_chat.txt", "folder/", ".."})
    EXPECT_FALSE(safe_zip_name(name)) << name;
}

TEST_F(WhatsAppTest, ReadsTwelveOClockAndMeridiemForms) {
  // 12 AM becomes hour 0 and 12 PM stays 12, while 11:30 p.m. becomes 23:30. 13:00 PM fits no
  // 12-hour clock, so that line and its continuation vanish, and four times are left from five
  // stamps.
  auto file = box_.write("chat.txt", text_file({ios_line("25/04/2026", "12:05 AM", "Ana", "a"),
                                                ios_line("25/04/2026", "12:05 PM", "Ana", "b"),
                                                ios_line("25/04/2026", "1:05 a.m.", "Ana", "c"),
                                                ios_line("25/04/2026", "11:30" + NNBSP + "p.m.", "Ana", "d"),
                                                ios_line("25/04/2026", "13:00 PM", "Ana", "impossible hour"),
                                                "continued impossible"}));
  EXPECT_EQ(times(read(file)),
            (std::vector<std::string>{"2026-04-25T00:05:00+00:00", "2026-04-25T12:05:00+00:00",
                                      "2026-04-25T01:05:00+00:00", "2026-04-25T23:30:00+00:00"}));
}

// The stamps phones write in their own languages, each the moment 25 January 2027, 19:05 (07:05 where
// the line says morning), with the sender after it. A line of its own in a file of its own, so the
// date order is the one that line settles.
TEST_F(WhatsAppTest, ReadsTheStampsPhonesWriteInTheirOwnLanguages) {
  const std::string NBSP = "\xC2\xA0";
  struct Case {
    const char* what;
    std::string stamp;  // the line up to the sender
    // Most rows leave this out and get the evening moment; morning, midnight and noon rows set
    // their own.
    std::string expected = "2027-01-25T19:05:00+00:00";
  };
  // The word for the half of the day may stand after the time or before it, and its parts may be
  // split by ordinary, non-breaking or narrow spaces. 中午 needs care: 12:05 stays 12:05, but 1:05
  // is past noon and becomes 13:05. The Korean stamp with a two-digit year starts with 27 and
  // reads it as the year, unlike the 26.4.07 of the date order test.
  const std::vector<Case> cases{
      {"English (US), Android", "1/25/27, 7:05 PM - "},
      {"English (US), iPhone", "[1/25/27, 7:05:00" + NNBSP + "PM] "},
      {"English (UK), Android", "25/01/2027, 19:05 - "},
      {"English (India), lower case", "25/01/27, 7:05 pm - "},
      {"French, Android", "25/01/2027 à 19:05 - "},
      {"French, older Android", "25/01/2027 19:05 - "},
      {"French, iPhone", "[25/01/2027 19:05:00] "},
      {"German, Android", "25.01.27, 19:05 - "},
      {"German, iPhone", "[25.01.27, 19:05:00] "},
      {"German, 12-hour", "25.01.27, 7:05 nachm. - "},
      {"Spanish, Android", "25/1/27, 19:05 - "},
      {"Spanish, Android, 12-hour", "25/1/27, 7:05" + NNBSP + "p." + NBSP + "m. - "},
      {"Spanish, iPhone, 12-hour", "[25/1/27, 7:05:00" + NNBSP + "p." + NBSP + "m.] "},
      {"Spanish, morning", "25/1/27, 7:05 a. m. - ", "2027-01-25T07:05:00+00:00"},
      {"Italian, Android", "25/01/27, 19:05 - "},
      {"Italian, iPhone", "[25/01/27, 19:05:00] "},
      {"Portuguese (Brazil), Android", "25/01/2027 19:05 - "},
      {"Portuguese, with its word", "25/01/2027 às 19:05 - "},
      {"Portuguese, iPhone", "[25/01/2027, 19:05:00] "},
      {"Dutch, Android", "25-01-2027 19:05 - "},
      {"Dutch, iPhone", "[25-01-2027 19:05:00] "},
      {"Russian, Android", "25.01.2027, 19:05 - "},
      {"Russian, iPhone", "[25.01.2027, 19:05:00] "},
      {"Turkish, Android", "25.01.2027 19:05 - "},
      {"Turkish, iPhone", "[25.01.2027 19:05:00] "},
      {"Turkish, 12-hour", "25.01.2027 ÖS 7:05 - "},
      {"Korean, Android", "2027. 1. 25. 오후 7:05 - "},
      {"Korean, iPhone", "[2027. 1. 25. 오후 7:05:00] "},
      {"Korean, two-digit year", "27. 1. 25. 오후 7:05 - "},
      {"Korean, morning", "2027. 1. 25. 오전 7:05 - ", "2027-01-25T07:05:00+00:00"},
      {"Korean, 24-hour", "2027. 1. 25. 19:05 - "},
      {"Korean, with the date's marks", "2027년 1월 25일 오후 7:05 - "},
      {"Japanese, Android", "2027/01/25 19:05 - "},
      {"Japanese, iPhone", "[2027/01/25 19:05:00] "},
      {"Japanese, 12-hour", "2027/01/25 午後7:05 - "},
      {"Japanese, just after midnight", "2027/01/25 午前0:05 - ", "2027-01-25T00:05:00+00:00"},
      {"Japanese, with the date's marks", "2027年1月25日 19:05 - "},
      {"Chinese, Android", "2027/1/25 下午7:05 - "},
      {"Chinese, iPhone", "[2027/1/25 下午7:05:00] "},
      {"Chinese, 24-hour", "2027/1/25 19:05 - "},
      {"Chinese, evening", "2027/1/25 晚上7:05 - "},
      {"Chinese, morning", "2027/1/25 上午7:05 - ", "2027-01-25T07:05:00+00:00"},
      {"Chinese, around noon", "2027/1/25 中午12:05 - ", "2027-01-25T12:05:00+00:00"},
      {"Chinese, around noon, past it", "2027/1/25 中午1:05 - ", "2027-01-25T13:05:00+00:00"},
      {"Greek, 12-hour", "25/1/27, 7:05 μ.μ. - "},
      {"Finnish, dotted time", "25.1.2027 klo 19.05 - "},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string line = c.stamp + "Priya Nair: are you free friday?";
    // A numbered folder per case keeps each file alone, so no other stamp can help to settle its
    // date order.
    const auto signals = read(box_.write("forms/" + std::to_string(++n) + "/chat.txt", text_file({line})));
    ASSERT_EQ(signals.size(), 1U) << c.what << ": " << line;
    EXPECT_EQ(signals[0].sent_at.iso(), c.expected) << c.what;
    EXPECT_EQ(signals[0].sender, "Priya Nair") << c.what;
    EXPECT_EQ(signals[0].body, "are you free friday?") << c.what;
  }
}

TEST_F(WhatsAppTest, AFrenchOrSpanishExportReadsItsEveningsAsEvenings) {
  // The second line's 25 settles day first, so 02/01 is 2 January. In the Spanish chat, 7:00 p. m.
  // has to become 19:00 and 12:10 a. m. has to become 00:10.
  const auto french = read(box_.write(
      "fr/chat.txt",
      text_file({"02/01/2027 à 19:00 - Priya Nair: on dîne samedi ?", "25/01/2027 à 08:30 - Moi: oui"})));
  EXPECT_EQ(times(french),
            (std::vector<std::string>{"2027-01-02T19:00:00+00:00", "2027-01-25T08:30:00+00:00"}));
  const auto spanish = read(box_.write(
      "es/chat.txt",
      text_file({"2/1/27, 7:00 p. m. - Priya Nair: ¿cenamos el sábado?", "25/1/27, 12:10 a. m. - Yo: sí"})));
  EXPECT_EQ(times(spanish),
            (std::vector<std::string>{"2027-01-02T19:00:00+00:00", "2027-01-25T00:10:00+00:00"}));
  ASSERT_FALSE(spanish.empty());
  EXPECT_EQ(spanish[0].sender, "Priya Nair");
}

TEST_F(WhatsAppTest, AnImpossibleStampEndsTheMessageBeforeItAndDropsItsOwnLines) {
  // 31/02 and 25:10 have the shape of a message line, so they close the message before them even
  // though no time can be made of them. Were they taken as continuations, "lost with it" would end
  // up in Ana's first message.
  auto file = box_.write("chat.txt",
                         text_file({android_line("25/04/2026", "10:00", "Ana", "first"), "first, continued",
                                    android_line("31/02/2026", "10:00", "Ana", "no such day"), "lost with it",
                                    android_line("25/04/2026", "25:10", "Ana", "no such hour"),
                                    android_line("26/04/2026", "10:00", "Ana", "last")}));
  EXPECT_EQ(bodies(read(file)), (std::vector<std::string>{"first\nfirst, continued", "last"}));
}

TEST_F(WhatsAppTest, KeepsLineBreaksAndStartsANewMessageAtAMessageLine) {
  // The empty line inside the message is kept, but the spaces after "line three" are trimmed from
  // the end of the body.
  auto file = box_.write(
      "chat.txt",
      text_file({"text before any message is ignored", android_line("25/04/2026", "10:00", "Ana", "line one"),
                 "line two", "", "line three   ", android_line("25/04/2026", "10:01", "Ana", "a new one")}));
  EXPECT_EQ(bodies(read(file)), (std::vector<std::string>{"line one\nline two\n\nline three", "a new one"}));
}

TEST_F(WhatsAppTest, MarksEveryMessageOfAFileWithThreeSpeakersAsGroup) {
  // Speakers are counted after trimming, so " Ana " adds no new one: this file has three speakers,
  // the pair below two. Cy speaks only in the last line, yet the earlier messages must be marked
  // as well, so the flag cannot be settled while lines are still coming in.
  auto group = box_.write("g/chat.txt", text_file({android_line("25/04/2026", "10:00", "Ana", "one"),
                                                   android_line("25/04/2026", "10:01", "Ben", "two"),
                                                   android_line("25/04/2026", "10:02", " Ana ", "three"),
                                                   android_line("25/04/2026", "10:03", "Cy", "four")}));
  auto pair = box_.write("p/chat.txt", text_file({android_line("25/04/2026", "10:00", "Ana", "one"),
                                                  android_line("25/04/2026", "10:01", "Ben", "two"),
                                                  android_line("25/04/2026", "10:02", " Ana ", "three")}));
  auto g = read(group);
  ASSERT_EQ(g.size(), 4U);
  for (const auto& s : g) EXPECT_TRUE(s.is_group) << s.body;
  auto p = read(pair);
  ASSERT_EQ(p.size(), 3U);
  for (const auto& s : p) EXPECT_FALSE(s.is_group) << s.body;
  EXPECT_EQ(p[2].sender, "Ana") << "the sender is trimmed";
}

TEST(WhatsAppSystemText, RecognisesTheAppsOwnNotices) {
  // "left" counts at the end of the text, not as a separate word: the sentence ending in "cleft"
  // is a notice and "left early today" is not. Letter case plays no part.
  const std::vector<std::pair<std::string, bool>> cases{
      {"Ana left", true},
      {"I'm standing by the cleft", true},
      {"LEFT", true},
      {"left early today", false},
      {"<Media omitted>", true},
      {"This message was deleted", true},
      {"MISSED VOICE CALL", true},
      {"Ana added you", true},
      {"Ana changed this group's icon", true},
      {"can you bring the forms friday?", false},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(is_whatsapp_system_text(body), expected) << body;
}

TEST_F(WhatsAppTest, ANoticeLineJoinsTheMessageBeforeIt) {
  // A notice has no sender and colon, so it is appended to the message above it, and the joined
  // text is then tested as a whole. "changed the subject" therefore takes "see you friday" away
  // with it, whereas "pinned a message" is not recognised and stays in Ben's body. The last line
  // has a sender, but its body reads as a notice and is dropped too.
  auto file = box_.write("chat.txt", text_file({android_line("25/04/2026", "10:00", "Ana", "see you friday"),
                                                "25/04/2026, 10:01 - Ana changed the subject to Trip",
                                                android_line("25/04/2026", "10:02", "Ben", "ok friday then"),
                                                "25/04/2026, 10:03 - Ben pinned a message",
                                                android_line("25/04/2026", "10:04", "Ana", "Ana left")}));
  EXPECT_EQ(bodies(read(file)),
            (std::vector<std::string>{"ok friday then\n25/04/2026, 10:03 - Ben pinned a message"}));
}

TEST_F(WhatsAppTest, SearchesAFolderForChatFilesInPathOrder) {
  auto line = android_line("25/04/2026", "10:00", "Ana", "hello");
  // Seven files, five of them read: a file needs "chat" in its name and a .txt extension, both in
  // any letter case, which rules out notes.txt and chat.md. The files are written out of order so
  // that the sorted result cannot come from creation order.
  box_.write("wa/b/WhatsApp Chat with Ben.txt", line);
  box_.write("wa/a/WhatsApp Chat - Ana/_chat.txt", line);
  box_.write("wa/c/_chat.txt", line);
  box_.write("wa/d/My CHAT export.TXT", line);
  box_.write("wa/e/WhatsApp Chat with .txt", line);
  box_.write("wa/notes.txt", line);
  box_.write("wa/f/chat.md", line);
  std::vector<std::optional<std::string>> ids;
  std::vector<std::optional<std::string>> names;
  for (const auto& s : read(box_.path("wa"))) {
    ids.push_back(s.thread_id);
    names.push_back(s.thread_name);
  }
  // iOS calls every export "_chat.txt": such a file is known by the folder it was unpacked into.
  EXPECT_EQ(ids, (std::vector<std::optional<std::string>>{"WhatsApp Chat - Ana", "WhatsApp Chat with Ben",
                                                          "c", "My CHAT export", "WhatsApp Chat with "}));
  // Stripping the prefix from "WhatsApp Chat with " leaves nothing, so that thread takes its
  // folder's name, "e", while its id keeps the full stem.
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"Ana", "Ben", "c", "My CHAT export", "e"}));
}

TEST_F(WhatsAppTest, AMissingLocationOrAnotherKindOfFileGivesNothing) {
  EXPECT_TRUE(read(box_.path("nowhere")).empty());
  EXPECT_TRUE(read(box_.write("export.md", android_line("25/04/2026", "10:00", "Ana", "hello"))).empty());
  // A ".zip" that is no archive is said to be unreadable, not read as nothing.
  EXPECT_THROW(read(box_.write("export.zip", android_line("25/04/2026", "10:00", "Ana", "hello"))),
               ExportError);
}

TEST_F(WhatsAppTest, BrokenFilesCostOnlyTheirOwnMessages) {
  // A fixed seed gives the same bytes in each run, so the outcome cannot change from one run to
  // the next.
  std::mt19937 random(7);
  std::string binary(200000, '\0');
  for (auto& c : binary) c = static_cast<char>(random() & 0xFF);
  box_.write("broken/x/_chat.txt", binary);

  const std::string long_body(10 * 1024 * 1024, 'a');
  box_.write("broken/y/_chat.txt",
             text_file({android_line("25/04/2026", "10:00", "Ana", "caf\xE9 friday"),
                        android_line("25/04/2026", "10:01", "Ana", long_body),
                        android_line("25/04/2026", "10:02", "Ana", "after the long one")}));
  // A 10 MB line that is not a message line, and no line break at the end of the file.
  box_.write("broken/z/_chat.txt", std::string(10 * 1024 * 1024, '#') + "\n" +
                                       android_line("25/04/2026", "10:00", "Ana", "still read"));
  auto signals = read(box_.path("broken"));
  // Three messages come from y and one from z; the random bytes in x must add none and must not
  // stop the files after it.
  ASSERT_EQ(signals.size(), 4U);
  // The single byte E9 is replaced by the three bytes of U+FFFD, and the rest of the line is kept.
  EXPECT_EQ(signals[0].body, "caf\xEF\xBF\xBD friday") << "broken bytes become U+FFFD";
  // Only the body is cut; the reader still has to skip the rest of the 10 MB line to find the
  // message after it.
  EXPECT_EQ(signals[1].body.size(), MAX_MESSAGE_BYTES) << "a long message keeps its first 64 KiB";
  EXPECT_EQ(signals[2].body, "after the long one");
  EXPECT_EQ(signals[3].body, "still read");
  EXPECT_EQ(signals[3].thread_id, "z");
}

TEST_F(WhatsAppTest, AnExportThatCannotBeOpenedIsAnErrorButAnUnreadableFileInAFolderIsSkipped) {
  // The superuser can open the file whatever its mode, so the failure this test needs would not
  // happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  auto line = android_line("25/04/2026", "10:00", "Ana", "hello");
  auto locked = box_.write("wa/a/chat.txt", line);
  box_.write("wa/b/chat.txt", line);
  // Only the file loses its permissions, so the folder search still finds it and it is opening it
  // that fails.
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(read(box_.path("wa")).size(), 1U);
  // Caught by hand instead of with EXPECT_THROW so that the wording of the message can be checked
  // as well. FAIL covers the case where read returns normally.
  try {
    read(locked);
    FAIL() << "expected ExportError";
  } catch (const ExportError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot read the WhatsApp export at"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace ferrowin::sources::exports
