/*
 * Checks the Telegram export reader by writing small JSON exports into a sandbox folder, reading
 * them back and comparing the signals. Apart from the text-flattening test, each test goes through
 * the local read helper, which hands read_telegram to the shared read_all; telegram_time and
 * flatten_telegram_text are also called directly with tables of values. The fixture sets TZ to
 * UTC, so a test that needs another zone has to set it before it reads. Much of the checking is
 * done on guids of the form tg:chat:message, since they show which messages came through and in
 * what order.
 */
#include "sources/exports/telegram.hpp"

#include <gtest/gtest.h>

#include "tests/sources/exports/export_writer.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::sources::exports {
namespace {

using nlohmann::json;
using testing::Sandbox;
using testing::ScopedEnv;
using testing::telegram_message;

constexpr std::int64_t APRIL_25 = 1777151112;  // 2026-04-25T21:05:12Z

std::vector<core::Signal> read(const fs::path& location, std::optional<std::string> name = std::nullopt) {
  return read_all(read_telegram, location, name);
}

// Keeps the order of the signals, so comparing the result with a literal list checks ids, count
// and order at once.
std::vector<std::string> guids(const std::vector<core::Signal>& signals) {
  std::vector<std::string> out;
  for (const auto& s : signals) out.push_back(s.guid);
  return out;
}

// A null name leaves the key out instead of writing a JSON null, which is how the saved-messages
// chat in full_export comes to have no name.
json chat(json name, std::string_view type, std::int64_t id, json messages) {
  json c = {{"type", type}, {"id", id}, {"messages", std::move(messages)}};
  if (!name.is_null()) c["name"] = std::move(name);
  return c;
}

// A full export: the user's id is written after the chats (members come out in name order), so a
// reader that needed it first would get directions wrong.
json full_export() {
  // Of Ana's five messages only 1 and 3 may come through: 2 is a service entry, 4 carries an
  // action although its type stays as the helper set it, and 5 has empty text.
  json pinned = telegram_message(2, "Ana", "user101", "pinned", APRIL_25);
  pinned["type"] = "service";
  pinned["action"] = "pin_message";
  json call = telegram_message(4, "Ana", "user101", "called", APRIL_25);
  call["action"] = "phone_call";
  json link = json::array({"forms are here: ", {{"type", "link"}, {"text", "https://forms.example/a"}}});
  json ana = json::array({telegram_message(1, "Ana", "user101", "can you bring the forms friday?", APRIL_25),
                          pinned, telegram_message(3, "Me", "user4242", link, APRIL_25 + 60), call,
                          telegram_message(5, "Ana", "user101", "", APRIL_25 + 120)});
  json trip = json::array({telegram_message(7, "Ben", "user5", "flight at 9 sunday", APRIL_25 + 180)});
  json saved = json::array({telegram_message(9, "Me", "user4242", "buy stamps", APRIL_25 + 240)});
  return {{"chats",
           {{"about", "chats"},
            {"list", json::array({chat("Ana", "personal_chat", 101, ana),
                                  chat("Trip", "private_supergroup", 202, trip),
                                  chat(nullptr, "saved_messages", 303, saved)})}}},
          {"personal_information", {{"user_id", 4242}, {"first_name", "Me"}}}};
}

class TelegramTest : public ::testing::Test {
 protected:
  ScopedEnv tz_{"TZ", "UTC"};
  Sandbox box_;
};

TEST_F(TelegramTest, ReadsEveryChatOfAFullExport) {
  auto file = box_.write("tg/result.json", full_export().dump(2));
  auto signals = read(box_.path("tg"));
  // A fatal check, because the lines below index up to signals[3].
  ASSERT_EQ(guids(signals), (std::vector<std::string>{"tg:101:1", "tg:101:3", "tg:202:7", "tg:303:9"}));

  const auto& first = signals[0];
  EXPECT_EQ(first.source, "telegram");
  EXPECT_EQ(first.sent_at.iso(), "2026-04-25T21:05:12+00:00");
  EXPECT_EQ(first.direction, core::Direction::Inbound);
  EXPECT_EQ(first.sender, "Ana");
  EXPECT_EQ(first.body, "can you bring the forms friday?");
  EXPECT_EQ(first.thread_id, "101");
  EXPECT_EQ(first.thread_name, "Ana");
  EXPECT_FALSE(first.is_group);

  EXPECT_EQ(signals[1].body, "forms are here: https://forms.example/a") << "a link keeps its text";
  EXPECT_EQ(signals[1].direction, core::Direction::Outbound) << "numeric user id matched as user4242";
  EXPECT_EQ(signals[1].sender, std::nullopt);
  EXPECT_TRUE(signals[2].is_group);
  EXPECT_EQ(signals[2].thread_name, "Trip");
  // Chat 303 was written without a name, so this label has to come from the reader.
  EXPECT_EQ(signals[3].thread_name, "Saved messages");

  EXPECT_EQ(read(file), signals) << "the file itself reads the same as its folder";
}

TEST_F(TelegramTest, ReadsTheOtherLayouts) {
  json messages = json::array({telegram_message(1, "Ana", "user101", "hello", APRIL_25)});
  // Three shapes besides the full export: one chat as the whole document, a bare list of chats,
  // and an object that has nothing but messages.
  box_.write("single/result.json",
             json{{"name", "Ana"}, {"type", "personal_chat"}, {"id", 101}, {"messages", messages}}.dump());
  box_.write("list/result.json",
             json{{"list", json::array({chat("Ana", "personal_chat", 55, messages)})}}.dump());
  box_.write("noid/result.json", json{{"messages", messages}}.dump());
  EXPECT_EQ(guids(read(box_.path("single"))), std::vector<std::string>{"tg:101:1"});
  EXPECT_EQ(guids(read(box_.path("list"))), std::vector<std::string>{"tg:55:1"});
  auto unnamed = read(box_.path("noid"));
  ASSERT_EQ(unnamed.size(), 1U);
  EXPECT_EQ(unnamed[0].guid, "tg:Saved messages:1") << "a chat without id is known by its name";
}

TEST_F(TelegramTest, RecognisesTheUserByNameWhenTheExportHasNoId) {
  // There is no personal_information here, so the name passed to read is all that can mark the
  // user's messages. The match is exact: "Me" is outbound and "me" stays inbound.
  json messages = json::array({telegram_message(1, "Me", "user9", "on my way", APRIL_25),
                               telegram_message(2, "me", "user9", "case differs", APRIL_25)});
  auto file = box_.write("result.json", json{{"name", "Ana"}, {"id", 1}, {"messages", messages}}.dump());
  auto signals = read(file, "Me");
  ASSERT_EQ(signals.size(), 2U);
  EXPECT_EQ(signals[0].direction, core::Direction::Outbound);
  EXPECT_EQ(signals[1].direction, core::Direction::Inbound);
}

TEST_F(TelegramTest, ReadsTimesAsSecondsOrIsoText) {
  // Must come before Zone::machine() so that the zone picked up is Madrid, which is UTC+2 on this
  // April date.
  ScopedEnv madrid("TZ", "Europe/Madrid");
  const util::Zone zone = util::Zone::machine();
  // Numbers and digit strings are epoch seconds, with fractions kept. ISO text without an offset
  // is local time, so 21:05:12 in Madrid becomes 19:05:12 UTC, while +01:00 in the text overrides
  // the zone and gives 20:05:12. The twenty-digit string is too large for 64 bits and gives no
  // time instead of a wrapped one.
  const std::vector<std::pair<json, std::optional<std::string>>> cases{
      {json(APRIL_25), "2026-04-25T21:05:12+00:00"},
      {json(std::to_string(APRIL_25)), "2026-04-25T21:05:12+00:00"},
      {json(1.5), "1970-01-01T00:00:01.500000+00:00"},
      {json("2026-04-25T21:05:12"), "2026-04-25T19:05:12+00:00"},
      {json("2026-04-25T21:05:12+01:00"), "2026-04-25T20:05:12+00:00"},
      {json("2026-04-25T21:05:12Z"), "2026-04-25T21:05:12+00:00"},
      {json("yesterday"), std::nullopt},
      {json(""), std::nullopt},
      {json("99999999999999999999"), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    auto t = telegram_time(value, zone);
    EXPECT_EQ(t ? std::optional<std::string>(t->iso()) : std::nullopt, expected) << value.dump();
  }

  // Without date_unixtime the reader has to fall back to the date text, again read as Madrid time.
  // The second message loses both keys and is dropped, so one signal remains.
  json dated = telegram_message(1, "Ana", "user1", "local stamp", 0);
  dated.erase("date_unixtime");
  json undated = telegram_message(2, "Ana", "user1", "no time", 0);
  undated.erase("date_unixtime");
  undated.erase("date");
  auto file = box_.write("result.json", json{{"id", 1}, {"messages", json::array({dated, undated})}}.dump());
  auto signals = read(file);
  ASSERT_EQ(signals.size(), 1U);
  EXPECT_EQ(signals[0].sent_at.iso(), "2026-04-25T19:05:12+00:00");
}

TEST(TelegramText, FlattensStringsAndEntities) {
  // An entity without text and a bare number inside an array add nothing, and a value that is
  // neither string nor array flattens to an empty string.
  const std::vector<std::pair<json, std::string>> cases{
      {json("plain"), "plain"},
      {json::array({"see ", {{"type", "link"}, {"text", "x.example"}}, " ok"}), "see x.example ok"},
      {json::array({{{"type", "bold"}, {"text", "BIG"}}, {{"type", "odd"}}, 7}), "BIG"},
      {json(12), ""},
      {json(nullptr), ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(flatten_telegram_text(text), expected) << text.dump();
}

TEST_F(TelegramTest, ABrokenFileGivesNothing) {
  const std::string whole = full_export().dump();
  // The whole document is refused in each case, even where a complete export sits inside it, as in
  // the wrapped and the doubled ones. The binary case passes its length because the literal starts
  // with a NUL, which would otherwise end the string at once.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"invalid UTF-8", "{\"messages\": [{\"id\": 1, \"date_unixtime\": \"1\", \"text\": \"caf\xE9\"}]}"},
      {"not an object", "[" + whole + "]"},
      {"two documents", whole + whole},
      {"binary", std::string("\x00\x01\xFF{", 4)},
      {"empty", ""},
  };
  for (const auto& [what, text] : cases) {
    EXPECT_TRUE(read(box_.write("broken/result.json", text)).empty()) << what;
  }
}

TEST_F(TelegramTest, DeeplyNestedValuesAreReadWithoutRecursion) {
  // One stack frame per bracket could exhaust the stack at this depth. The nested text holds no
  // words, so message 1 yields no signal, and message 2 shows that reading went on past it.
  const std::size_t depth = 200000;
  auto file = box_.write("result.json", R"({"messages": [{"id": 1, "date_unixtime": "5", "text": )" +
                                            std::string(depth, '[') + std::string(depth, ']') +
                                            R"(}, {"id": 2, "date_unixtime": "5", "text": "ok"}]})");
  EXPECT_EQ(guids(read(file)), std::vector<std::string>{"tg:Saved messages:2"});
}

TEST_F(TelegramTest, FindsItsFile) {
  const std::string one =
      json{{"id", 1}, {"messages", json::array({telegram_message(1, "A", "u", "x", APRIL_25)})}}.dump();
  const std::string two =
      json{{"id", 2}, {"messages", json::array({telegram_message(1, "A", "u", "x", APRIL_25)})}}.dump();
  // The file under z is written first, so creation order cannot explain why the one under b is
  // chosen.
  box_.write("a/z/result.json", two);
  box_.write("a/b/result.json", one);
  EXPECT_EQ(guids(read(box_.path("a"))), std::vector<std::string>{"tg:1:1"}) << "first by path at any depth";
  box_.write("a/result.json", two);
  EXPECT_EQ(guids(read(box_.path("a"))), std::vector<std::string>{"tg:2:1"}) << "directly inside wins";
  // The content is a valid export, so only the extension can be the reason for the empty result.
  EXPECT_TRUE(read(box_.write("export.JSON", one)).empty()) << "the extension must be exactly .json";
  EXPECT_TRUE(read(box_.path("missing")).empty());
}

}  // namespace
}  // namespace ferrowin::sources::exports
