/*
 * Tests copying a Messages database into a private temporary folder and reading it there, plus a
 * probe that tells whether this would work. The fixture points TMPDIR at a folder inside the
 * sandbox, so listing that folder shows what a snapshot creates and whether it is gone afterwards.
 * Small helpers turn a failure into its message, or "(no failure)" on success. The permission
 * tests run their body as an unprivileged user, in a forked child when started as root, and pass
 * the outcome back as a number.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

#include "tests/sources/chatdb_fixture.hpp"

namespace fs = std::filesystem;

namespace ferrowin::testing {
namespace {

// Exit status of a child that could not give up root. A body must not return this value itself, or
// its result would be taken for a skipped test.
constexpr int CANNOT_DROP = 77;

// Runs `body` as an unprivileged user and returns its result. Root reads every file whatever its
// mode, so when the tests run as root the body runs in a child process that has switched to the
// "nobody" user; absent when that is impossible. Without root it simply runs here.
std::optional<int> run_unprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  // Copied out straight away, since getpwnam returns a pointer to storage that a later call may
  // overwrite.
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  // Output still in the buffers at the fork would exist in both processes and could be printed
  // twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Supplementary groups are cleared as well, because they could still grant access to
    // files the new user should not read.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(CANNOT_DROP);
    // Stays 90 if `body` throws, which is distinct from the 0, 1 and 2 that bodies return in these
    // tests and from the 91 used below.
    int rc = 90;
    try {
      rc = body();
    } catch (const std::exception& e) {
      std::cerr << "unexpected error: " << e.what() << "\n";
    }
    // _exit does not flush C streams, so this is done by hand. The child must end here: if it
    // returned, it would carry on with the test as a second process, and its clean-up could delete
    // files the parent still uses.
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  // A child killed by a signal has no exit status and is reported as 91. An exit status carries
  // only 8 bits, so `body` has to keep its result within 0 to 255.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 91;
  if (WEXITSTATUS(status) == CANNOT_DROP) return std::nullopt;
  return WEXITSTATUS(status);
}

// Lists direct children only, in no particular order.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

std::string failure_of(const fs::path& path) {
  try {
    // Only construction is tried, so damage that shows up when rows are read goes unnoticed here.
    // Exceptions of other types pass through and fail the test.
    sources::Snapshot snap(path);
  } catch (const sources::ChatDBUnavailable& e) {
    return e.what();
  }
  return "(no failure)";
}

class SnapshotTest : public ChatDbTest {
 protected:
  fs::path tmp = sandbox.path("tmp");
  // Optional so that it can be filled in SetUp, once the folder exists; as a member it lasts for
  // the whole test.
  std::optional<ScopedEnv> tmpdir;

  void SetUp() override {
    fs::create_directories(tmp);
    tmpdir.emplace("TMPDIR", tmp.c_str());
  }

  // A small database closed and checkpointed, so everything is in the main file.
  void build_small(int messages = 3) {
    auto chat = builder.add_chat("+15555550110");
    for (int i = 0; i < messages; ++i)
      add(text_message("message " + std::to_string(i), "2024-05-01T10:00:00Z", {chat}));
    builder.close();
  }

  std::size_t count_rows(const fs::path& path) {
    // Takes a new snapshot on each call, so the count reflects the files as they are at that
    // moment.
    sources::Snapshot snap(path);
    return read_all(snap.conn()).size();
  }
};

TEST_F(SnapshotTest, CopiesIntoAPrivateFolderRemovedAfterTheScope) {
  build_small();
  {
    sources::Snapshot snap(db_path);
    auto inside = entries(tmp);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0], snap.folder());
    EXPECT_TRUE(inside[0].filename().string().starts_with("ferrowin-chatdb-"));
    // Mode 0700: the copy holds personal messages, so group and others get no access to the
    // folder.
    EXPECT_EQ(fs::status(inside[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(inside[0] / "chat.db"));
    EXPECT_EQ(read_all(snap.conn()).size(), 3u);
  }
  EXPECT_TRUE(entries(tmp).empty());
  // Leaving the scope by an exception removes it too.
  try {
    sources::Snapshot snap(db_path);
    throw std::runtime_error("caller failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(entries(tmp).empty());
}

TEST_F(SnapshotTest, KeepsFileTimesAndNeverTouchesTheOriginal) {
  build_small();
  auto before = fs::last_write_time(db_path);
  auto size = fs::file_size(db_path);
  sources::Snapshot snap(db_path);
  // Compared before the DELETE below, which may change the copy's own time.
  EXPECT_EQ(fs::last_write_time(snap.folder() / "chat.db"), before);
  // Runs on the snapshot's connection, so the copy loses its rows. The original must keep its size
  // and, seen through a new snapshot, all 3 messages.
  snap.conn().exec("DELETE FROM message");
  EXPECT_EQ(fs::file_size(db_path), size);
  EXPECT_EQ(count_rows(db_path), 3u);
}

// Rows committed only to the log are what a copy taken while Messages runs holds; they must be seen.
TEST_F(SnapshotTest, SeesRowsCommittedOnlyToTheLog) {
  auto chat = builder.add_chat("+15555550111");
  add(text_message("checkpointed", "2024-05-01T10:00:00Z", {chat}));
  builder.checkpoint();
  add(text_message("only in the log", "2024-05-01T10:01:00Z", {chat}));
  builder.commit();
  EXPECT_EQ(count_rows(db_path), 2u);  // the writer still has the file open
  builder.close(/*keep_wal=*/true);
  // With an empty log the second row would already be in the main file, and the rest of the test
  // would prove nothing.
  ASSERT_GT(fs::file_size(db_path.string() + "-wal"), 0u);

  // The main file alone lacks the row, so the log really is needed.
  fs::create_directories(sandbox.path("main-only"));
  fs::copy_file(db_path, sandbox.path("main-only/chat.db"));
  EXPECT_EQ(count_rows(sandbox.path("main-only/chat.db")), 1u);

  sources::Snapshot snap(db_path);
  auto rows = read_all(snap.conn());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].signal->body, "only in the log");
}

TEST_F(SnapshotTest, MissingDatabaseIsNamed) {
  builder.close();
  // A missing file and a missing folder must give the same message, naming the path that was asked
  // for.
  for (const auto& path : {sandbox.path("absent.db"), sandbox.path("no/such/folder/chat.db")}) {
    EXPECT_EQ(failure_of(path), "no Messages database at " + path.string());
  }
  EXPECT_TRUE(entries(tmp).empty());
}

TEST_F(SnapshotTest, DamagedFilesAreUnavailableNotCrashes) {
  // 400 messages push the file past 8 pages of 4096 bytes, so cutting it to 3 pages really removes
  // content.
  build_small(400);
  std::string good = sandbox.read("chat.db");
  ASSERT_GT(good.size(), 8u * 4096);
  struct Case {
    const char* name;
    std::string contents;
    const char* says;  // part of the message, or "" when the failure may come while reading
  };
  std::string zeroed_schema = good;
  // SQLite's file header takes the first 100 bytes. It is kept, so the file still looks like a
  // database, while bytes 100 to 4095, where the schema begins, become 0x5A.
  std::fill(zeroed_schema.begin() + 100, zeroed_schema.begin() + 4096, '\x5A');
  // SQLite opens a file of zero bytes as a database without tables, so the empty case gets past
  // opening and is stopped by the check for the "message" table.
  const std::vector<Case> cases{
      {"text file", std::string(5000, 'x'), "file is not a database"},
      {"empty file", "", "has no table \"message\""},
      {"truncated", good.substr(0, 3 * 4096), ""},
      {"damaged schema page", zeroed_schema, ""},
      {"cut mid-header", good.substr(0, 50), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = sandbox.write(std::string("bad/") + c.name + ".db", c.contents);
    try {
      sources::Snapshot snap(path);
      // Some damage only shows when the pages holding the rows are read, so a full read and a time
      // lookup both run before a case counts as read without error.
      read_all(snap.conn());
      sources::first_rowid_since(snap.conn(), instant("2024-01-01"));
      ADD_FAILURE() << "read without error";
    } catch (const sources::ChatDBUnavailable& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // Damage reported as a permission problem would send the user after the wrong remedy.
      EXPECT_EQ(std::string(e.what()).find("permission"), std::string::npos) << e.what();
    }
    // When a constructor throws, the object's own destructor does not run, so removing the folder
    // cannot depend on ~Snapshot alone. This check covers failures both during and after
    // construction.
    EXPECT_TRUE(entries(tmp).empty());
  }
  // The folder exists because the cases above were written into it; run before the loop, this
  // would report a missing path instead.
  EXPECT_NE(failure_of(sandbox.path("bad")).find("is not a regular file"), std::string::npos);
}

TEST_F(SnapshotTest, MissingTablesAndColumnsAreNamed) {
  build_small();
  const std::vector<std::pair<const char*, const char*>> cases{
      {"DROP TABLE chat_message_join", "has no table \"chat_message_join\""},
      {"DROP TABLE handle", "has no table \"handle\""},
      {"ALTER TABLE message DROP COLUMN attributedBody", "lacks the column \"message.attributedBody\""},
      {"ALTER TABLE message RENAME COLUMN associated_message_type TO kind",
       "lacks the column \"message.associated_message_type\""},
      {"ALTER TABLE chat RENAME COLUMN display_name TO title", "lacks the column \"chat.display_name\""},
  };
  std::string original = sandbox.read("chat.db");
  for (const auto& [change, says] : cases) {
    SCOPED_TRACE(change);
    // Writes the unchanged bytes again for each case, so that changes do not pile up.
    auto path = sandbox.write("changed/chat.db", original);
    // The temporary connection is destroyed at the end of this statement, before the snapshot
    // copies the file.
    util::Db::open(path.string()).exec(change);
    std::string message = failure_of(path);
    EXPECT_NE(message.find(says), std::string::npos) << message;
    // The message has to name the path the caller gave, not that of the temporary copy.
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_TRUE(entries(tmp).empty());
  }
}

class UnprivilegedSnapshotTest : public SnapshotTest {
 protected:
  // The sandbox and the snapshot folder's parent must be reachable by the unprivileged user.
  void SetUp() override {
    SnapshotTest::SetUp();
    // Mode 0711 lets another user pass through the root to names it knows, without listing it. The
    // folder below gets 0777 because the unprivileged user has to create the snapshot folder
    // inside it.
    fs::permissions(sandbox.root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(tmp, fs::perms::all);
  }
};

TEST_F(UnprivilegedSnapshotTest, UnreadableFilesReportPermission) {
  build_small();
  sandbox.write("chat.db-wal", "");
  for (const char* locked : {"chat.db", "chat.db-wal"}) {
    SCOPED_TRACE(locked);
    // Both files are made readable again first, so that just one is locked in each round;
    // otherwise "chat.db" would still be locked when the log is tested.
    fs::permissions(db_path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(db_path.string() + "-wal",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(sandbox.path(locked), fs::perms::none);
    // A failed EXPECT inside a forked child would not reach the parent, so the outcome travels as
    // a number: 1 for a message without "permission", 2 for one without the path, 0 for success.
    auto rc = run_unprivileged([&] {
      std::string message = failure_of(db_path);
      if (message.find("permission") == std::string::npos) {
        std::cerr << "message: " << message << "\n";
        return 1;
      }
      return message.find(db_path.string()) == std::string::npos ? 2 : 0;
    });
    if (!rc) GTEST_SKIP() << "running as root with no unprivileged user to switch to";
    EXPECT_EQ(*rc, 0);
    EXPECT_TRUE(entries(tmp).empty());
  }
}

// The copy keeps the source's mode; a read-only source must still read in full, its log included.
TEST_F(UnprivilegedSnapshotTest, ReadOnlySourceWithALogStillReads) {
  auto chat = builder.add_chat("+15555550112");
  add(text_message("checkpointed", "2024-05-01T10:00:00Z", {chat}));
  builder.checkpoint();
  add(text_message("only in the log", "2024-05-01T10:01:00Z", {chat}));
  builder.close(/*keep_wal=*/true);
  auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // fs::permissions throws for a missing file, so this relies on closing with `keep_wal` leaving
  // the "-shm" file as well as the log.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::permissions(db_path.string() + suffix, read_only);
  auto rc = run_unprivileged([&] {
    try {
      // Two rows prove that the log was used, since the main file holds only the checkpointed one.
      return count_rows(db_path) == 2 ? 0 : 1;
    } catch (const sources::ChatDBUnavailable& e) {
      std::cerr << "message: " << e.what() << "\n";
      return 2;
    }
  });
  if (!rc) GTEST_SKIP() << "running as root with no unprivileged user to switch to";
  EXPECT_EQ(*rc, 0);
  EXPECT_TRUE(entries(tmp).empty());
}

}  // namespace
}  // namespace ferrowin::testing

namespace ferrowin::testing {
namespace {

// The access probe answers what taking a snapshot would, without copying.
std::string probe_failure(const fs::path& path) {
  try {
    sources::probe_access(path);
  } catch (const sources::ChatDBUnavailable& e) {
    return e.what();
  }
  return "(no failure)";
}

std::string snapshot_failure(const fs::path& path) {
  try {
    sources::Snapshot snap(path);
    // Reads a row because construction can succeed on a file whose damage only appears later. The
    // wider catch below also turns errors from this query into a message.
    auto one = snap.conn().prepare("SELECT 1 FROM message LIMIT 1");
    one.step();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

class ProbeTest : public SnapshotTest {};

TEST_F(ProbeTest, AgreesWithTakingASnapshot) {
  build_small(400);
  const std::string good = sandbox.read("chat.db");
  std::string damaged = good;
  std::fill(damaged.begin() + 100, damaged.begin() + 4096, '\x5A');
  const std::vector<std::pair<const char*, std::string>> files{{"good", good},
                                                               {"text file", std::string(5000, 'x')},
                                                               {"empty file", ""},
                                                               {"damaged schema page", damaged},
                                                               {"cut mid-header", good.substr(0, 50)}};
  for (const auto& [name, contents] : files) {
    SCOPED_TRACE(name);
    auto path = sandbox.write(std::string("probe/") + name + ".db", contents);
    const std::string probed = probe_failure(path);
    const std::string snapped = snapshot_failure(path);
    // Compares only whether each of the two failed, so their wording is free to differ.
    EXPECT_EQ(probed == "(no failure)", snapped == "(no failure)") << probed << " / " << snapped;
  }
  for (const auto& path : {sandbox.path("absent.db"), sandbox.path("no/such/folder/chat.db")})
    EXPECT_EQ(probe_failure(path), "no Messages database at " + path.string());
  // Starts from the good contents, so the dropped table is the only thing the probe can object to.
  util::Db::open(sandbox.write("probe/no-handles.db", good).string()).exec("DROP TABLE handle");
  EXPECT_NE(probe_failure(sandbox.path("probe/no-handles.db")).find("has no table \"handle\""),
            std::string::npos);
  EXPECT_TRUE(entries(tmp).empty()) << "the probe leaves nothing behind";
}

TEST_F(ProbeTest, AFileChangedAfterAGoodAnswerIsReadAgain) {
  build_small();
  EXPECT_EQ(probe_failure(db_path), "(no failure)");
  // Asked twice: an unchanged file must get the same answer again, whether or not the first one
  // was remembered.
  EXPECT_EQ(probe_failure(db_path), "(no failure)");
  const std::string good = sandbox.read("chat.db");
  // The path stays the same while the contents change, so an answer remembered by path alone would
  // be wrong here. Restoring the bytes must bring the good answer back.
  sandbox.write("chat.db", std::string(5000, 'x'));
  EXPECT_NE(probe_failure(db_path), "(no failure)");
  sandbox.write("chat.db", good);
  EXPECT_EQ(probe_failure(db_path), "(no failure)");
}

TEST_F(ProbeTest, RowsOnlyInTheLogStillCount) {
  auto chat = builder.add_chat("+15555550111");
  add(text_message("checkpointed", "2024-05-01T10:00:00Z", {chat}));
  builder.checkpoint();
  add(text_message("only in the log", "2024-05-01T10:01:00Z", {chat}));
  builder.close(/*keep_wal=*/true);
  // Makes sure the probe really meets a log with content. The check after it is only that the
  // database is accepted; no rows are counted.
  ASSERT_GT(fs::file_size(db_path.string() + "-wal"), 0u);
  EXPECT_EQ(probe_failure(db_path), "(no failure)");
}

}  // namespace
}  // namespace ferrowin::testing
