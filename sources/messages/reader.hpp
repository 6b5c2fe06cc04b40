#pragma once

// Reading the Messages database: new messages as Signals, where a first pass starts, and the
// conversation around one message. Every function takes a connection from a Snapshot.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/neighbour.hpp"
#include "core/signal.hpp"
#include "sources/messages/snapshot.hpp"
#include "sources/messages/typedstream.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin::sources {

// Seconds from the Unix epoch to 2001-01-01T00:00:00Z, the epoch of the database's `date` column.
inline constexpr std::int64_t APPLE_EPOCH_OFFSET = 978307200;
// A `date` whose absolute value is at least this counts nanoseconds; below it, seconds.
inline constexpr std::int64_t NANOSECOND_THRESHOLD = 100000000000;
// `chat.style` of a group chat.
inline constexpr std::int64_t GROUP_CHAT_STYLE = 43;

// The UTC instant of a raw `date` value (seconds or nanoseconds since 2001, fractions kept to the
// microsecond); absent for null or zero. Never fails.
std::optional<util::Instant> apple_time_to_datetime(std::optional<std::int64_t> raw);

// The SQL of the main query (parameters: the row id to start after, the limit), for tools that
// measure the reader against the database engine alone.
std::string_view main_query_sql();

// One message row: its row id, and its Signal when it has a usable body and time.
struct FetchedRow {
  std::int64_t rowid = 0;
  std::optional<core::Signal> signal;
};

// A lazy cursor over the messages past `after_rowid`, oldest first, at most `limit` of them; each
// message comes once, with the chat of its smallest chat id, and reactions never come. The
// connection must outlive the cursor. Throws ChatDBUnavailable when the database cannot be read.
class Fetch {
 public:
  Fetch(util::Db& conn, std::int64_t after_rowid = 0, int limit = 5000);
  // The next row, or absent when the batch is done; throws ChatDBUnavailable on a read failure.
  std::optional<FetchedRow> next();

 private:
  util::Statement stmt_;
  bool done_ = false;
};

// The watermark that makes a first pass begin at `when`: one less than the row id of the first
// message dated at or after it, never below 0; 0 when there is none. Throws ChatDBUnavailable.
std::int64_t first_rowid_since(util::Db& conn, const util::Instant& when);

// One message of the conversation view.
struct ConversationRow {
  std::string guid;
  std::string body;
  std::string sent_at;  // ISO 8601 text of the UTC instant
  bool from_me = false;
  std::optional<std::string> handle;
  bool is_target = false;
};

// The JSON object of a conversation row: guid, body, sent_at, from_me, handle (or null), is_target.
nlohmann::ordered_json to_json(const ConversationRow& row);

// The messages of one conversation around `at` (within `span_hours` either side, oldest first):
// up to `before` rows ahead of the one nearest `at`, that row (marked as the target; the earlier on a
// tie) and up to `after` behind it. Empty when nothing is in the window. Throws ChatDBUnavailable.
std::vector<ConversationRow> conversation_around(util::Db& conn, const std::string& thread_id,
                                                 const util::Instant& at, int before = 4, int after = 4,
                                                 double span_hours = 12);

// A nearby message, the shape conversation context reads.
using Neighbour = core::Neighbour;

// The messages of one conversation within `hours` either side of `at` (whole seconds), oldest first,
// the message at `at` included; rows without body or time are left out. Throws ChatDBUnavailable.
std::vector<Neighbour> neighbours(util::Db& conn, const std::string& thread_id, const util::Instant& at,
                                  double hours = 3);

}  // namespace ferrowin::sources
