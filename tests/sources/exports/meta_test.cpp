/*
 * Writes garbled conversation files into a sandbox, reads them back through the Instagram and
 * Messenger readers, and checks the resulting signals. A reader gets a folder and either the
 * user's own name or nullopt, in which case it must work out the user from who sends in the
 * conversations. That choice decides direction and sender, so much of the checking is about it.
 * Signals are expected in folder-name order, then message order, and the tests pick them by index
 * on that basis.
 */
#include "sources/exports/meta.hpp"

#include <gtest/gtest.h>

#include "tests/sources/exports/export_writer.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::sources::exports {
namespace {

using nlohmann::json;
using testing::meta_conversation;
using testing::meta_garble;
using testing::MetaMessage;
using testing::Sandbox;

constexpr std::int64_t APRIL_25_MS = 1777151112000;  // 2026-04-25T21:05:12Z
const std::string ANA = "Ana Núñez";

// Keeps the order of the signals. With write_pair conversations, the one at position n (from 0)
// fills slots 2n for `other` and 2n + 1 for `self`.
std::vector<core::Direction> directions(const std::vector<core::Signal>& signals) {
  std::vector<core::Direction> out;
  for (const auto& s : signals) out.push_back(s.direction);
  return out;
}

class MetaTest : public ::testing::Test {
 protected:
  // A one-to-one conversation in which `self` and `other` each send one message.
  void write_pair(const std::string& folder, const std::string& self, const std::string& other) {
    // The leading "self" is a fixed folder name, not the parameter. `other` writes first and
    // `self` one second later, which the index checks and the tie test depend on.
    box_.write(
        "self/inbox/" + folder + "/message_1.json",
        meta_conversation({other, self}, other,
                          {{other, "hi from " + other, APRIL_25_MS}, {self, "hi back", APRIL_25_MS + 1000}})
            .dump());
  }

  Sandbox box_;
};

TEST_F(MetaTest, ReadsConversationsAndRepairsTheirText) {
  // Two of these five messages survive: the photo notice, the empty text and the message with time
  // 0 are dropped.
  box_.write("ig/messages/inbox/ana_123/message_1.json",
             meta_conversation({ANA, "Me"}, ANA,
                               {{ANA, "¿vienes el viernes? 🎉", APRIL_25_MS},
                                {"Me", "sí, claro", APRIL_25_MS + 60000},
                                {ANA, ANA + " sent a photo", APRIL_25_MS + 120000},
                                {ANA, "", APRIL_25_MS + 130000},
                                {ANA, "no time", 0}})
                 .dump());
  // Three participants make this a group, and the folder name sorts after ana_123, so its message
  // comes third.
  box_.write("ig/messages/inbox/trip_456/message_1.json",
             meta_conversation({"Ben", ANA, "Me"}, "", {{"Ben", "flight at 9 sunday", APRIL_25_MS}}).dump());
  auto signals = read_all(read_instagram, box_.path("ig"), "Me");
  ASSERT_EQ(signals.size(), 3U);

  const auto& first = signals[0];
  EXPECT_EQ(first.source, "instagram");
  EXPECT_EQ(first.body, "¿vienes el viernes? 🎉");
  // The guid is built from a source prefix, the folder name, the time in milliseconds and a hash
  // of the repaired text, so a change to the repair would also change the guids.
  EXPECT_EQ(first.guid,
            "in:ana_123:1777151112000:" + std::to_string(core::body_hash("¿vienes el viernes? 🎉")));
  EXPECT_EQ(first.sent_at.iso(), "2026-04-25T21:05:12+00:00");
  EXPECT_EQ(first.sender, ANA);
  EXPECT_EQ(first.direction, core::Direction::Inbound);
  EXPECT_EQ(first.thread_id, "ana_123");
  EXPECT_EQ(first.thread_name, ANA);
  EXPECT_FALSE(first.is_group);

  EXPECT_EQ(signals[1].direction, core::Direction::Outbound);
  EXPECT_EQ(signals[1].sender, std::nullopt);
  EXPECT_TRUE(signals[2].is_group);
  EXPECT_EQ(signals[2].thread_name, "Ben") << "without a title, the first participant names it";

  // The same files read as Messenger differ in source and guid prefix; substr(3) cuts off "in:" to
  // compare the remainder.
  auto again = read_all(read_messenger, box_.path("ig"), "Me");
  ASSERT_EQ(again.size(), 3U);
  EXPECT_EQ(again[0].source, "messenger");
  EXPECT_EQ(again[0].guid, "me:" + first.guid.substr(3));
}

TEST(MetaText, RepairsOnlyGarbledText) {
  // Garbled "é" is bytes C3 A9 written as the two characters "Ã©", which turn back into valid
  // UTF-8. A proper "é" is the single byte E9, which is not valid alone, so it stays. Repair is
  // all or nothing: "Ã© 日" keeps even its repairable start.
  const std::vector<std::pair<std::string, std::string>> cases{
      {meta_garble("é"), "é"},
      {"é", "é"},
      {meta_garble("🎉 ok"), "🎉 ok"},
      {"Ã", "Ã"},  // its byte alone is not UTF-8
      {"日本", "日本"},
      {"Ã© 日", "Ã© 日"},  // a character above U+00FF: left as it is
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(repair_meta_text(text), expected) << text;
}

TEST(MetaText, RecognisesNoticesAtEitherEnd) {
  // The near misses matter most: a final full stop stops "sent a photo" from matching, and
  // "reacted" counts at the start of the text but not after a name.
  const std::vector<std::pair<std::string, bool>> cases{
      {"Ana sent a photo", true},          {"Ana sent a photo.", false},
      {"Liked a message", true},           {"You are now connected on Messenger", true},
      {"reacted 😂 to your message", true}, {"Ana reacted 😂 to your message", false},
      {"Ana named the group Trip", false}, {"see you friday", false},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(is_meta_system_text(body), expected) << body;
}

TEST_F(MetaTest, RecognisesTheUserWhoSendsInMostConversations) {
  write_pair("a_1", "Me", "Ana");
  write_pair("b_2", "Me", "Ben");
  write_pair("c_3", "Me", "Cy");
  write_pair("d_4", "Dee", "Eve");
  write_pair("e_5", "Fay", "Gus");
  auto signals = read_all(read_instagram, box_.path("self"), std::nullopt);
  EXPECT_EQ(directions(signals)[1], core::Direction::Outbound) << "Me sends in 3 of 5";
  // Slot 7 is the second message of the fourth conversation, d_4, which is Dee's.
  EXPECT_EQ(directions(signals)[7], core::Direction::Inbound) << "Dee is not the user";

  // Leaves four conversations with Me sending in two, the lowest share that still counts.
  fs::remove_all(box_.path("self/inbox/c_3"));
  EXPECT_EQ(directions(read_all(read_instagram, box_.path("self"), std::nullopt))[1],
            core::Direction::Outbound)
      << "2 of 4 is half";
  // A fifth conversation without Me brings the share down to 2 of 5, so no user is found and all
  // messages become inbound.
  write_pair("f_6", "Hal", "Ida");
  for (auto d : directions(read_all(read_instagram, box_.path("self"), std::nullopt))) {
    EXPECT_EQ(d, core::Direction::Inbound) << "2 of 5 is not enough";
  }
  auto named = read_all(read_instagram, box_.path("self"), "Dee");
  // With c_3 gone, d_4 is now third, so Dee's message has moved from slot 7 to slot 5.
  EXPECT_EQ(directions(named)[5], core::Direction::Outbound) << "a given name wins";
}

TEST_F(MetaTest, ATieGoesToTheNameCountedFirst) {
  // Me and Ana each send in 2 of 3 conversations. Alphabetical order would pick Ana, so the result
  // shows that the order of counting decides.
  write_pair("a_1", "Ana", "Me");  // counted in message order: Me, then Ana
  write_pair("b_2", "Me", "Ana");
  write_pair("c_3", "Bob", "Cy");
  auto signals = read_all(read_instagram, box_.path("self"), std::nullopt);
  ASSERT_EQ(signals.size(), 6U);
  EXPECT_EQ(signals[0].sender, std::nullopt) << "Me sent first in the first file, so Me is the user";
  EXPECT_EQ(signals[1].sender, "Ana");
}

TEST_F(MetaTest, BrokenFilesAndEntriesArePassedOver) {
  const std::string good = meta_conversation({ANA, "Me"}, ANA, {{ANA, "still read", APRIL_25_MS}}).dump();
  box_.write("m/a/message_1.json", good.substr(0, good.size() / 2));
  box_.write("m/b/message_1.json", "[1, 2]");
  box_.write("m/c/message_1.json", std::string("\xFF\xFE\x00", 3));
  // Here the file is sound but its parts are not: the bare number, the time given as text and the
  // numeric content are skipped one by one. The last entry is kept although it has no sender_name,
  // which leaves its sender empty.
  box_.write("m/d/message_1.json",
             json{{"participants", "nobody"},
                  {"messages", json::array({1,
                                            {{"content", "bad time"}, {"timestamp_ms", "soon"}},
                                            {{"content", 5}, {"timestamp_ms", APRIL_25_MS}},
                                            {{"content", "kept"}, {"timestamp_ms", APRIL_25_MS}}})}}
                 .dump());
  box_.write("m/e/message_1.json", good);
  // Same contents under another file name; were it read too, there would be three signals.
  box_.write("m/e/notes.json", good);
  auto signals = read_all(read_instagram, box_.path("m"), "Me");
  ASSERT_EQ(signals.size(), 2U);
  EXPECT_EQ(signals[0].body, "kept");
  EXPECT_EQ(signals[0].thread_name, std::nullopt) << "no title and no participants";
  EXPECT_EQ(signals[0].sender, std::nullopt);
  EXPECT_EQ(signals[1].body, "still read");
  EXPECT_TRUE(read_all(read_instagram, box_.path("missing"), "Me").empty());
}

}  // namespace
}  // namespace ferrowin::sources::exports
