/*
 * Tests reading messages from a Messages database into Signals, and the queries for the context
 * around one moment. Most tests fill a database through the fixture's builder, commit, and only
 * then take a Snapshot and read through its connection. `Fetch` pages through messages by row id,
 * `first_rowid_since` gives the id to start after, and `conversation_around` and `neighbours` take
 * a chat identifier plus a time. Several checks rely on row ids running from 1 in the order the
 * messages were added.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/sources/chatdb_fixture.hpp"

namespace ferrowin::testing {
namespace {

using sources::ConversationRow;
using sources::Neighbour;
using Dir = core::Direction;

// UTF-8 bytes of U+FFFC, the placeholder that stands for an attachment inside the text.
constexpr const char* OBJ = "\xEF\xBF\xBC";

TEST(AppleTimeTest, ReadsSecondsAndNanoseconds) {
  // Counts run from 2001-01-01 UTC, and the size alone decides the unit: below 100000000000 in
  // absolute value it is seconds, from there on nanoseconds. So 100000000000 is 100 seconds and
  // gives 00:01:40, and the same number below zero gives 23:58:20 the day before. Zero counts as
  // no date. Nanoseconds are rounded to microseconds: .123456789 becomes .123457.
  const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> cases{
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {700000000, "2023-03-08T20:26:40+00:00"},
      {700000000000000000, "2023-03-08T20:26:40+00:00"},
      {700000000123456789, "2023-03-08T20:26:40.123457+00:00"},
      {99999999999, "5169-11-16T09:46:39+00:00"},   // just below the threshold: seconds
      {100000000000, "2001-01-01T00:01:40+00:00"},  // at the threshold: nanoseconds
      {-100000000000, "2000-12-31T23:58:20+00:00"},
      {-3600, "2000-12-31T23:00:00+00:00"},
  };
  for (const auto& [raw, iso] : cases) {
    auto got = sources::apple_time_to_datetime(raw);
    EXPECT_EQ(got ? std::optional<std::string>(got->iso()) : std::nullopt, iso) << (raw ? *raw : -1);
  }
  // The lowest int64 has no positive counterpart, so taking its absolute value in the same type
  // would overflow. It must still yield a time, roughly 292 years before 2001.
  EXPECT_TRUE(sources::apple_time_to_datetime(std::numeric_limits<std::int64_t>::min()).has_value());
}

class FetchTest : public ChatDbTest {};

TEST_F(FetchTest, BuildsSignalsFromRows) {
  auto ana = builder.add_handle("+15555550101");
  auto ben = builder.add_handle("ben@example.com");
  auto direct = builder.add_chat("+15555550101", std::nullopt, bench::DIRECT_STYLE, {ana});
  auto group = builder.add_chat("chat900100200300", "Flat 3B", bench::GROUP_STYLE, {ana, ben});
  add(text_message("  Dinner tomorrow at 7?  ", "2024-05-01T10:00:00Z", {direct}, ana));
  // Carries the same handle as the row above, so the missing sender checked below comes from its
  // direction alone.
  add(text_message("Sure", "2024-05-01T10:05:00Z", {direct}, ana, true));
  add(text_message("Who has the keys?", "2024-05-01T11:00:00Z", {group}, ben));
  // Linked to no chat. The row must still be returned, only without a thread.
  add(text_message("Orphan", "2024-05-01T12:00:00Z", {}, ben));
  builder.commit();
  sources::Snapshot snap(db_path);
  auto rows = read_all(snap.conn());
  ASSERT_EQ(rows.size(), 4u);

  core::Signal first;
  first.source = "imessage";
  first.guid = "GUID-1";
  first.sent_at = instant("2024-05-01T10:00:00Z");
  first.direction = Dir::Inbound;
  // The two spaces stored on either side of the text are gone.
  first.body = "Dinner tomorrow at 7?";
  first.sender = "+15555550101";
  first.thread_id = "+15555550101";
  EXPECT_EQ(rows[0].signal, first);
  EXPECT_EQ(rows[1].signal->direction, Dir::Outbound);
  EXPECT_EQ(rows[1].signal->sender, std::nullopt);  // outbound never names a sender
  EXPECT_EQ(rows[2].signal->thread_id, "chat900100200300");
  EXPECT_EQ(rows[2].signal->thread_name, "Flat 3B");
  EXPECT_TRUE(rows[2].signal->is_group);
  EXPECT_EQ(rows[2].signal->sender, "ben@example.com");
  EXPECT_EQ(rows[3].signal->thread_id, std::nullopt);
  EXPECT_EQ(rows[3].signal->thread_name, std::nullopt);
  EXPECT_FALSE(rows[3].signal->is_group);
}

struct BodyCase {
  const char* name;
  std::optional<std::string> text;
  std::optional<bench::Bytes> blob;
  std::optional<std::string> body;  // absent: the row comes with no Signal
};

TEST_F(FetchTest, TakesTheBodyFromTextThenBlob) {
  // Text is used if anything is left of it after cleaning; otherwise the blob is decoded. A lone
  // placeholder therefore falls through to the blob, while "kept" wins and the broken blob beside
  // it does not matter. A blob that fails to decode costs the row its Signal, not the whole read.
  // In the cut case MAX_BODY_BYTES - 1 letters come before a two-byte character; the last
  // permitted byte would be its first half, so the result ends one byte short of the limit.
  const std::vector<BodyCase> cases{
      {"text only", "hello", std::nullopt, "hello"},
      {"null text, valid blob", std::nullopt, bench::typedstream_body("from the blob"), "from the blob"},
      {"placeholders and spaces, no blob", std::string(" ") + OBJ + "  " + OBJ + " ", std::nullopt,
       std::nullopt},
      {"placeholder text, blob with words", std::string(OBJ), bench::typedstream_body("look at this", 1),
       "look at this"},
      {"attachment only", std::string(OBJ), bench::typedstream_body("", 1), std::nullopt},
      {"empty text, blob", "", bench::typedstream_body("x"), "x"},
      {"text wins over a broken blob", "kept", bench::malformed_body(bench::Malformation::Overrun), "kept"},
      {"broken blob", std::nullopt, bench::malformed_body(bench::Malformation::TruncatedInt16), std::nullopt},
      {"wrong header", std::nullopt, bench::malformed_body(bench::Malformation::WrongHeader), std::nullopt},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
      {"invalid UTF-8 text",
       "a\xFF"
       "b",
       std::nullopt,
       "a\xEF\xBF\xBD"
       "b"},
      // A runaway body is kept to its first core::MAX_BODY_BYTES, cut on a whole character.
      {"ten megabytes of text", "x" + std::string(10 << 20, 'y'), std::nullopt,
       "x" + std::string(core::MAX_BODY_BYTES - 1, 'y')},
      {"a cut through a character", std::string(core::MAX_BODY_BYTES - 1, 'a') + "\u00e9\u00e9", std::nullopt,
       std::string(core::MAX_BODY_BYTES - 1, 'a')},
      {"a long rich-text body", std::nullopt, bench::typedstream_body(std::string(200000, 'z')),
       std::string(core::MAX_BODY_BYTES, 'z')},
  };
  auto chat = builder.add_chat("+15555550102");
  for (const auto& c : cases) {
    auto m = text_message(c.text, "2024-05-02T09:00:00Z", {chat});
    m.attributed_body = c.blob;
    add(m);
  }
  builder.commit();
  sources::Snapshot snap(db_path);
  auto rows = read_all(snap.conn());
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Messages without a Signal still come back with their row id, so a reader can move its
    // position past them.
    EXPECT_EQ(rows[i].rowid, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].signal ? std::optional<std::string>(rows[i].signal->body) : std::nullopt,
              cases[i].body);
  }
}

TEST_F(FetchTest, RowsWithoutUsableTimeKeepTheirRowId) {
  auto chat = builder.add_chat("+15555550103");
  auto null_date = text_message("no date", "2024-05-02T09:00:00Z", {chat});
  null_date.date = std::nullopt;
  auto zero_date = text_message("zero date", "2024-05-02T09:00:00Z", {chat});
  zero_date.date = 0;
  add(null_date);
  add(zero_date);
  auto real_date = add(text_message("real", "2024-05-02T09:00:00Z", {chat}));
  auto text_date = add(text_message("text", "2024-05-02T09:00:00Z", {chat}));
  add(text_message("seconds", "2024-05-02T09:00:00Z", {chat}));
  builder.commit();
  // Stray storage classes from other writers must not break reading.
  builder.db().exec("UPDATE message SET date = 700000000.75 WHERE ROWID = " + std::to_string(real_date));
  builder.db().exec("UPDATE message SET date = 'soon' WHERE ROWID = " + std::to_string(text_date));
  // Row 5 is the fifth message added, the one with the text "seconds". Its date is in seconds
  // while others in the table are in nanoseconds, so the unit has to be chosen row by row.
  builder.db().exec("UPDATE message SET date = 700000000 WHERE ROWID = 5");
  sources::Snapshot snap(db_path);
  auto rows = read_all(snap.conn());
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_FALSE(rows[0].signal);
  EXPECT_FALSE(rows[1].signal);
  ASSERT_TRUE(rows[2].signal);
  // The fraction of 700000000.75 is dropped: the result is the same as for the integer 700000000.
  EXPECT_EQ(rows[2].signal->sent_at.iso(), "2023-03-08T20:26:40+00:00");
  // A date that is text leaves the row without a Signal, but the row itself is not lost.
  EXPECT_FALSE(rows[3].signal);
  ASSERT_TRUE(rows[4].signal);
  EXPECT_EQ(rows[4].signal->sent_at.iso(), "2023-03-08T20:26:40+00:00");
}

TEST_F(FetchTest, MessageInTwoChatsComesOnceWithTheSmallerChat) {
  auto first = builder.add_chat("+15555550104", std::nullopt, bench::DIRECT_STYLE, {}, "iMessage");
  auto second = builder.add_chat("chat555000111", "Renamed group", bench::GROUP_STYLE);
  // The links are given with the larger chat first, so picking `first` depends on its smaller row
  // id and not on the order of the links.
  add(text_message("in both", "2024-05-03T09:00:00Z", {second, first}));
  builder.commit();
  sources::Snapshot snap(db_path);
  auto rows = read_all(snap.conn());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].signal->thread_id, "+15555550104");
  EXPECT_FALSE(rows[0].signal->is_group);
}

// Batches of any size, across messages linked to two chats and reactions, yield every message once.
TEST_F(FetchTest, BatchesYieldEveryMessageExactlyOnce) {
  auto a = builder.add_chat("+15555550105");
  auto b = builder.add_chat("+15555550105", std::nullopt, bench::DIRECT_STYLE, {}, "SMS");
  auto c = builder.add_chat("chat777", "Book club", bench::GROUP_STYLE);
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 23; ++i) {
    auto m = text_message("message " + std::to_string(i), "2024-05-04T09:00:00Z", {});
    // The row id is i + 1, so i % 3 == 1, the messages only in "chat777", is rowid % 3 == 2 in the
    // check below. The other two patterns both contain `a`, the chat with the smallest id, and
    // must report its identifier even where `a` is listed last.
    if (i % 3 == 0)
      m.chats = {a, b};
    else if (i % 3 == 1)
      m.chats = {c};
    else
      m.chats = {b, c, a};
    // Hits i = 4, 9, 14 and 19 with types 2004, 2003, 2002 and 2001. These reactions must not be
    // returned, which leaves 19 of the 23 messages.
    if (i % 5 == 4) m.associated_message_type = 2000 + i % 6;
    auto rowid = add(m);
    if (m.associated_message_type == 0) expected.push_back(rowid);
  }
  builder.commit();
  sources::Snapshot snap(db_path);
  // Small limits make batches end next to messages with several chat links and next to skipped
  // reactions. A limit that counted joined rows instead of messages would lose or repeat ids here.
  for (int limit : {1, 2, 3, 4, 7, 50}) {
    SCOPED_TRACE(limit);
    std::vector<std::int64_t> seen;
    for (const auto& row : read_all(snap.conn(), limit)) {
      seen.push_back(row.rowid);
      ASSERT_TRUE(row.signal);
      EXPECT_EQ(row.signal->thread_id, row.rowid % 3 == 2 ? "chat777" : "+15555550105");
    }
    EXPECT_EQ(seen, expected);
  }
  // `expected` begins 1, 2, 3, 4, 6, 7, because row 5 is a reaction. Starting at 4 with a limit of
  // 2 must give 6 and 7: the start id is excluded, and the skipped reaction uses up none of the
  // limit.
  sources::Fetch bounded(snap.conn(), expected[3], 2);
  EXPECT_EQ(bounded.next()->rowid, expected[4]);
  EXPECT_EQ(bounded.next()->rowid, expected[5]);
  EXPECT_FALSE(bounded.next());
  // SQLite can start a finished statement over when it is stepped again, so the end has to hold: a
  // further call must still give nothing.
  EXPECT_FALSE(bounded.next());
}

TEST_F(FetchTest, FirstRowIdSinceFindsTheWatermark) {
  auto chat = builder.add_chat("+15555550106");
  add(text_message("one", "2024-05-01T08:00:00Z", {chat}));
  add(text_message("two", "2024-05-02T08:00:00Z", {chat}));
  add(text_message("three", "2024-05-03T08:00:00Z", {chat}));
  builder.commit();
  sources::Snapshot snap(db_path);
  // The watermark is the row id just before the first message at or after the given time, which
  // suits `Fetch` because that excludes its start id. One microsecond past the second message's
  // time moves the result from 1 to 2. With nothing newer it is 0, the same value as for starting
  // at the beginning, so a caller cannot tell these two apart.
  const std::vector<std::pair<const char*, std::int64_t>> cases{
      {"2024-04-01T00:00:00Z", 0},  // everything is newer: start at the beginning
      {"2024-05-02T08:00:00Z", 1},  // exactly the second message's time
      {"2024-05-02T08:00:00.000001Z", 2},
      {"2024-05-09T00:00:00Z", 0},  // nothing newer
  };
  for (const auto& [when, watermark] : cases) {
    EXPECT_EQ(sources::first_rowid_since(snap.conn(), instant(when)), watermark) << when;
  }
}

class ConversationTest : public ChatDbTest {
 protected:
  // Members are initialised in the order they are declared, and `chat` links to `ana`, so the
  // handle has to stay above it.
  std::int64_t ana = builder.add_handle("+15555550107");
  std::int64_t chat = builder.add_chat("+15555550107", std::nullopt, bench::DIRECT_STYLE, {ana});
  std::int64_t other = builder.add_chat("+15555550199");

  // Ten messages a minute apart from 12:00, alternating sides, plus noise the reader must leave out.
  void add_ten() {
    for (int i = 0; i < 10; ++i) {
      // The digit is pasted after a fixed 0, so the pattern holds for i up to 9 only.
      std::string iso = "2024-05-05T12:0" + std::to_string(i) + ":00Z";
      add(text_message("m" + std::to_string(i), iso.c_str(), {chat}, ana, i % 2 == 1));
    }
    // Has exactly the same time as m2, so a reader that did not filter by type could list it or
    // even take it as the target.
    auto reaction = text_message("Liked \xE2\x80\x9Cm2\xE2\x80\x9D", "2024-05-05T12:02:00Z", {chat}, ana);
    reaction.associated_message_type = 2001;
    add(reaction);
    add(text_message("elsewhere", "2024-05-05T12:02:00Z", {other}));
    // Has neither text nor a blob that decodes, so there is no body to show, although its time
    // lies inside the conversation.
    auto broken = text_message(std::nullopt, "2024-05-05T12:02:30Z", {chat}, ana);
    broken.attributed_body = bench::malformed_body(bench::Malformation::Overrun);
    add(broken);
    add(text_message("far away", "2024-05-06T12:02:00Z", {chat}, ana));
    builder.commit();
  }
};

TEST_F(ConversationTest, TargetThirdInATenRowWindow) {
  add_ten();
  sources::Snapshot snap(db_path);
  // The moment is 10 seconds after m2 and 20 before the undecodable row at 12:02:30, so m2 is the
  // target. Only m0 and m1 come before it, and the defaults stop four messages after it, at m6.
  auto rows = sources::conversation_around(snap.conn(), "+15555550107", instant("2024-05-05T12:02:10Z"));
  std::vector<std::string> bodies;
  for (const auto& r : rows) bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6"}));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].is_target, i == 2) << i;
  // Comparing the dumped string pins the order of the keys as well as their values. m2 was the
  // third message added, hence GUID-3.
  EXPECT_EQ(to_json(rows[2]).dump(),
            R"({"guid":"GUID-3","body":"m2","sent_at":"2024-05-05T12:02:00+00:00","from_me":false,)"
            R"("handle":"+15555550107","is_target":true})");
  EXPECT_TRUE(rows[1].from_me);
}

TEST_F(ConversationTest, TieGoesToTheEarlierRowAndEdgesAreClipped) {
  add_ten();
  sources::Snapshot snap(db_path);
  auto rows =
      sources::conversation_around(snap.conn(), "+15555550107", instant("2024-05-05T12:08:30Z"), 2, 3);
  std::vector<std::string> bodies;
  for (const auto& r : rows) bodies.push_back(r.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"m6", "m7", "m8", "m9"}));
  EXPECT_TRUE(rows[2].is_target);
  EXPECT_TRUE(sources::conversation_around(snap.conn(), "nobody", instant("2024-05-05T12:00:00Z")).empty());
  // Nothing comes before m0, and the four unused earlier places are not handed to later rows: m0
  // to m4 make 5.
  EXPECT_EQ(
      sources::conversation_around(snap.conn(), "+15555550107", instant("2024-05-05T12:00:00Z"), 4, 4, 0.5)
          .size(),
      5u);
}

TEST_F(ConversationTest, NeighboursTakeTheWindowInclusively) {
  add(text_message("before the window", "2024-05-05T08:59:59Z", {chat}, ana));
  add(text_message("window start", "2024-05-05T09:00:00Z", {chat}, ana, true));
  add(text_message("the moment", "2024-05-05T12:00:00Z", {chat}, ana));
  add(text_message("window end", "2024-05-05T15:00:00Z", {chat}, ana));
  add(text_message("after the window", "2024-05-05T15:00:01Z", {chat}, ana));
  add(text_message("other thread", "2024-05-05T12:00:00Z", {other}));
  auto reaction =
      text_message("Loved \xE2\x80\x9Cthe moment\xE2\x80\x9D", "2024-05-05T12:00:05Z", {chat}, ana, true);
  reaction.associated_message_type = 2000;
  add(reaction);
  builder.commit();
  sources::Snapshot snap(db_path);
  // The extra 0.4 seconds must not shift the window. Three hours before 12:00:00.4 is 09:00:00.4,
  // which would leave out "window start" at 09:00:00. Measured from the whole second, the window
  // runs from 09:00:00 to 15:00:00 with both ends included, and the rows one second beyond either
  // end stay out.
  auto got = sources::neighbours(snap.conn(), "+15555550107", instant("2024-05-05T12:00:00.4Z"));
  std::vector<Neighbour> expected{
      {"window start", Dir::Outbound, instant("2024-05-05T09:00:00Z")},
      {"the moment", Dir::Inbound, instant("2024-05-05T12:00:00Z")},
      {"window end", Dir::Inbound, instant("2024-05-05T15:00:00Z")},
  };
  EXPECT_EQ(got, expected);
  // A window of zero still includes its own moment. "other thread" has the same time but belongs
  // to another chat, and the reaction is five seconds later.
  EXPECT_EQ(sources::neighbours(snap.conn(), "+15555550107", instant("2024-05-05T12:00:00Z"), 0).size(), 1u);
}

// An SMS and an iMessage chat with one person share the identifier; a message in both shows once.
TEST_F(ConversationTest, MergedConversationsShowEachMessageOnce) {
  auto sms = builder.add_chat("+15555550107", std::nullopt, bench::DIRECT_STYLE, {ana}, "SMS");
  add(text_message("in both chats", "2024-05-05T12:00:00Z", {chat, sms}, ana));
  add(text_message("sms only", "2024-05-05T12:01:00Z", {sms}, ana));
  builder.commit();
  sources::Snapshot snap(db_path);
  auto rows = sources::conversation_around(snap.conn(), "+15555550107", instant("2024-05-05T12:00:00Z"));
  // Three chat links lead to these two messages, so a join that kept its duplicates would give 3
  // rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].body, "in both chats");
  EXPECT_EQ(sources::neighbours(snap.conn(), "+15555550107", instant("2024-05-05T12:00:00Z")).size(), 2u);
}

TEST(ReaderFailureTest, ReadingADatabaseWithoutTheTablesIsUnavailable) {
  Sandbox sandbox;
  auto db = util::Db::open(sandbox.path("empty.db").string());
  // The error comes from constructing the `Fetch`, before any call to `next`, so a handler has to
  // enclose the construction too.
  EXPECT_THROW(sources::Fetch(db, 0, 10), sources::ChatDBUnavailable);
  EXPECT_THROW(sources::first_rowid_since(db, instant("2024-01-01")), sources::ChatDBUnavailable);
  EXPECT_THROW(sources::conversation_around(db, "x", instant("2024-01-01")), sources::ChatDBUnavailable);
  EXPECT_THROW(sources::neighbours(db, "x", instant("2024-01-01")), sources::ChatDBUnavailable);
}

}  // namespace
}  // namespace ferrowin::testing
