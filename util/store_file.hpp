#pragma once

#include <filesystem>
#include <functional>

#include "util/sqlite.hpp"

namespace ferrowin::util {

// Opens (creating it and its folder when missing) one of the app's own SQLite stores in WAL mode and
// runs `prepare` (table creation, migration) inside one immediate transaction. Throws util::SqliteError
// whose message names the file when it is not a database or cannot be opened, and
// std::filesystem::filesystem_error when the folder cannot be created; an existing file is never
// rewritten by a failed open. With a `schema_version`, a file already stamped with it (PRAGMA
// user_version) is opened without `prepare` and without taking the write lock, so readers never queue
// behind a writer just to open; the stamp is written with a successful `prepare`.
util::Db open_store_file(const std::filesystem::path& path, const std::function<void(util::Db&)>& prepare,
                         int schema_version = 0);

}  // namespace ferrowin::util
