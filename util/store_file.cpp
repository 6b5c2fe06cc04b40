#include "util/store_file.hpp"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "util/files.hpp"

namespace ferrowin::util {

namespace {

// WAL lets page requests read while a collection pass writes. The mode is stored in the file, so
// it is only switched once; asking first keeps later opens from needing an exclusive lock. Switching
// does not wait on the busy handler: when several connections open a new file at once, the loser
// gets "database is locked" straight away, so it retries for as long as the busy timeout would.
void use_wal(util::Db& db) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    try {
      std::string current;
      if (auto mode = db.prepare("PRAGMA journal_mode"); mode.step()) current = mode.text(0);
      if (current == "wal") return;
      db.prepare("PRAGMA journal_mode=WAL").run();
      return;
    } catch (const util::SqliteError& e) {
      const int primary = e.code() & 0xFF;
      if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= give_up)
        throw;
      std::this_thread::sleep_for(10ms);
    }
  }
}

}  // namespace

util::Db open_store_file(const std::filesystem::path& path, const std::function<void(util::Db&)>& prepare,
                         int schema_version) {
  if (path.has_parent_path()) util::create_private_folders(path.parent_path());
  std::error_code ec;
  bool is_new = !std::filesystem::exists(path, ec);
  auto db = util::Db::open(path.string());  // its error already names the file
  try {
    use_wal(db);
    if (schema_version > 0 && !is_new) {
      auto stamp = db.prepare("PRAGMA user_version");
      if (stamp.step() && stamp.int64(0) == schema_version) return db;
    }
    // The stores hold the user's messages: a file this program creates is the user's alone (the
    // log files SQLite adds beside it take the same mode).
    if (is_new)
      std::filesystem::permissions(
          path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    // Several processes may open an old file at once: creation and migration happen under the
    // write lock so the second one sees the columns the first added.
    util::Transaction tx(db);
    prepare(db);
    if (schema_version > 0) db.exec("PRAGMA user_version = " + std::to_string(schema_version));
    tx.commit();
    return db;
  } catch (const util::SqliteError& e) {
    throw util::SqliteError(path.string() + ": " + e.doing(), e.reason(), e.code());
  }
}

}  // namespace ferrowin::util
