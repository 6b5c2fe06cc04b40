/*
 * Runs the Messages database generator into scratch folders and checks it from two sides: the seed
 * and the given time fix its output, and the reader finds in it what the returned summary claims.
 * Both tests read the generated file through a snapshot and take their options from one helper, so
 * that only path and seed differ between runs.
 */
#include "bench/generators/chatdb_generator.hpp"

#include <gtest/gtest.h>

#include "tests/sources/chatdb_fixture.hpp"

namespace ferrowin::testing {
namespace {

// Every row of every table the generator fills, as text, read through a snapshot.
std::string contents(const std::filesystem::path& db) {
  sources::Snapshot snap(db);
  std::string out;
  for (const char* table : {"handle", "chat", "chat_handle_join", "message", "chat_message_join"}) {
    // Sorting on the first two columns keeps the texts of two files comparable, since SQLite
    // promises no row order without it.
    auto stmt = snap.conn().prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    while (stmt.step()) {
      for (int i = 0; i < stmt.column_count(); ++i) out += (stmt.is_null(i) ? "NULL" : stmt.text(i)) + "|";
      out += "\n";
    }
  }
  return out;
}

bench::GeneratorOptions small(const std::filesystem::path& out, std::uint64_t seed) {
  bench::GeneratorOptions o;
  o.out = out;
  o.messages = 300;
  o.conversations = 12;
  o.group_share = 0.25;
  o.seed = seed;
  o.now = instant("2024-06-01T12:00:00Z");
  return o;
}

TEST(ChatDbGeneratorTest, SameSeedAndNowGiveTheSameDatabase) {
  Sandbox sandbox;
  bench::generate_chatdb(small(sandbox.path("a/chat.db"), 7));
  bench::generate_chatdb(small(sandbox.path("b/chat.db"), 7));
  bench::generate_chatdb(small(sandbox.path("c/chat.db"), 8));
  auto a = contents(sandbox.path("a/chat.db"));
  EXPECT_EQ(a, contents(sandbox.path("b/chat.db")));
  EXPECT_NE(a, contents(sandbox.path("c/chat.db")));
  // The first file is still there, and generating onto it must throw rather than replace it.
  EXPECT_THROW(bench::generate_chatdb(small(sandbox.path("a/chat.db"), 7)), bench::GeneratorError);
}

// What the generator says it wrote is what the reader finds, including the rows left in the log.
TEST(ChatDbGeneratorTest, ReaderSeesWhatWasWritten) {
  Sandbox sandbox;
  auto summary = bench::generate_chatdb(small(sandbox.path("chat.db"), 3));
  // With no rows left in the log, the count below would not show whether the reader sees them.
  ASSERT_GT(summary.in_wal_only, 0);
  ASSERT_GT(summary.groups, 0);
  sources::Snapshot snap(sandbox.path("chat.db"));
  auto rows = read_all(snap.conn());
  // Tapbacks count as messages in the summary, but the reader does not hand them out as rows.
  EXPECT_EQ(static_cast<int>(rows.size()), summary.messages - summary.tapbacks);
  int without_body = 0;
  int named_groups = 0;
  // Thirty days before the `now` that the options fix.
  auto window_start = instant("2024-05-02T12:00:00Z");
  for (const auto& row : rows) {
    if (!row.signal) {
      ++without_body;
      continue;
    }
    EXPECT_GE(row.signal->sent_at, window_start);
    EXPECT_LE(row.signal->sent_at, instant("2024-06-01T12:00:00Z"));
    if (row.signal->is_group && row.signal->thread_name) ++named_groups;
  }
  EXPECT_EQ(without_body, summary.attachment_only);
  EXPECT_GT(named_groups, 0);
}

}  // namespace
}  // namespace ferrowin::testing
