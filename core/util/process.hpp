#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ferrowin::util {

// The program could not be started (not found, not executable, out of resources).
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessResult {
  int exit_code = -1;       // the child's exit status; -1 when it was ended by a signal
  bool timed_out = false;   // the time limit ran out and the child was killed
  std::string out;          // everything it wrote to standard output
  std::string err;          // everything it wrote to standard error
  bool ok() const { return !timed_out && exit_code == 0; }
};

// A child process started directly (no shell) with its standard streams on pipes. The child is
// killed and reaped when the object is destroyed.
class Child {
 public:
  // Starts `argv[0]`, looked up on PATH when it has no slash. `env` replaces the environment when
  // given. Throws ProcessError when the program cannot be started.
  static Child spawn(const std::vector<std::string>& argv,
                     const std::optional<std::vector<std::string>>& env = std::nullopt);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Writes all of `data` to the child's standard input; false when the child has closed it.
  bool write(std::string_view data);
  void close_stdin();
  // Reads the next line of standard output (without its newline) before the deadline. Absent at end
  // of output or when the deadline passes; `timed_out` tells which.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline, bool* timed_out = nullptr);
  // Sends SIGKILL (once) if the child is still running.
  void kill();
  // Waits for the child to end and returns its exit status (-1 when ended by a signal).
  int wait();
  // Waits until the deadline; true when the child has ended (its status is then kept for wait()).
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  friend ProcessResult run_process(const std::vector<std::string>&, std::chrono::milliseconds, std::string_view,
                                   const std::optional<std::vector<std::string>>&);
  Child() = default;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string pending_;  // bytes read past the last line returned
};

// Runs a program to completion with `input` on its standard input, collecting its output. When
// `timeout` runs out the child is killed and `timed_out` set. Throws ProcessError when the program
// cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::string_view input = {},
                          const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace ferrowin::util
