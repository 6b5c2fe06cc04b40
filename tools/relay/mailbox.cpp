/*
 * Keeps, in one SQLite file, a replaceable snapshot and a queue of waiting changes for each box. A
 * reader calls `take` to see the queue and `ack` to remove what it has handled, so changes stay
 * until they are acknowledged. Writes create the box's row in `boxes` or renew its time, reads
 * renew it at most about once an hour, and `sweep` deletes boxes whose time is too old. The public
 * operations that use the database hold `mutex_` throughout, and the private helpers rely on their
 * caller holding it.
 */
#include "tools/relay/mailbox.hpp"

#include <algorithm>

#include "util/store_file.hpp"

namespace ferrowin::relay {

namespace {

constexpr int SCHEMA_VERSION = 1;
// A box's last use is written again only when it is older than this, so a box read every minute does
// not cost a write every minute; the sweep's 90 days are far coarser.
constexpr std::int64_t TOUCH_EVERY_SECONDS = 3600;

// AUTOINCREMENT does not reuse ids, even after `ack` has deleted rows, so ordering by `id` is
// ordering by arrival. `changes_by_box` serves both the per-box count and that ordered read;
// `boxes_by_use` serves the sweep.
void prepare_schema(util::Db& db) {
  // Snapshots live apart from the boxes, so the small rows every request reads stay in few pages
  // whatever the snapshots weigh.
  db.exec(
      "CREATE TABLE IF NOT EXISTS boxes ("
      "  box TEXT PRIMARY KEY,"
      "  used INTEGER NOT NULL"
      ") WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS snapshots ("
      "  box TEXT PRIMARY KEY,"
      "  data TEXT NOT NULL"
      ");"
      "CREATE TABLE IF NOT EXISTS changes ("
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
      "  box TEXT NOT NULL,"
      "  data TEXT NOT NULL"
      ");"
      "CREATE INDEX IF NOT EXISTS changes_by_box ON changes (box, id);"
      "CREATE INDEX IF NOT EXISTS boxes_by_use ON boxes (used);");
}

bool url_safe_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// The alphabet has no "=", so a padded id is refused, as are "+" and "/" from ordinary base64.
bool valid_box_id(std::string_view box) {
  return box.size() == 24 && std::all_of(box.begin(), box.end(), url_safe_base64_char);
}

Mailbox::Mailbox(const std::filesystem::path& folder, BoxLimits limits, util::Clock clock)
    : limits_(limits),
      clock_(std::move(clock)),
      db_(util::open_store_file(folder / "relay.db", prepare_schema, SCHEMA_VERSION)) {}

std::int64_t Mailbox::now() const {
  return clock_().unix_seconds_floor();
}

// With `used` at 10000, a read at 13600 writes nothing and one at 13601 does. Being a plain
// UPDATE, it creates no row, so reading an unknown box leaves no trace.
void Mailbox::touch(std::string_view box, std::int64_t at) {
  db_.prepare("UPDATE boxes SET used = ?1 WHERE box = ?2 AND used < ?1 - ?3")
      .bind_all(at, box, TOUCH_EVERY_SECONDS)
      .run();
}

void Mailbox::mark_used(std::string_view box, std::int64_t at) {
  db_.prepare("INSERT INTO boxes (box, used) VALUES (?1, ?2) ON CONFLICT (box) DO UPDATE SET used = ?2")
      .bind_all(box, at)
      .run();
}

// A `count(*)` gives one row even for an unknown box, holding 0, so the result of `step` needs no
// check.
std::size_t Mailbox::waiting(std::string_view box) {
  auto count = db_.prepare("SELECT count(*) FROM changes WHERE box = ?");
  count.bind(1, box);
  count.step();
  return static_cast<std::size_t>(count.int64(0));
}

void Mailbox::put(std::string_view box, std::string_view snapshot) {
  if (snapshot.size() > limits_.max_snapshot_bytes)
    throw BoxRefusal(413,
                     "the snapshot is larger than " + std::to_string(limits_.max_snapshot_bytes) + " bytes");
  const std::lock_guard lock(mutex_);
  // The box row and the snapshot belong in one transaction: `sweep` finds snapshots through
  // `boxes`, so one without a box row would never be deleted.
  util::Transaction transaction(db_);
  mark_used(box, now());
  db_.prepare("INSERT INTO snapshots (box, data) VALUES (?1, ?2) ON CONFLICT (box) DO UPDATE SET data = ?2")
      .bind_all(box, snapshot)
      .run();
  transaction.commit();
}

std::optional<std::string> Mailbox::get(std::string_view box) {
  const std::lock_guard lock(mutex_);
  auto read = db_.prepare("SELECT data FROM snapshots WHERE box = ?");
  read.bind(1, box);
  std::optional<std::string> snapshot;
  if (read.step()) snapshot = read.text(0);
  // Ends the SELECT before `touch` writes on the same connection, as an unfinished one keeps its
  // read transaction open.
  read.reset();
  touch(box, now());
  return snapshot;
}

std::size_t Mailbox::send(std::string_view box, std::string_view change) {
  if (change.size() > limits_.max_change_bytes)
    throw BoxRefusal(413, "a change may be at most " + std::to_string(limits_.max_change_bytes) + " bytes");
  const std::lock_guard lock(mutex_);
  util::Transaction transaction(db_);
  // Count and insert share the lock, so `before + 1` is the true new length. With a limit of 100
  // and 99 waiting, this send returns 100 and the next is refused before anything is written.
  const std::size_t before = waiting(box);
  if (before >= limits_.max_changes)
    throw BoxRefusal(
        409, "the box already holds " + std::to_string(limits_.max_changes) + " changes waiting to be taken");
  mark_used(box, now());
  db_.prepare("INSERT INTO changes (box, data) VALUES (?, ?)").bind_all(box, change).run();
  transaction.commit();
  return before + 1;
}

// Removes nothing: until `ack`, another call returns the same changes again, oldest first.
std::vector<std::string> Mailbox::take(std::string_view box) {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> changes;
  auto read = db_.prepare("SELECT data FROM changes WHERE box = ? ORDER BY id");
  read.bind(1, box);
  while (read.step()) changes.push_back(read.text(0));
  read.reset();
  touch(box, now());
  return changes;
}

std::size_t Mailbox::ack(std::string_view box, std::int64_t n) {
  const std::lock_guard lock(mutex_);
  util::Transaction transaction(db_);
  // The guard matters because SQLite treats a negative LIMIT as no limit, which would empty the
  // box. With 5 waiting, `n` = 2 deletes the two oldest and returns 3; an `n` above the count
  // deletes them all. Changes sent after a `take` have higher ids, so acknowledging the number
  // taken leaves them in place.
  if (n > 0) {
    db_.prepare(
           "DELETE FROM changes WHERE id IN (SELECT id FROM changes WHERE box = ?1 ORDER BY id LIMIT ?2)")
        .bind_all(box, n)
        .run();
  }
  touch(box, now());
  const std::size_t left = waiting(box);
  transaction.commit();
  return left;
}

std::size_t Mailbox::sweep() {
  const std::lock_guard lock(mutex_);
  // `now` is in seconds, so `max_unused` must count seconds too. Because of `touch`, `used` can
  // lag the last read by up to an hour.
  const std::int64_t cutoff = now() - limits_.max_unused.count();
  util::Transaction transaction(db_);
  // These go before the `boxes` rows, which are what the subquery finds them by. Table names
  // cannot be bound as parameters, so they are joined in from this fixed list.
  for (const char* held : {"changes", "snapshots"}) {
    db_.prepare(std::string("DELETE FROM ") + held + " WHERE box IN (SELECT box FROM boxes WHERE used < ?)")
        .bind(1, cutoff)
        .run();
  }
  db_.prepare("DELETE FROM boxes WHERE used < ?").bind(1, cutoff).run();
  // Read straight after the delete from `boxes`, so it counts boxes and not their changes or
  // snapshots.
  const auto removed = static_cast<std::size_t>(db_.changes());
  transaction.commit();
  return removed;
}

}  // namespace ferrowin::relay
