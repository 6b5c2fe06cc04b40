/*
 * Exercises the file helpers against a real file system: atomic writing, creating without
 * replacing, reading, finding home and temporary folders, and sweeping folders left by ended
 * processes. Tests that need files build them in a Sandbox, and the writing tests check the full
 * list of names as well as contents, so a stray temporary file fails them too. Some tests change
 * state of the whole process, such as environment variables, a signal action or a resource limit,
 * so they must not overlap with others in the same process.
 */
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace ferrowin::util {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::ScopedEnv;

// The mask drops the file type and keeps the permission, set-id and sticky bits, so results
// compare directly with values such as 0600. If stat fails, the zeroed struct makes this return 0
// after the failure is recorded.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777U;
}

// A set makes the comparison independent of directory order. Hidden names are listed too, so a
// leftover dot file shows up as an extra entry.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
  return out;
}

TEST(WriteFileAtomic, CreatesPrivateFileAndFolders) {
  Sandbox box;
  // Neither a nor a/b exists yet; the write has to create both, each open to the owner alone.
  const fs::path target = box.path("a/b/settings.toml");
  write_file_atomic(target, "x = 1\n");
  EXPECT_EQ(read_file(target), "x = 1\n");
  EXPECT_EQ(mode_of(target), 0600U);
  EXPECT_EQ(mode_of(box.path("a")), 0700U);
  EXPECT_EQ(mode_of(box.path("a/b")), 0700U);
  EXPECT_EQ(names_in(box.path("a/b")), (std::set<std::string>{"settings.toml"}));
}

TEST(WriteFileAtomic, ReplacesTheWholeFile) {
  Sandbox box;
  const fs::path target = box.write("data.json", std::string(100000, 'o'));
  ::chmod(target.c_str(), 0644);
  // The length is explicit because the text holds a NUL, where a plain C string would end after 3
  // bytes: 3 + 1 + 8 + 1 = 13.
  const std::string binary("new\0contents\xFF", 13);
  write_file_atomic(target, binary);
  EXPECT_EQ(read_file(target), binary);
  // The file was 0644 before the write, so the old mode is not carried over to the replacement.
  EXPECT_EQ(mode_of(target), 0600U);
  write_file_atomic(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(box.root()), (std::set<std::string>{"data.json"}));
}

TEST(WriteFileAtomic, FailureThrowsAndKeepsWhatWasThere) {
  Sandbox box;
  box.write("folder/keep.txt", "kept");
  box.write("plain", "plain file");
  struct Case {
    const char* why;
    fs::path target;
  };
  // The first target cannot be replaced by a file, and the other two need a folder where a regular
  // file stands.
  const std::vector<Case> cases{
      {"target is a folder", box.path("folder")},
      {"parent is a regular file", box.path("plain/child.txt")},
      {"grandparent is a regular file", box.path("plain/sub/child.txt")},
  };
  for (const auto& c : cases) {
    try {
      write_file_atomic(c.target, "new");
      ADD_FAILURE() << c.why;
    } catch (const FileError& e) {
      // The message has to contain the path, or a user could not tell which file failed.
      EXPECT_NE(std::string(e.what()).find(box.root().string()), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(box.read("folder/keep.txt"), "kept");
  EXPECT_EQ(box.read("plain"), "plain file");
  EXPECT_EQ(names_in(box.root()), (std::set<std::string>{"folder", "plain"}));
  EXPECT_EQ(names_in(box.path("folder")), (std::set<std::string>{"keep.txt"}));
}

TEST(WriteFileAtomic, FailedWriteLeavesOldFileAndNoTemporary) {
  Sandbox box;
  const fs::path target = box.write("queue.json", "old contents");
  // Running as root rules out permission tricks; a file size limit makes the write itself fail.
  struct sigaction ignore {};
  struct sigaction previous {};
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an error
  // that the code under test can handle.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Lowering the soft limit alone lets an unprivileged process raise it again afterwards. The
  // 100000 bytes written below exceed 4096, so the write fails.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // EXPECT, unlike ASSERT, carries on after a failure, so the limit and the signal action are
  // restored either way.
  EXPECT_THROW(write_file_atomic(target, std::string(100000, 'n')), FileError);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(read_file(target), "old contents");
  EXPECT_EQ(names_in(box.root()), (std::set<std::string>{"queue.json"}));
}

TEST(WriteNewFileAtomic, CreatesWholeButNeverReplaces) {
  Sandbox box;
  const fs::path fresh = box.path("new.ics");
  EXPECT_TRUE(write_new_file_atomic(fresh, "contents"));
  EXPECT_EQ(read_file(fresh), "contents");
  EXPECT_EQ(mode_of(fresh), 0600U);

  // Whatever already holds the name stays as it was: a file, or a link that would lead elsewhere.
  EXPECT_FALSE(write_new_file_atomic(fresh, "other"));
  EXPECT_EQ(read_file(fresh), "contents");
  const fs::path outside = box.write("outside.txt", "not yours");
  fs::create_symlink(outside, box.path("link.ics"));
  // A dangling link is the subtle case: a check that follows links reports nothing there, yet the
  // name is taken. Writing through it would create the file "nowhere".
  fs::create_symlink(box.path("nowhere"), box.path("dangling.ics"));
  EXPECT_FALSE(write_new_file_atomic(box.path("link.ics"), "other"));
  EXPECT_FALSE(write_new_file_atomic(box.path("dangling.ics"), "other"));
  EXPECT_EQ(read_file(outside), "not yours");
  EXPECT_FALSE(fs::exists(box.path("nowhere")));
  EXPECT_EQ(names_in(box.root()),
            (std::set<std::string>{"new.ics", "outside.txt", "link.ics", "dangling.ics"}))
      << "no temporary file is left behind";

  // A name already taken is an ordinary false; a folder that cannot be used is an error and
  // throws.
  box.write("plain", "x");
  EXPECT_THROW(write_new_file_atomic(box.path("plain/child.ics"), "x"), FileError);
}

TEST(TempFolder, IsTmpdirElseTmp) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_folder(), fs::path("/var/tmp/x"));
  }
  // An empty TMPDIR counts as unset, not as a relative path.
  ScopedEnv empty("TMPDIR", "");
  EXPECT_EQ(temp_folder(), fs::path("/tmp"));
}

TEST(ExpandUser, ReplacesOnlyALeadingTilde) {
  ScopedEnv home("HOME", "/home/tester");
  struct Case {
    const char* in;
    const char* out;
  };
  // The tilde counts only when it is the whole path or is followed by a slash, so ~other/x is not
  // looked up as another user's home.
  const std::vector<Case> cases{
      {"~", "/home/tester"},
      {"~/x", "/home/tester/x"},
      {"~/a/b.db", "/home/tester/a/b.db"},
      {"x~", "x~"},
      {"/abs/~/x", "/abs/~/x"},
      {"~other/x", "~other/x"},
      {"rel/path", "rel/path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_user(c.in), fs::path(c.out)) << c.in;
}

TEST(ExpandUser, FallsBackToThePasswordEntry) {
  ScopedEnv home("HOME", nullptr);
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(home_dir(), fs::path(pw->pw_dir));
  EXPECT_EQ(expand_user("~/x"), fs::path(pw->pw_dir) / "x");
}

TEST(ReadFile, ReadsBytesOrReportsAbsence) {
  Sandbox box;
  // Absence is a normal result, whether the file or its folders are missing. A path that exists
  // but cannot be read as a file, like the folder at the end, throws instead.
  EXPECT_EQ(read_file(box.path("missing")), std::nullopt);
  EXPECT_EQ(read_file(box.path("no/folder/missing")), std::nullopt);
  std::string big;
  // The pattern runs through all 256 byte values, NUL included, so text handling or a short read
  // would show.
  for (int i = 0; big.size() < 300000; ++i) big += static_cast<char>(i % 256);  // larger than one read
  box.write("big.bin", big);
  EXPECT_EQ(read_file(box.path("big.bin")), big);
  EXPECT_THROW(read_file(box.root()), FileError);
}

TEST(PrivateTempDir, IsFreshAndOwnerOnly) {
  Sandbox box;
  ScopedEnv tmp("TMPDIR", box.root().c_str());
  const fs::path a = make_private_temp_dir("ferrowin-x-");
  const fs::path b = make_private_temp_dir("ferrowin-x-");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), box.root());
  EXPECT_EQ(a.filename().string().rfind("ferrowin-x-", 0), 0U);
  EXPECT_EQ(mode_of(a), 0700U);
  remove_tree_quietly(a);
  EXPECT_FALSE(fs::exists(a));
  remove_tree_quietly(a);  // already gone: still quiet

  // A missing TMPDIR folder is not created on the way; the call throws.
  ScopedEnv gone("TMPDIR", box.path("does/not/exist").c_str());
  EXPECT_THROW(make_private_temp_dir("x-"), FileError);
}

TEST(OwnedTempDirs, OnlyFoldersOfRunsThatAreGoneAreSwept) {
  Sandbox box;
  fs::create_directories(box.path("tmp"));
  ScopedEnv tmpdir("TMPDIR", box.path("tmp").c_str());

  const fs::path ours = make_owned_temp_dir("fw-test-");
  const std::string name = ours.filename().string();  // fw-test-PID.START-XXXXXX
  const std::string pid_dot = "fw-test-" + std::to_string(::getpid()) + ".";
  ASSERT_TRUE(name.starts_with(pid_dot)) << name;
  // The start time lies between the dot after the id and the last hyphen. In
  // fw-test-123.4567-AbCdEf the prefix is 12 long and the last hyphen is at 16, which leaves the 4
  // characters 4567.
  const std::string started = name.substr(pid_dot.size(), name.rfind('-') - pid_dot.size());
  // A process that has ended, and this process's id with a start time it never had.
  pid_t child = ::fork();
  // _exit leaves at once, without running the test program's exit handlers a second time in the
  // child.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie and its id still exists.
  int status = 0;
  ::waitpid(child, &status, 0);
  const fs::path dead = make_private_temp_dir("fw-test-" + std::to_string(child) + ".12345-");
  // The id alone is not enough, since the system hands ids out again: this one is running, but its
  // start time does not match.
  const fs::path reused = make_private_temp_dir("fw-test-" + std::to_string(::getpid()) + ".1-");
  // Folders of older versions name their owner in a mark.
  const fs::path marked_ours = make_private_temp_dir("fw-test-");
  write_file_atomic(marked_ours / ".owner", std::to_string(::getpid()) + " " + started + "\n");
  const fs::path marked_dead = make_private_temp_dir("fw-test-");
  write_file_atomic(marked_dead / ".owner", std::to_string(child) + " 12345\n");
  const fs::path fresh_unmarked = make_private_temp_dir("fw-test-");
  const fs::path old_unmarked = make_private_temp_dir("fw-test-");
  // With no owner in the name or in a mark, age decides: two hours old is swept, fresh is kept.
  fs::last_write_time(old_unmarked, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const fs::path other_prefix = make_owned_temp_dir("fw-other-");

  // The four are dead, reused, marked_dead and old_unmarked.
  EXPECT_EQ(remove_orphaned_temp_dirs("fw-test-"), 4u);
  for (const auto& [folder, kept] : std::vector<std::pair<fs::path, bool>>{{ours, true},
                                                                           {dead, false},
                                                                           {reused, false},
                                                                           {marked_ours, true},
                                                                           {marked_dead, false},
                                                                           {fresh_unmarked, true},
                                                                           {old_unmarked, false},
                                                                           {other_prefix, true}}) {
    EXPECT_EQ(fs::exists(folder), kept) << folder;
  }
}

TEST(ReadFile, RefusesSpecialFilesInsteadOfWaiting) {
  Sandbox box;
  const fs::path fifo = box.path("fifo");
  // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever does
  // here, so a regression would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_regular_for_reading(fifo).error, NOT_A_REGULAR_FILE);
  EXPECT_EQ(open_regular_for_reading("/dev/null").error, NOT_A_REGULAR_FILE);
  // An ordinary failure to open passes on the errno value, distinct from the special-file code.
  EXPECT_EQ(open_regular_for_reading(box.path("missing")).error, ENOENT);
  try {
    (void)read_file(fifo);
    ADD_FAILURE() << "a FIFO was read";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
  }
  const fs::path plain = box.write("plain", "text");
  auto opened = open_regular_for_reading(plain);
  ASSERT_TRUE(opened.fd.valid());
  char c = 0;
  EXPECT_EQ(::read(opened.fd.get(), &c, 1), 1);  // blocking mode again, and readable
}

}  // namespace
}  // namespace ferrowin::util
