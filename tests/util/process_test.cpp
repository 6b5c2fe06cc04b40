/*
 * Runs real system programs to pin down two ways of using a child process. run_process feeds
 * input, gathers both output streams and returns once the child has ended or the time limit has
 * passed. Child leaves the steps to the caller: spawn, write and read lines against a deadline,
 * then close stdin or kill, and wait for the exit code. In both, death by a signal reads as -1,
 * and running out of time is reported apart from the end of output.
 */
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes.hpp"

namespace ferrowin::util {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script travels as one argument, so only this explicit shell interprets it; run_process and
// Child add no shell of their own.
std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

TEST(RunProcess, CapturesOutputErrorsAndExitCode) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    int exit_code;
  };
  // The doubled backslash leaves \0 for the shell's printf, which then emits a real NUL; the
  // expected string states length 3 so as to keep it.
  const std::vector<Case> cases{
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
      {"printf 'no newline'", "no newline", "", 0},
      {"printf 'a\\0b'", std::string("a\0b", 3), "", 0},
      {"exit 255", "", "", 255},
      {"echo bye; kill -9 $$", "bye\n", "", -1},  // ended by a signal
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process(sh(c.script), 10s);
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
    EXPECT_FALSE(r.timed_out) << c.script;
    EXPECT_EQ(r.ok(), c.exit_code == 0) << c.script;
  }
}

TEST(RunProcess, FindsProgramsOnPathAndReplacesEnvironment) {
  ProcessResult r = run_process({"sh", "-c", "echo \"[$GREETING][$HOME]\""}, 10s, {},
                                std::vector<std::string>{"GREETING=hello there"});
  EXPECT_TRUE(r.ok());
  // HOME comes out empty because the given list replaces the inherited environment instead of
  // adding to it.
  EXPECT_EQ(r.out, "[hello there][]\n");
}

TEST(RunProcess, ArgumentsAreNotSplicedIntoAShell) {
  ProcessResult r = run_process({"/bin/echo", "$(echo injected)", "a;b", "'quoted' \"too\""}, 10s);
  // A shell would have run the substitution and split the command at the semicolon; here echo
  // receives three literal arguments and joins them with spaces.
  EXPECT_EQ(r.out, "$(echo injected) a;b 'quoted' \"too\"\n");
}

TEST(RunProcess, LargeInputAndOutputDoNotDeadlock) {
  std::string input;
  input.reserve(1 << 20);
  for (int i = 0; input.size() < (1U << 20); ++i) input += "line " + std::to_string(i) + "\n";
  // The child echoes everything to both streams while it is still being fed, so neither side can
  // finish writing before the other reads.
  ProcessResult r = run_process(sh("tee /dev/stderr"), 60s, input);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), input.size());
  // Compared as a plain truth value, so a mismatch does not print two megabyte-long strings.
  EXPECT_TRUE(r.out == input);
  EXPECT_TRUE(r.err == input);
}

TEST(RunProcess, ChildThatIgnoresInputDoesNotHurtTheCaller) {
  // The child exits without reading its 4 MiB of input, far more than a pipe buffers. The broken
  // pipe must neither end the caller by SIGPIPE nor spoil the result.
  ProcessResult r = run_process(sh("echo done"), 10s, std::string(4 << 20, 'x'));
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RunProcess, TimeLimitKillsTheChild) {
  struct Case {
    const char* why;
    std::string script;
  };
  // exec puts the program in the shell's place, so the kill hits the program itself. The second
  // case shows that end of output is not taken for the end of the child, the third that the limit
  // holds even while there is always more to read.
  const std::vector<Case> cases{
      {"sleeping", "exec sleep 60"},
      {"closed its output but keeps running", "exec >&- 2>&-; exec sleep 60"},
      {"writing without pause", "exec cat /dev/zero"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run_process(sh(c.script), 300ms);
    EXPECT_TRUE(r.timed_out) << c.why;
    EXPECT_EQ(r.exit_code, -1) << c.why;
    EXPECT_FALSE(r.ok()) << c.why;
  }
}

TEST(RunProcess, MissingProgramThrows) {
  // Failure to start is an exception and not an exit code, whether the program is given by path,
  // looked up on PATH, or absent because the argument list is empty.
  EXPECT_THROW(run_process({"/nonexistent/program"}, 1s), ProcessError);
  EXPECT_THROW(run_process({"ferrowin-no-such-program-anywhere"}, 1s), ProcessError);
  EXPECT_THROW(run_process({}, 1s), ProcessError);
  EXPECT_THROW(run_process({"/etc/passwd"}, 1s), ProcessError);  // not executable
}

TEST(Child, ReadsLinesUntilEndOfOutput) {
  Child child = Child::spawn(sh("echo one; echo; printf 'two\\nthree'"));
  const auto deadline = Clock::now() + 10s;
  // Starts as true so that the false expected after the loop must have been written by read_line.
  bool timed_out = true;
  std::vector<std::string> lines;
  while (auto line = child.read_line(deadline, &timed_out)) lines.push_back(*line);
  EXPECT_FALSE(timed_out);
  // An empty line is a value and does not end the loop, and a last line without a newline is still
  // delivered.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "two", "three"}));
  EXPECT_EQ(child.wait(), 0);
}

TEST(Child, ReadLineStopsAtTheDeadline) {
  Child child = Child::spawn(sh("echo first; exec sleep 60"));
  bool timed_out = true;
  EXPECT_EQ(child.read_line(Clock::now() + 10s, &timed_out), "first");
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(child.read_line(Clock::now() + 100ms, &timed_out), std::nullopt);
  EXPECT_TRUE(timed_out);
  // Running out of time in wait_until only reports that the child is still alive; it has to be
  // killed explicitly.
  EXPECT_FALSE(child.wait_until(Clock::now() + 50ms));
  child.kill();
  EXPECT_EQ(child.wait(), -1);
}

TEST(Child, ConversesOverStdinAndStdout) {
  Child child = Child::spawn({"cat"});
  const auto deadline = Clock::now() + 10s;
  for (const std::string word : {"ping", "caf\xC3\xA9", ""}) {
    ASSERT_TRUE(child.write(word + "\n"));
    EXPECT_EQ(child.read_line(deadline), word);
  }
  // cat runs until its input ends, so closing stdin is what lets the next read see end of output
  // before the deadline.
  child.close_stdin();
  bool timed_out = true;
  EXPECT_EQ(child.read_line(deadline, &timed_out), std::nullopt);
  EXPECT_FALSE(timed_out);
  EXPECT_TRUE(child.wait_until(deadline));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(child.write("late\n"));  // stdin is closed
}

TEST(Child, WaitReportsExitStatusOnce) {
  Child child = Child::spawn(sh("exit 7"));
  EXPECT_TRUE(child.wait_until(Clock::now() + 10s));
  EXPECT_EQ(child.wait(), 7);
  // The system hands out an exit status once, so the second call must answer from a remembered
  // value.
  EXPECT_EQ(child.wait(), 7);
}

TEST(Child, DestructionKillsAndReapsARunningChild) {
  pid_t pid = -1;
  {
    Child child = Child::spawn(sh("exec sleep 60"));
    pid = child.pid();
    Child moved(std::move(child));
    // The move hands over the process: both objects are destroyed at the end of the block, and the
    // child must be killed and reaped through the new owner.
    EXPECT_EQ(moved.pid(), pid);
  }
  errno = 0;
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie would still count as
  // existing, so ESRCH proves that the child was reaped.
  EXPECT_EQ(::kill(pid, 0), -1);  // gone, and not left as a zombie either
  EXPECT_EQ(errno, ESRCH);
}

TEST(Child, OverlongLinesAreDroppedWhole) {
  Child child =
      Child::spawn(sh("echo short; echo 01234567890; echo 0123456789; head -c 100000 /dev/zero;"
                      " echo; echo after; printf 'unterminated and far too long'"));
  child.limit_lines(10);
  const auto deadline = Clock::now() + 10s;
  std::vector<std::string> lines;
  while (auto line = child.read_line(deadline)) lines.push_back(*line);
  // The limit is inclusive and leaves out the newline: ten digits pass and eleven do not. The
  // eleven digits, the 100000 zero bytes and the unterminated tail make the three dropped lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"short", "0123456789", "after"}));
  EXPECT_EQ(child.dropped_lines(), 3U);
  EXPECT_EQ(child.wait(), 0);
}

TEST(Child, ReadLineStopsAtTheDeadlineWhileTheChildFloods) {
  // Output arrives without pause and never ends a line: only the deadline can end the read.
  Child child = Child::spawn(sh("exec cat /dev/zero"));
  child.limit_lines(1 << 20);
  bool timed_out = false;
  EXPECT_EQ(child.read_line(Clock::now() + 300ms, &timed_out), std::nullopt);
  EXPECT_TRUE(timed_out);
  child.kill();
  EXPECT_EQ(child.wait(), -1);
}

TEST(Child, WriteGivesUpAtTheDeadlineWhenTheChildStopsReading) {
  Child child = Child::spawn(sh("exec sleep 60"));
  // sleep never reads, so the pipe fills long before 4 MiB are through and only the deadline can
  // end the write.
  EXPECT_FALSE(child.write(std::string(4 << 20, 'x'), Clock::now() + 200ms));
  child.kill();
  EXPECT_EQ(child.wait(), -1);
}

TEST(Child, KillInOwnGroupEndsGrandchildrenToo) {
  // The shell prints the pid of its background sleep and then waits, so both processes are alive
  // when the kill comes.
  Child child = Child::spawn(sh("sleep 60 & echo $!; wait"), SpawnOptions{.own_group = true});
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  auto line = child.read_line(Clock::now() + 10s);
  ASSERT_TRUE(line.has_value());
  const pid_t grandchild = static_cast<pid_t>(std::stol(*line));
  EXPECT_EQ(::getpgid(grandchild), child.pid());
  child.kill();
  EXPECT_EQ(child.wait(), -1);
  // The grandchild is not a child of this process and cannot be waited for here, so its end has to
  // be observed from outside.
  EXPECT_TRUE(testing::ends_soon(grandchild));
}

TEST(Child, DiscardedErrorOutputNeverBlocksTheChild) {
  // Far more than a pipe holds: with a pipe that nobody reads the child would stall before "done".
  Child child =
      Child::spawn(sh("head -c 1000000 /dev/zero >&2; echo done"), SpawnOptions{.discard_stderr = true});
  bool timed_out = false;
  EXPECT_EQ(child.read_line(Clock::now() + 10s, &timed_out), "done");
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace ferrowin::util
