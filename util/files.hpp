#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/fd.hpp"

namespace ferrowin::util {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's home folder: HOME, else the password database entry, else "/".
std::filesystem::path home_dir();

// A path with a leading "~" (alone or followed by "/") replaced by the home folder.
std::filesystem::path expand_user(std::string_view path);

// Creates a folder and any missing parents, each new one with mode 0700 (existing ones are left as
// they are). Throws FileError naming the folder when one cannot be made.
void create_private_folders(const std::filesystem::path& dir);

// Replaces a file's contents whole: writes a temporary sibling with mode 0600, flushes it to disk and
// renames it over `path`, so readers see the old file or the new one, never a mix. Creates missing
// parent folders (mode 0700). Throws FileError naming the file when anything fails; the old file is
// then untouched and the temporary file removed.
void write_file_atomic(const std::filesystem::path& path, std::string_view contents);

// Creates `path` whole with mode 0600, never replacing anything there: the contents go to a temporary
// sibling first and appear under `path` in one step (a hard link), so a reader never sees part of
// them. Returns false, writing nothing, when `path` already exists (a symbolic link included). Throws
// FileError naming the file on any other failure; the temporary file is then removed.
bool write_new_file_atomic(const std::filesystem::path& path, std::string_view contents);

// The user's temporary folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_folder();

// The whole file as bytes, or absent when it does not exist. Throws FileError on other failures
// (a folder, no permission), naming the file and the reason.
std::optional<std::string> read_file(const std::filesystem::path& path);

// A new folder only the user can enter, named `prefix` plus random characters, in the temporary
// folder (TMPDIR or /tmp). Throws FileError.
std::filesystem::path make_private_temp_dir(std::string_view prefix);

// As make_private_temp_dir, with this process's id and start time in the folder's name
// (PREFIX + "PID.START-" + six characters), so that remove_orphaned_temp_dirs can tell a copy left by a
// run that died, at any moment, from one still in use.
std::filesystem::path make_owned_temp_dir(std::string_view prefix);

// Removes the folders named `prefix`... in the temporary folder whose owning process is gone: the
// process its name (or, from older versions, its ".owner" mark) gives is not running or started at
// another time (its id was reused). A folder that names no owner is removed once it is older than
// `unmarked_after`. Only folders of the calling user are looked at. Returns how many were
// removed; never throws.
std::size_t remove_orphaned_temp_dirs(std::string_view prefix,
                                      std::chrono::seconds unmarked_after = std::chrono::hours(1)) noexcept;

// Opens `path` for reading without ever waiting on it: a FIFO, socket or device (which would block the
// open or the reads forever) is refused with NOT_A_REGULAR_FILE in errno's place. Returns the open
// descriptor, in blocking mode, or an invalid one with `error` set to errno (ENOENT when missing) or to
// NOT_A_REGULAR_FILE. Never throws.
inline constexpr int NOT_A_REGULAR_FILE = -1;
struct OpenedForReading {
  Fd fd;
  int error = 0;
};
OpenedForReading open_regular_for_reading(const std::filesystem::path& path) noexcept;

// Removes a folder tree, ignoring every failure (used on cleanup paths that must not throw).
void remove_tree_quietly(const std::filesystem::path& path) noexcept;

}  // namespace ferrowin::util
