/*
 * Reads and replaces files whole, and makes and sweeps temporary folders. Both writers fill a
 * flushed temporary sibling first and then give it its final name, by rename to replace or by link
 * to refuse an existing name. Reads go through one opener that accepts regular files only. Owned
 * temporary folders carry a process id and start time in their names, which a later sweep compares
 * with /proc to tell leftovers from folders in use.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "util/fd.hpp"

namespace fs = std::filesystem;

namespace ferrowin::util {

namespace {

std::string describe_errno(const fs::path& path, std::string_view doing, int err) {
  return std::string(doing) + " " + path.string() + ": " + std::strerror(err);
}

// A new name survives a power loss only once its folder is flushed too. Failures are ignored
// because the file is already in place by then. An empty path stands for the current folder, as
// when the caller was given a bare file name.
void fsync_dir(const fs::path& dir) {
  const Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

void create_private_folders(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::path parent = dir.parent_path();
  // Parents are made first. The recursion ends at a folder that exists, at the empty parent of a
  // relative path, or at the root, which is its own parent.
  if (!parent.empty() && parent != dir) create_private_folders(parent);
  // Another process may create the folder between the check above and this call, so an existing
  // name is no failure here; the check below still rejects one that is not a folder.
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    throw FileError(describe_errno(dir, "cannot create folder", errno));
  }
  if (!fs::is_directory(dir, ec)) throw FileError("cannot create folder " + dir.string() + ": not a folder");
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

fs::path expand_user(std::string_view path) {
  if (path == "~") return home_dir();
  // Only the user's own home is expanded: "~/a" becomes HOME/a, while "~name/a" falls through and
  // is kept as an ordinary relative path.
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return home_dir() / fs::path(path.substr(2));
  return fs::path(path);
}

namespace {

// Writes `contents` to a new temporary sibling of `path` (mode 0600), flushed to disk; returns its
// name. Throws FileError naming `path`; nothing is left behind then.
fs::path write_temp_sibling(const fs::path& path, std::string_view contents) {
  const fs::path dir = path.parent_path();
  // The temporary file lives in the target's own folder because rename and link cannot cross file
  // systems. For "notes/a.txt" the template is "notes/.a.txt.XXXXXX".
  std::string tmpl =
      (dir.empty() ? fs::path(".") : dir).string() + "/." + path.filename().string() + ".XXXXXX";
  // mkostemp writes the chosen characters over the X's, so it needs a writable, zero-terminated
  // buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // created 0600
  if (!fd.valid()) throw FileError(describe_errno(path, "cannot write", errno));
  fs::path tmp(name.data());
  auto fail = [&](std::string_view doing) {
    // Saved first, because closing and unlinking may overwrite errno before the message is built.
    int err = errno;
    fd.reset();
    ::unlink(tmp.c_str());
    throw FileError(describe_errno(path, doing, err));
  };
  ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
  while (!contents.empty()) {
    ssize_t n = ::write(fd.get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    // A write may take fewer bytes than it was given; the loop goes on with what is left.
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) fail("cannot flush");
  // Closing can report a write error that came late, so it is checked. The descriptor is released
  // first, or the destructor would close the same number again, by then perhaps another file's.
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw FileError(describe_errno(path, "cannot write", err));
  }
  return tmp;
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view contents) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) create_private_folders(dir);
  const fs::path tmp = write_temp_sibling(path, contents);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw FileError(describe_errno(path, "cannot replace", err));
  }
  fsync_dir(dir);
}

bool write_new_file_atomic(const fs::path& path, std::string_view contents) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) create_private_folders(dir);
  const fs::path tmp = write_temp_sibling(path, contents);
  // link() refuses an existing name, symbolic links included, where rename() would replace it.
  const int linked = ::link(tmp.c_str(), path.c_str());
  // Kept before the unlink, which may change errno. The temporary name goes in either case: after
  // a successful link the contents live on under the final name.
  const int err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (err == EEXIST) return false;
    throw FileError(describe_errno(path, "cannot write", err));
  }
  fsync_dir(dir);
  return true;
}

OpenedForReading open_regular_for_reading(const fs::path& path) noexcept {
  OpenedForReading opened;
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  opened.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!opened.fd.valid()) {
    opened.error = errno;
    return opened;
  }
  struct stat info {};
  // The open descriptor is examined rather than the path, so the file checked is the one that will
  // be read even if the name is replaced meanwhile.
  if (::fstat(opened.fd.get(), &info) != 0) {
    opened.error = errno;
    opened.fd.reset();
    return opened;
  }
  if (!S_ISREG(info.st_mode)) {
    opened.error = NOT_A_REGULAR_FILE;
    opened.fd.reset();
    return opened;
  }
  ::fcntl(opened.fd.get(), F_SETFL, ::fcntl(opened.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return opened;
}

std::optional<std::string> read_file(const fs::path& path) {
  const OpenedForReading opened = open_regular_for_reading(path);
  const Fd& fd = opened.fd;
  if (!fd.valid()) {
    if (opened.error == ENOENT) return std::nullopt;
    if (opened.error == NOT_A_REGULAR_FILE)
      throw FileError("cannot read " + path.string() + ": not a regular file");
    throw FileError(describe_errno(path, "cannot read", opened.error));
  }
  std::string out;
  char buf[65536];
  // Reads until the end instead of asking for a size first, since files under /proc report a size
  // of zero.
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(describe_errno(path, "cannot read", errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

constexpr const char* OWNER_MARK = ".owner";

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat), absent when
// it is not running.
std::optional<std::string> process_start(long pid) {
  const auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses; the fields after it start past the
  // last ')'.
  const auto close = stat->rfind(')');
  // Without a closing parenthesis the text is not in the expected form, and the process counts as
  // not running.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  // Counting starts at 3 because the first word after the command name is field 3, the state. In
  // "7 (a b) S 1 ..." the S is field 3 and the 1 is field 4.
  for (int index = 3; fields >> field; ++index) {
    if (index == 22) return field;
  }
  return std::nullopt;
}

std::string temp_base() {
  return temp_folder().string();
}

}  // namespace

fs::path temp_folder() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/tmp");
}

fs::path make_private_temp_dir(std::string_view prefix) {
  std::string tmpl = temp_base() + "/" + std::string(prefix) + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {  // mkdtemp creates the folder with mode 0700
    throw FileError("cannot create a private temporary folder: " + std::string(std::strerror(errno)));
  }
  return fs::path(name.data());
}

fs::path make_owned_temp_dir(std::string_view prefix) {
  // The owner is part of the name, so the folder never exists without it, however early the run dies.
  const long pid = static_cast<long>(::getpid());
  const std::optional<std::string> started = process_start(pid);
  // Without a start time the name carries no owner, and the sweep then judges the folder by its
  // age.
  if (!started) return make_private_temp_dir(prefix);
  return make_private_temp_dir(std::string(prefix) + std::to_string(pid) + "." + *started + "-");
}

namespace {

// The owner a folder's name gives after `prefix` ("PID.START-XXXXXX"), or from its mark, as folders
// made by older versions have it (their random part holds neither '.' nor '-'); absent when neither says.
std::optional<std::pair<long, std::string>> folder_owner(const fs::path& folder, std::string_view prefix) {
  const std::string name = folder.filename().string();
  // The name must begin with the prefix, which the sweep checks before calling; substr throws when
  // the name is shorter than the prefix.
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  long pid = 0;
  const auto [after_pid, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // With the prefix removed, "812.99120-aB3xYz" parses as pid 812, leaving "99120-aB3xYz" here and
  // "99120" once cut at the dash. Anything not shaped like this leaves an empty view, which has no
  // dash, so the mark file is tried next.
  const std::string_view started =
      failed == std::errc() && after_pid != rest.data() + rest.size() && *after_pid == '.'
          ? std::string_view(after_pid + 1,
                             static_cast<std::size_t>(rest.data() + rest.size() - after_pid - 1))
          : std::string_view();
  if (const auto dash = started.find('-'); dash != std::string_view::npos && dash > 0) {
    return std::pair{pid, std::string(started.substr(0, dash))};
  }
  if (const auto mark = read_file(folder / OWNER_MARK)) {
    std::istringstream fields(*mark);
    long marked_pid = 0;
    std::string marked_start;
    if (fields >> marked_pid >> marked_start) return std::pair{marked_pid, marked_start};
    return std::pair{0L, std::string()};  // a mark that says nothing names no live process
  }
  return std::nullopt;
}

}  // namespace

std::size_t remove_orphaned_temp_dirs(std::string_view prefix, std::chrono::seconds unmarked_after) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // The error_code forms end the loop when the temporary folder cannot be listed, instead of
    // throwing.
    for (fs::directory_iterator it(temp_base(), ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path folder = it->path();
      if (!folder.filename().string().starts_with(prefix)) continue;
      struct stat info {};
      // lstat does not follow links, so a symbolic link with a matching name is passed over, as
      // are plain files and other users' folders.
      if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        continue;
      bool orphaned = false;
      if (const auto owner = folder_owner(folder, prefix)) {
        // An absent start time differs from any recorded one, so a process that has ended counts
        // as gone. If 812 was recorded with start 99120 and 812 now starts at 150000, the id was
        // reused and the folder is an orphan.
        orphaned = owner->first <= 0 || process_start(owner->first) != owner->second;
      } else {
        std::error_code age_ec;
        const auto changed = fs::last_write_time(folder, age_ec);
        // When the age cannot be read the folder stays.
        orphaned = !age_ec && now - changed > unmarked_after;
      }
      if (orphaned) {
        remove_tree_quietly(folder);
        ++removed;
      }
    }
  } catch (...) {
    // Sweeping is a courtesy; a run goes on whatever it finds.
  }
  return removed;
}

void remove_tree_quietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace ferrowin::util
