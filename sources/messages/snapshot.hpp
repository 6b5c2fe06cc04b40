#pragma once

// A private, consistent copy of the Messages database. The live file is never queried: Messages keeps
// it open in write-ahead-log mode, so committed rows may sit only in the "-wal" file beside it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "util/sqlite.hpp"

namespace ferrowin::sources {

// The Messages database cannot be opened or read; the message is written for the user and contains
// the word "permission" exactly when the file could not be read for lack of it.
class ChatDBUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Answers what taking a Snapshot would, without copying the database: every file the copy needs can be
// opened for reading, a private folder can be made, and the file, read in place without locks, has the
// tables and columns the reader needs and answers a query on `message`. Costs a few page reads even for
// a very large database, so it can be asked often. Throws ChatDBUnavailable as Snapshot does.
void probe_access(const std::filesystem::path& db_path);

// Removes the private copies left in the temporary folder by runs that ended without cleaning up
// (killed, crashed); a live run's copy is never touched. Returns how many were removed. Never throws.
std::size_t remove_orphaned_snapshots() noexcept;

// Copies the database and its "-wal" and "-shm" files (keeping times and modes) into a fresh folder
// "ferrowin-chatdb-XXXXXX" only the user can enter (marked with this process, after removing the
// copies of runs that are gone), opens the copy so the log is replayed, and checks
// that the tables and columns the reader needs are there. The connection is closed and the folder
// removed when the object ends, and also when the constructor fails.
class Snapshot {
 public:
  // Throws ChatDBUnavailable: "no Messages database at ..." when the file is missing, the permission
  // message when it cannot be read, and a message naming the file or what is missing or damaged for
  // every other failure (unreadable file, not a database, absent table or column).
  explicit Snapshot(const std::filesystem::path& db_path);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // The open connection to the copy; valid for the life of the snapshot.
  util::Db& conn() { return *db_; }
  // The private folder holding the copy.
  const std::filesystem::path& folder() const { return folder_.path; }

 private:
  // Owns the folder so it is removed even when construction fails after creating it.
  struct Folder {
    std::filesystem::path path;
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();
  };
  Folder folder_;  // declared first: destroyed after the connection is closed
  std::optional<util::Db> db_;
};

}  // namespace ferrowin::sources
