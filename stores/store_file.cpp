#include "stores/store_file.hpp"

#include <string>

#include "core/util/files.hpp"

namespace ferrowin::stores {

namespace {

// WAL lets page requests read while a collection pass writes. The mode is stored in the file, so
// it is only switched once; asking first keeps later opens from needing an exclusive lock.
void use_wal(util::Db& db) {
  std::string current;
  if (auto mode = db.prepare("PRAGMA journal_mode"); mode.step()) current = mode.text(0);
  if (current == "wal") return;
  auto change = db.prepare("PRAGMA journal_mode=WAL");
  change.run();
}

}  // namespace

util::Db open_store_file(const std::filesystem::path& path, const std::function<void(util::Db&)>& prepare) {
  if (path.has_parent_path()) util::create_private_folders(path.parent_path());
  std::error_code ec;
  bool is_new = !std::filesystem::exists(path, ec);
  auto db = util::Db::open(path.string());  // its error already names the file
  try {
    use_wal(db);
    // The stores hold the user's messages: a file this program creates is the user's alone (the
    // log files SQLite adds beside it take the same mode).
    if (is_new) std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    // Several processes may open an old file at once: creation and migration happen under the
    // write lock so the second one sees the columns the first added.
    util::Transaction tx(db);
    prepare(db);
    tx.commit();
    return db;
  } catch (const util::SqliteError& e) {
    throw util::SqliteError(path.string() + ": " + e.doing(), e.reason(), e.code());
  }
}

}  // namespace ferrowin::stores
