#include "sources/messages/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wording.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ferrowin::sources {

namespace {

constexpr std::string_view FOLDER_PREFIX = "ferrowin-chatdb-";
// The most of the copy read through a memory map; larger files are read the ordinary way beyond it.
constexpr std::int64_t MMAP_BYTES = std::int64_t{1} << 30;
constexpr std::string_view COPY_NAME = "chat.db";
constexpr std::array<std::string_view, 2> SIDECARS{"-wal", "-shm"};
constexpr std::size_t COPY_CHUNK = std::size_t{1} << 30;

struct ExpectedTable {
  std::string_view table;
  std::vector<std::string_view> columns;
};

// ROWID is not listed: SQLite gives every ordinary table one whether or not it is declared.
const std::vector<ExpectedTable>& expected_schema() {
  static const std::vector<ExpectedTable> schema{
      {"message",
       {"guid", "text", "attributedBody", "date", "is_from_me", "handle_id", "associated_message_type"}},
      {"handle", {"id"}},
      {"chat", {"chat_identifier", "display_name", "style"}},
      {"chat_message_join", {"message_id", "chat_id"}},
  };
  return schema;
}

std::string permission_message(const fs::path& db_path) {
  std::string text(platform::wording::PERMISSION_DENIED);
  constexpr std::string_view SLOT = "{db_path}";
  if (auto at = text.find(SLOT); at != std::string::npos) text.replace(at, SLOT.size(), db_path.string());
  return text;
}

[[noreturn]] void fail_reading(const fs::path& db_path, const fs::path& file, int err) {
  if (err == EACCES || err == EPERM) throw ChatDBUnavailable(permission_message(db_path));
  throw ChatDBUnavailable("cannot read " + file.string() + ": " + std::strerror(err));
}

[[noreturn]] void fail_writing(const fs::path& file, int err) {
  throw ChatDBUnavailable("cannot write the private copy " + file.string() + ": " + std::strerror(err));
}

void copy_by_reading(int from, int to, const fs::path& db_path, const fs::path& source,
                     const fs::path& copy) {
  std::vector<char> buffer(std::size_t{1} << 20);
  while (true) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_reading(db_path, source, errno);
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) fail_writing(copy, errno);
      done += w;
    }
  }
}

// The kernel copies without passing the bytes through this process where the file system allows;
// anything it refuses falls back to plain reads and writes from where it stopped.
void copy_contents(int from, int to, const fs::path& db_path, const fs::path& source, const fs::path& copy) {
  while (true) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, COPY_CHUNK, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      copy_by_reading(from, to, db_path, source, copy);
      return;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) fail_writing(copy, errno);
    fail_reading(db_path, source, errno);
  }
}

// Copies one file keeping its times and mode; false when the source does not exist.
bool copy_file(const fs::path& source, const fs::path& copy, const fs::path& db_path) {
  util::Fd from(
      ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));  // a FIFO must not hold us
  if (!from.valid()) {
    if (errno == ENOENT) return false;
    fail_reading(db_path, source, errno);
  }
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) fail_reading(db_path, source, errno);
  if (!S_ISREG(st.st_mode)) throw ChatDBUnavailable(source.string() + " is not a regular file");

  util::Fd to(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!to.valid()) fail_writing(copy, errno);
  copy_contents(from.get(), to.get(), db_path, source, copy);
  auto mode = static_cast<mode_t>(st.st_mode & 07777);
  if (::fchmod(to.get(), mode) != 0) fail_writing(copy, errno);
  const std::array<timespec, 2> times{st.st_atim, st.st_mtim};
  if (::futimens(to.get(), times.data()) != 0) fail_writing(copy, errno);
  if (::close(to.release()) != 0) fail_writing(copy, errno);
  return true;
}

bool has_column(const std::vector<std::string>& columns, std::string_view wanted) {
  for (const auto& name : columns) {
    if (util::ascii_lower(name) == util::ascii_lower(wanted)) return true;
  }
  return false;
}

void check_schema(util::Db& db, const fs::path& db_path) {
  for (const auto& expected : expected_schema()) {
    std::vector<std::string> columns;
    try {
      columns = db.columns(expected.table);
    } catch (const util::SqliteError& e) {
      throw ChatDBUnavailable("cannot read the Messages database at " + db_path.string() + ": " + e.reason());
    }
    if (columns.empty()) {
      throw ChatDBUnavailable("the Messages database at " + db_path.string() + " has no table \"" +
                              std::string(expected.table) + "\"");
    }
    for (auto column : expected.columns) {
      if (!has_column(columns, column)) {
        throw ChatDBUnavailable("the Messages database at " + db_path.string() + " lacks the column \"" +
                                std::string(expected.table) + "." + std::string(column) + "\"");
      }
    }
  }
}

}  // namespace

Snapshot::Folder::~Folder() {
  if (!path.empty()) util::remove_tree_quietly(path);
}

Snapshot::Snapshot(const fs::path& db_path) {
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw ChatDBUnavailable("no Messages database at " + db_path.string());
    fail_reading(db_path, db_path, errno);
  }
  try {
    remove_orphaned_snapshots();
    folder_.path = util::make_owned_temp_dir(FOLDER_PREFIX);
  } catch (const util::FileError& e) {
    throw ChatDBUnavailable(std::string("cannot make a place for the Messages database copy: ") + e.what());
  }
  fs::path copy = folder_.path / COPY_NAME;
  if (!copy_file(db_path, copy, db_path))
    throw ChatDBUnavailable("no Messages database at " + db_path.string());
  for (auto suffix : SIDECARS) {
    copy_file(db_path.string() + std::string(suffix), copy.string() + std::string(suffix), db_path);
  }
  try {
    db_.emplace(util::Db::open(copy.string(), util::Db::Mode::ReadWrite));
  } catch (const util::SqliteError& e) {
    throw ChatDBUnavailable("cannot open the Messages database at " + db_path.string() + ": " + e.reason());
  }
  check_schema(*db_, db_path);
  // The copy is private and nobody else writes it, so it can be read through a memory map: a pass
  // that looks up the rows of many conversations then costs page faults instead of a system call per
  // page. A database that cannot be mapped is simply read the ordinary way.
  try {
    db_->exec("PRAGMA mmap_size = " + std::to_string(MMAP_BYTES));
  } catch (const util::SqliteError&) {
  }
}

Snapshot::~Snapshot() {
  db_.reset();
}

namespace {

// What the files looked like when their contents last proved readable: path, then device, inode,
// size and modification time of the database and each log file present.
std::mutex proven_mutex;
std::string proven_files;

void add_identity(std::string& identity, const struct stat& st) {
  identity += '|' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
              std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
              std::to_string(st.st_mtim.tv_nsec);
}

void prove_contents(const fs::path& db_path) {
  try {
    auto db = util::Db::open(db_path.string(), util::Db::Mode::Immutable);
    check_schema(db, db_path);
    auto one = db.prepare("SELECT 1 FROM message LIMIT 1");
    one.step();
  } catch (const std::exception& e) {
    // Read in place, rows and even tables may still sit only in the write-ahead log; the copy, which
    // replays the log, has the last word.
    std::error_code ec;
    if (!fs::exists(db_path.string() + std::string(SIDECARS[0]), ec)) {
      if (dynamic_cast<const ChatDBUnavailable*>(&e) != nullptr) throw;
      throw ChatDBUnavailable("cannot read the Messages database at " + db_path.string() + ": " + e.what());
    }
    Snapshot snap(db_path);
    auto one = snap.conn().prepare("SELECT 1 FROM message LIMIT 1");
    one.step();
  }
}

}  // namespace

void probe_access(const fs::path& db_path) {
  std::string identity = db_path.string();
  for (auto suffix : {std::string_view{}, SIDECARS[0], SIDECARS[1]}) {
    const fs::path file = db_path.string() + std::string(suffix);
    util::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
      if (errno == ENOENT && !suffix.empty()) continue;
      if (errno == ENOENT || errno == ENOTDIR)
        throw ChatDBUnavailable("no Messages database at " + db_path.string());
      fail_reading(db_path, file, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail_reading(db_path, file, errno);
    if (!S_ISREG(st.st_mode)) throw ChatDBUnavailable(file.string() + " is not a regular file");
    add_identity(identity, st);
  }
  try {
    util::remove_tree_quietly(util::make_private_temp_dir(FOLDER_PREFIX));
  } catch (const util::FileError& e) {
    throw ChatDBUnavailable(std::string("cannot make a place for the Messages database copy: ") + e.what());
  }
  // Files that can still be opened and have not changed since their contents proved readable need
  // not be read again; anything else is read now.
  {
    std::lock_guard lock(proven_mutex);
    if (identity == proven_files) return;
  }
  prove_contents(db_path);
  std::lock_guard lock(proven_mutex);
  proven_files = std::move(identity);
}

std::size_t remove_orphaned_snapshots() noexcept {
  return util::remove_orphaned_temp_dirs(FOLDER_PREFIX);
}

}  // namespace ferrowin::sources
