#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/fd.hpp"

namespace ferrowin::util {

// The program could not be started (not found, not executable, out of resources).
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessResult {
  int exit_code = -1;      // the child's exit status; -1 when it was ended by a signal
  bool timed_out = false;  // the time limit ran out and the child was killed
  std::string out;         // everything it wrote to standard output
  std::string err;         // everything it wrote to standard error
  bool ok() const { return !timed_out && exit_code == 0; }
};

// How a child is started, beyond its arguments.
struct SpawnOptions {
  std::optional<std::vector<std::string>> env{};  // replaces the environment when given
  bool own_group = false;       // the child leads a new process group, and kill() ends the whole group
  bool discard_stderr = false;  // standard error goes to /dev/null instead of a pipe nobody may read
};

// A child process started directly (no shell) with its standard streams on pipes. The child is
// killed and reaped when the object is destroyed. One thread may write() and close_stdin() while
// another reads; everything else belongs to one thread at a time.
class Child {
 public:
  // Starts `argv[0]`, looked up on PATH when it has no slash. `env` replaces the environment when
  // given. Throws ProcessError when the program cannot be started.
  static Child spawn(const std::vector<std::string>& argv,
                     const std::optional<std::vector<std::string>>& env = std::nullopt);
  // As above, with the choices of `options`. Throws ProcessError when the program cannot be started.
  static Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Writes all of `data` to the child's standard input; false when the child has closed it.
  bool write(std::string_view data);
  // Writes all of `data` unless the deadline passes first while the child is not reading; false
  // then, or when the child has closed its input.
  bool write(std::string_view data, std::chrono::steady_clock::time_point deadline);
  void close_stdin();
  // Reads the next line of standard output (without its newline) before the deadline. Absent at end
  // of output or when the deadline passes; `timed_out` tells which.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline,
                                       bool* timed_out = nullptr);
  // From now on a line longer than `max_bytes` is dropped whole, newline included, instead of being
  // returned, so a child that writes without newlines cannot fill memory. 0 means no limit.
  void limit_lines(std::size_t max_bytes) { max_line_ = max_bytes; }
  // How many lines have been dropped for being too long.
  std::size_t dropped_lines() const { return dropped_; }
  // Sends SIGKILL if the child has not been reaped yet: to its whole process group when it leads one.
  void kill();
  // Waits for the child to end and returns its exit status (-1 when ended by a signal).
  int wait();
  // Waits until the deadline; true when the child has ended (its status is then kept for wait()).
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  friend ProcessResult run_process(const std::vector<std::string>&, std::chrono::milliseconds,
                                   std::string_view, const std::optional<std::vector<std::string>>&);
  Child() = default;
  // The next complete line already read, searching for its newline from `scan_from`.
  std::optional<std::string> take_line(std::size_t scan_from);
  pid_t pid_ = -1;
  Fd in_;
  Fd out_;
  Fd err_;
  bool reaped_ = false;
  int status_ = -1;
  bool group_ = false;
  std::string pending_;  // bytes read past the last line returned
  std::size_t max_line_ = 0;
  bool dropping_ = false;  // inside a line that is too long, discarding up to its newline
  std::size_t dropped_ = 0;
};

// Starts `argv` (a full path) in a session of its own, its standard streams on /dev/null and no
// signal blocked, so that it lives on when this process ends; it is never waited for here. Returns its
// process id; throws ProcessError when it cannot be started.
pid_t spawn_detached(const std::vector<std::string>& argv);

// The first executable file named `name` in PATH's folders, or absent.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Runs a program to completion with `input` on its standard input, collecting its output. When
// `timeout` runs out the child is killed and `timed_out` set. Throws ProcessError when the program
// cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::string_view input = {},
                          const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace ferrowin::util
