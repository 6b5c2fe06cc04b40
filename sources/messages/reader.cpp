#include "sources/messages/reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/text.hpp"

namespace ferrowin::sources {

namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1000000;
constexpr std::int64_t NANOS_PER_MICRO = 1000;
// Far beyond any real message, yet small enough that nanoseconds still fit in 64 bits.
constexpr std::int64_t MICROS_LIMIT = std::numeric_limits<std::int64_t>::max() / NANOS_PER_MICRO - 1;

// A message may sit in several chats (merged conversations, a renamed group). Joining through the
// smallest chat id keeps it to one row, so the limit counts messages and a batch boundary can never
// fall between two copies of one row id and leave the second unread.
constexpr std::string_view MAIN_QUERY = R"sql(
SELECT m.ROWID, m.guid, m.text, m.attributedBody, m.date, m.is_from_me, h.id,
       c.chat_identifier, c.display_name, c.style
FROM message AS m
LEFT JOIN handle AS h ON h.ROWID = m.handle_id
LEFT JOIN chat AS c ON c.ROWID = (SELECT MIN(j.chat_id) FROM chat_message_join AS j WHERE j.message_id = m.ROWID)
WHERE m.ROWID > ?1 AND m.associated_message_type = 0
ORDER BY m.ROWID
LIMIT ?2
)sql";

// Selecting the conversation's messages through IN rather than a join gives each message once even
// when two chats share the identifier (an SMS and an iMessage chat with one person) and it is in both.
constexpr std::string_view CONVERSATION_QUERY = R"sql(
SELECT m.guid, m.text, m.attributedBody, m.date, m.is_from_me, h.id
FROM message AS m
LEFT JOIN handle AS h ON h.ROWID = m.handle_id
WHERE m.ROWID IN (SELECT j.message_id FROM chat_message_join AS j JOIN chat AS c ON c.ROWID = j.chat_id
                  WHERE c.chat_identifier = ?1)
  AND m.associated_message_type = 0 AND m.date BETWEEN ?2 AND ?3
ORDER BY m.date, m.ROWID
)sql";

constexpr std::string_view NEIGHBOUR_QUERY = R"sql(
SELECT m.text, m.attributedBody, m.date, m.is_from_me
FROM message AS m
WHERE m.ROWID IN (SELECT j.message_id FROM chat_message_join AS j JOIN chat AS c ON c.ROWID = j.chat_id
                  WHERE c.chat_identifier = ?1)
  AND m.associated_message_type = 0 AND m.date BETWEEN ?2 AND ?3
ORDER BY m.date, m.ROWID
)sql";

enum MainColumn {
  M_ROWID,
  M_GUID,
  M_TEXT,
  M_BODY,
  M_DATE,
  M_FROM_ME,
  M_HANDLE,
  M_CHAT_ID,
  M_CHAT_NAME,
  M_STYLE
};
enum ConversationColumn { C_GUID, C_TEXT, C_BODY, C_DATE, C_FROM_ME, C_HANDLE };
enum NeighbourColumn { N_TEXT, N_BODY, N_DATE, N_FROM_ME };

[[noreturn]] void unreadable(const util::SqliteError& e) {
  throw ChatDBUnavailable("cannot read the Messages database: " + e.reason());
}

util::Statement prepare(util::Db& conn, std::string_view sql) {
  try {
    return conn.prepare(sql);
  } catch (const util::SqliteError& e) {
    unreadable(e);
  }
}

bool step(util::Statement& stmt) {
  try {
    return stmt.step();
  } catch (const util::SqliteError& e) {
    unreadable(e);
  }
}

// Nanoseconds to microseconds, rounding half to even as a float conversion of the same value would.
std::int64_t nanos_to_micros(std::int64_t nanos) {
  std::int64_t q = nanos / NANOS_PER_MICRO;
  std::int64_t r = nanos % NANOS_PER_MICRO;
  if (r < 0) {
    q -= 1;
    r += NANOS_PER_MICRO;
  }
  if (r > NANOS_PER_MICRO / 2 || (r == NANOS_PER_MICRO / 2 && (q & 1) != 0)) ++q;
  return q;
}

// A moment as the database's clock counts it: nanoseconds since 2001, exact to the microsecond.
std::int64_t apple_nanos(std::int64_t unix_micros) {
  std::int64_t micros =
      std::clamp(unix_micros - APPLE_EPOCH_OFFSET * MICROS_PER_SECOND, -MICROS_LIMIT, MICROS_LIMIT);
  return micros * NANOS_PER_MICRO;
}

std::int64_t hours_to_micros(double hours) {
  double micros =
      std::clamp(hours * 3600.0 * 1e6, -static_cast<double>(MICROS_LIMIT), static_cast<double>(MICROS_LIMIT));
  return std::isnan(micros) ? 0 : std::llround(micros);
}

std::int64_t shifted_micros(const util::Instant& at, std::int64_t delta) {
  return std::clamp(at.unix_micros(), -MICROS_LIMIT, MICROS_LIMIT) + delta;
}

std::optional<std::int64_t> date_of(const util::Statement& stmt, int col) {
  if (stmt.is_null(col)) return std::nullopt;
  return stmt.int64(col);  // SQLite converts a stray REAL or TEXT value to an integer
}

// A body cut to core::MAX_BODY_BYTES on a whole character.
std::optional<std::string> capped(std::optional<std::string> body) {
  if (body && body->size() > core::MAX_BODY_BYTES)
    body->resize(util::utf8_prefix(*body, core::MAX_BODY_BYTES).size());
  return body;
}

// The body of a row: the `text` column when it has one, else the rich-text blob, at most
// core::MAX_BODY_BYTES of it. Throws AttributedBodyError for a malformed blob.
std::optional<std::string> body_of(const util::Statement& stmt, int text_col, int blob_col) {
  if (!stmt.is_null(text_col)) {
    const std::string_view text = stmt.text_view(text_col);
    // Cut before cleaning, so a huge body is never copied whole; a little spare keeps the cut's
    // character whole after cleaning.
    if (auto body = clean_bytes(text.substr(0, core::MAX_BODY_BYTES + 8))) return capped(std::move(body));
  }
  if (stmt.is_null(blob_col)) return std::nullopt;
  auto payload = payload_of(stmt.blob(blob_col));
  if (!payload) return std::nullopt;
  return capped(clean_bytes(*payload));
}

// Context readers skip a malformed row instead of failing the whole conversation.
std::optional<std::string> body_or_skip(const util::Statement& stmt, int text_col, int blob_col) {
  try {
    return body_of(stmt, text_col, blob_col);
  } catch (const AttributedBodyError&) {
    return std::nullopt;
  }
}

std::optional<std::string> text_or_absent(const util::Statement& stmt, int col) {
  if (stmt.is_null(col)) return std::nullopt;
  return std::string(stmt.text_view(col));
}

std::optional<core::Signal> to_signal(const util::Statement& stmt) {
  auto sent_at = apple_time_to_datetime(date_of(stmt, M_DATE));
  if (!sent_at) return std::nullopt;
  std::optional<std::string> body;
  try {
    body = body_of(stmt, M_TEXT, M_BODY);
  } catch (const AttributedBodyError&) {
    return std::nullopt;
  }
  if (!body) return std::nullopt;

  core::Signal signal;
  signal.source = std::string(core::IMESSAGE);
  signal.guid = std::string(stmt.text_view(M_GUID));
  signal.sent_at = *sent_at;
  bool from_me = stmt.int64(M_FROM_ME) != 0;
  signal.direction = from_me ? core::Direction::Outbound : core::Direction::Inbound;
  signal.body = std::move(*body);
  if (!from_me) signal.sender = text_or_absent(stmt, M_HANDLE);
  signal.thread_id = text_or_absent(stmt, M_CHAT_ID);
  if (!stmt.is_null(M_CHAT_NAME) && !stmt.text_view(M_CHAT_NAME).empty()) {
    signal.thread_name = std::string(stmt.text_view(M_CHAT_NAME));
  }
  signal.is_group = !stmt.is_null(M_STYLE) && stmt.int64(M_STYLE) == GROUP_CHAT_STYLE;
  return signal;
}

util::Statement window_query(util::Db& conn, std::string_view sql, const std::string& thread_id,
                             std::int64_t low, std::int64_t high) {
  auto stmt = prepare(conn, sql);
  stmt.bind(1, thread_id).bind(2, low).bind(3, high);
  return stmt;
}

std::size_t nearest_row(const std::vector<std::int64_t>& micros, std::int64_t at) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < micros.size(); ++i) {
    // Strictly nearer only: on a tie the earlier row stays the target.
    auto distance = [&](std::size_t k) { return micros[k] > at ? micros[k] - at : at - micros[k]; };
    if (distance(i) < distance(best)) best = i;
  }
  return best;
}

}  // namespace

std::optional<util::Instant> apple_time_to_datetime(std::optional<std::int64_t> raw) {
  if (!raw || *raw == 0) return std::nullopt;
  std::int64_t value = *raw;
  bool nanos = value >= NANOSECOND_THRESHOLD || value <= -NANOSECOND_THRESHOLD;
  std::int64_t micros = nanos ? nanos_to_micros(value) : value * MICROS_PER_SECOND;
  return util::Instant::from_unix_micros(micros + APPLE_EPOCH_OFFSET * MICROS_PER_SECOND);
}

std::string_view main_query_sql() {
  return MAIN_QUERY;
}

Fetch::Fetch(util::Db& conn, std::int64_t after_rowid, int limit) : stmt_(prepare(conn, MAIN_QUERY)) {
  stmt_.bind(1, after_rowid).bind(2, limit);
}

std::optional<FetchedRow> Fetch::next() {
  if (done_) return std::nullopt;
  if (!step(stmt_)) {
    done_ = true;
    return std::nullopt;
  }
  return FetchedRow{stmt_.int64(M_ROWID), to_signal(stmt_)};
}

std::int64_t first_rowid_since(util::Db& conn, const util::Instant& when) {
  auto stmt = prepare(conn, "SELECT MIN(ROWID) FROM message WHERE date >= ?1");
  stmt.bind(1, apple_nanos(when.unix_micros()));
  if (!step(stmt) || stmt.is_null(0)) return 0;
  return std::max<std::int64_t>(stmt.int64(0) - 1, 0);
}

nlohmann::ordered_json to_json(const ConversationRow& row) {
  nlohmann::ordered_json j;
  j["guid"] = row.guid;
  j["body"] = row.body;
  j["sent_at"] = row.sent_at;
  j["from_me"] = row.from_me;
  j["handle"] = row.handle ? nlohmann::ordered_json(*row.handle) : nlohmann::ordered_json(nullptr);
  j["is_target"] = row.is_target;
  return j;
}

std::vector<ConversationRow> conversation_around(util::Db& conn, const std::string& thread_id,
                                                 const util::Instant& at, int before, int after,
                                                 double span_hours) {
  std::int64_t span = hours_to_micros(span_hours);
  auto stmt = window_query(conn, CONVERSATION_QUERY, thread_id, apple_nanos(shifted_micros(at, -span)),
                           apple_nanos(shifted_micros(at, span)));
  std::vector<ConversationRow> rows;
  std::vector<std::int64_t> micros;
  while (step(stmt)) {
    auto sent_at = apple_time_to_datetime(date_of(stmt, C_DATE));
    if (!sent_at) continue;
    auto body = body_or_skip(stmt, C_TEXT, C_BODY);
    if (!body) continue;
    rows.push_back(ConversationRow{std::string(stmt.text_view(C_GUID)), std::move(*body),
                                   sent_at->as_utc().iso(), stmt.int64(C_FROM_ME) != 0,
                                   text_or_absent(stmt, C_HANDLE), false});
    micros.push_back(sent_at->unix_micros());
  }
  if (rows.empty()) return rows;

  std::size_t target = nearest_row(micros, at.unix_micros());
  rows[target].is_target = true;
  std::size_t first = target - std::min<std::size_t>(target, static_cast<std::size_t>(std::max(before, 0)));
  std::size_t last = std::min(rows.size(), target + 1 + static_cast<std::size_t>(std::max(after, 0)));
  return {std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(first)),
          std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(last))};
}

std::vector<Neighbour> neighbours(util::Db& conn, const std::string& thread_id, const util::Instant& at,
                                  double hours) {
  // Bounds in whole seconds of the database clock, truncated toward zero, as the context rules expect.
  std::int64_t delta = hours_to_micros(hours);
  auto bound = [&](std::int64_t unix_micros) {
    std::int64_t seconds = (unix_micros - APPLE_EPOCH_OFFSET * MICROS_PER_SECOND) / MICROS_PER_SECOND;
    return apple_nanos((seconds + APPLE_EPOCH_OFFSET) * MICROS_PER_SECOND);
  };
  auto stmt = window_query(conn, NEIGHBOUR_QUERY, thread_id, bound(shifted_micros(at, -delta)),
                           bound(shifted_micros(at, delta)));
  std::vector<Neighbour> out;
  while (step(stmt)) {
    auto sent_at = apple_time_to_datetime(date_of(stmt, N_DATE));
    if (!sent_at) continue;
    auto body = body_or_skip(stmt, N_TEXT, N_BODY);
    if (!body) continue;
    auto direction = stmt.int64(N_FROM_ME) != 0 ? core::Direction::Outbound : core::Direction::Inbound;
    out.push_back(Neighbour{std::move(*body), direction, *sent_at});
  }
  return out;
}

}  // namespace ferrowin::sources
