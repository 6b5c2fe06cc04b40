#pragma once

// A Messages database built by code in a scratch folder, and small helpers to read it back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/generators/chatdb_builder.hpp"
#include "sources/messages/reader.hpp"
#include "tests/support/sandbox.hpp"
#include "util/time.hpp"

namespace ferrowin::testing {

// Raw `date` value (nanoseconds since 2001) of an ISO 8601 time.
inline std::int64_t apple_ns(const char* iso) {
  auto when = util::parse_iso(iso);
  EXPECT_TRUE(when.has_value()) << iso;
  return bench::apple_nanos_of_unix_micros(when ? when->unix_micros() : 0);
}

inline util::Instant instant(const char* iso) {
  auto when = util::parse_iso(iso);
  EXPECT_TRUE(when.has_value()) << iso;
  return when.value_or(util::Instant());
}

// Every row the cursor yields, reading in batches of `limit` the way a collection pass does.
inline std::vector<sources::FetchedRow> read_all(util::Db& conn, int limit = 5000) {
  std::vector<sources::FetchedRow> rows;
  std::int64_t after = 0;
  while (true) {
    sources::Fetch fetch(conn, after, limit);
    int n = 0;
    while (auto row = fetch.next()) {
      ++n;
      after = row->rowid;
      rows.push_back(std::move(*row));
    }
    if (n < limit) return rows;
  }
}

class ChatDbTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  std::filesystem::path db_path = sandbox.path("chat.db");
  bench::ChatDbBuilder builder{db_path};
  int guids = 0;

  // A message with a plain text body in the given chats.
  bench::MessageSpec text_message(std::optional<std::string> text, const char* iso,
                                  std::vector<std::int64_t> chats, std::int64_t handle = 0,
                                  bool from_me = false) {
    bench::MessageSpec m;
    m.guid = "GUID-" + std::to_string(++guids);
    m.text = std::move(text);
    m.date = apple_ns(iso);
    m.handle_id = handle;
    m.is_from_me = from_me;
    m.chats = std::move(chats);
    return m;
  }

  std::int64_t add(const bench::MessageSpec& m) { return builder.add_message(m); }
};

}  // namespace ferrowin::testing
