/*
 * Records per source how far collection has got, as one highest row id and a set of guids, and
 * ties both to a single stored fingerprint. unseen subtracts what the seen table holds from a
 * list, and mark_seen adds to that table. rescope empties both tables when the fingerprint
 * changes, so it has to run before reads that should reflect the new one. The watermark and the
 * guids are written by separate calls, so an interruption between them can leave one ahead of the
 * other.
 */
#include "stores/state_store.hpp"

#include <algorithm>
#include <optional>

#include "util/store_file.hpp"

namespace ferrowin::stores {

namespace {

// IF NOT EXISTS leaves existing tables alone, so a column changed here does not reach a file that
// already has the table.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS watermark (
  source TEXT PRIMARY KEY,
  rowid_high INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS seen (
  source TEXT NOT NULL,
  guid TEXT NOT NULL,
  emitted_at TEXT NOT NULL,
  PRIMARY KEY (source, guid)
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

}  // namespace

Store::Store(const std::filesystem::path& path, util::Clock clock)
    : db_(util::open_store_file(path, [](util::Db& db) { db.exec(SCHEMA); })), clock_(std::move(clock)) {}

std::string Store::stamp() const {
  return clock_().as_utc().iso();
}

std::int64_t Store::watermark(std::string_view source) {
  auto stmt = db_.prepare("SELECT rowid_high FROM watermark WHERE source = ?");
  stmt.bind(1, source);
  return stmt.step() ? stmt.int64(0) : 0;
}

void Store::set_watermark(std::string_view source, std::int64_t rowid_high) {
  // MAX keeps the larger id: 40 arriving over a stored 50 leaves 50.
  auto stmt = db_.prepare(
      "INSERT INTO watermark (source, rowid_high, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(source) DO UPDATE SET rowid_high = MAX(rowid_high, excluded.rowid_high), "
      "updated_at = excluded.updated_at");
  stmt.bind_all(source, rowid_high, stamp());
  stmt.run();
}

void Store::query_unseen_chunk(std::string_view source, std::span<const std::string> chunk,
                               std::set<std::string>& found) {
  // The first placeholder is already in the text, so three guids give (?,?,?). The chunk must not
  // be empty, or that placeholder stays unbound.
  std::string sql = "SELECT guid FROM seen WHERE source = ? AND guid IN (?";
  for (std::size_t i = 1; i < chunk.size(); ++i) sql += ",?";
  sql += ")";
  auto stmt = db_.prepare(sql);
  stmt.bind(1, source);
  int index = 2;
  for (const auto& guid : chunk) stmt.bind(index++, guid);
  while (stmt.step()) found.insert(stmt.text(0));
}

std::set<std::string> Store::unseen(std::string_view source, std::span<const std::string> guids) {
  std::set<std::string> wanted(guids.begin(), guids.end());
  if (wanted.empty()) return wanted;
  // Chunks keep each query well under SQLite's limit on bound parameters.
  std::set<std::string> found;
  // 1,200 guids are looked up as 500, 500 and 200.
  for (std::size_t start = 0; start < guids.size(); start += UNSEEN_CHUNK) {
    query_unseen_chunk(source, guids.subspan(start, std::min(UNSEEN_CHUNK, guids.size() - start)), found);
  }
  for (const auto& guid : found) wanted.erase(guid);
  return wanted;
}

void Store::mark_seen(std::string_view source, std::span<const std::string> guids) {
  if (guids.empty()) return;
  std::string at = stamp();
  util::Transaction tx(db_);
  auto stmt = db_.prepare(
      "INSERT INTO seen (source, guid, emitted_at) VALUES (?, ?, ?) ON CONFLICT(source, guid) DO NOTHING");
  for (const auto& guid : guids) {
    stmt.bind_all(source, guid, at);
    stmt.run();
    stmt.reset();
  }
  tx.commit();
}

std::string Store::scope() {
  auto stmt = db_.prepare("SELECT value FROM meta WHERE key = 'scope'");
  return stmt.step() ? stmt.text(0) : std::string();
}

bool Store::rescope(std::string_view fingerprint) {
  util::Transaction tx(db_);
  std::optional<std::string> stored;
  if (auto stmt = db_.prepare("SELECT value FROM meta WHERE key = 'scope'"); stmt.step())
    stored = stmt.text(0);
  // An absent value differs even from an empty fingerprint, so a new store goes on to save one.
  // Nothing has been written yet, so leaving without a commit loses nothing.
  if (stored == fingerprint) return false;
  // A store written before fingerprints were kept holds decisions made under unknown settings.
  bool stale = stored.has_value() || db_.prepare("SELECT 1 FROM watermark LIMIT 1").step();
  auto put = db_.prepare(
      "INSERT INTO meta (key, value) VALUES ('scope', ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value");
  put.bind(1, fingerprint);
  put.run();
  // Shares the transaction with the new fingerprint, so that fingerprint is never stored beside
  // records made under the old one.
  if (stale) db_.exec("DELETE FROM watermark; DELETE FROM seen;");
  tx.commit();
  return stale;
}

}  // namespace ferrowin::stores
