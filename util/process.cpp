/*
 * Starts other programs and talks to them over pipes, within deadlines on the steady clock. A
 * caller either trades lines with a Child through write() and read_line(), or hands the whole
 * exchange to run_process(), which feeds the input and drains both outputs in one poll loop.
 * kill(), wait(), wait_until() and the destructor share `reaped_`: once the child has been
 * collected its id may pass to another process, so it is no longer signalled or waited for. A
 * detached program gets no Child, just a process id.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

extern char** environ;

namespace ferrowin::util {

namespace {

void ignore_sigpipe_once() {
  static std::once_flag once;
  // A child that exits early must not take this process down when its input pipe is written.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Both ends of a new pipe, closed on exec; false (errno set) when none could be made.
bool open_pipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

int decode_status(int status) {
  // Exit code 3 gives 3; death by a signal gives -1, which no exit code can be.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ms_until(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A past deadline gives 0, so poll() returns at once. The cap, about 12 days, lets a deadline of
  // time_point::max() fit in an int.
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

pid_t spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ProcessError("no program given");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A spawned program inherits the calling thread's signal mask and its ignored signals; the empty
  // mask and the defaults below let it be interrupted and terminated as usual.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the defaults take effect through their flags. The new session detaches the
  // program from this terminal, so a Ctrl-C or hangup there does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Takes argv[0] as a path, with no search of PATH, unlike Child::spawn(). The error comes back
  // as the result, not in errno.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw ProcessError("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

Child Child::spawn(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env) {
  return spawn(argv, SpawnOptions{env, false, false});
}

Child Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw ProcessError("no program given");
  ignore_sigpipe_once();
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!open_pipe(in_read, in_write) || !open_pipe(out_read, out_write) ||
      (!options.discard_stderr && !open_pipe(err_read, err_write))) {
    throw ProcessError(std::string("cannot create pipes: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose close-on-exec, so the program keeps 0, 1 and 2 while the original
  // ends vanish as it starts.
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  if (options.discard_stderr) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // This process ignores SIGPIPE, and an ignored signal stays ignored across exec; without this
  // the child would not be stopped by writing to a closed pipe.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) {
    // 0 makes the child the leader of a group numbered by its own id, which lets kill() signal
    // -pid_ and reach its descendants in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(),
                          options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw ProcessError("cannot start " + argv[0] + ": " + std::strerror(rc));
  in_read.reset();
  out_write.reset();
  err_write.reset();
  // Writes wait with poll() so that a child which stops reading cannot hold a writer past its deadline.
  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  Child child;
  child.pid_ = pid;
  child.in_ = std::move(in_write);
  child.out_ = std::move(out_read);
  child.err_ = std::move(err_read);
  child.group_ = options.own_group;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_),
      status_(other.status_),
      group_(other.group_),
      pending_(std::move(other.pending_)),
      max_line_(other.max_line_),
      dropping_(other.dropping_),
      dropped_(other.dropped_) {
  other.pid_ = -1;
  other.reaped_ = true;
}

Child::~Child() {
  in_.reset();
  out_.reset();
  err_.reset();
  // A child not yet collected is killed, not waited out; call wait() first to let it finish.
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
}

bool Child::write(std::string_view data) {
  return write(data, std::chrono::steady_clock::time_point::max());
}

// True when all of `data` was taken. After false, an unknown part of it may already be in the
// pipe. The deadline counts just when the pipe is full, so data that fits is written even after it
// has passed.
bool Child::write(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty() && in_.valid()) {
    ssize_t n = ::write(in_.get(), data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd pfd{in_.get(), POLLOUT, 0};
    if (::poll(&pfd, 1, ms_until(deadline)) < 0 && errno != EINTR) return false;
  }
  return data.empty();
}

void Child::close_stdin() {
  in_.reset();
}

// Takes the next whole line from `pending_`, without its newline. With `max_line_` 10, twelve
// bytes without a newline are cleared and `dropping_` is set; when "cd\nok\n" follows, the tail up
// to the first newline goes too, `dropped_` grows by one and "ok" is returned.
std::optional<std::string> Child::take_line(std::size_t scan_from) {
  while (true) {
    std::size_t nl = pending_.find('\n', std::min(scan_from, pending_.size()));
    scan_from = 0;
    if (nl == std::string::npos) {
      if (max_line_ != 0 && pending_.size() > max_line_) {
        pending_.clear();
        dropping_ = true;
      } else if (dropping_) {
        pending_.clear();
      }
      return std::nullopt;
    }
    if (dropping_ || (max_line_ != 0 && nl > max_line_)) {
      pending_.erase(0, nl + 1);
      dropping_ = false;
      ++dropped_;
      continue;
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return line;
  }
}

// Lines already buffered are handed out even after the deadline. A timeout leaves a partial line
// in `pending_` for the next call to complete; nullopt with `timed_out` false means the output has
// ended.
std::optional<std::string> Child::read_line(std::chrono::steady_clock::time_point deadline, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  std::size_t scan_from = 0;
  while (true) {
    if (auto line = take_line(scan_from)) return line;
    if (!out_.valid()) {
      // The output ended inside an overlong line: its newline will not come, so the line is
      // counted now.
      if (dropping_) {
        dropping_ = false;
        ++dropped_;
      }
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, std::string());
    }
    // Checked before polling: a child that writes without pause always has data ready, so poll
    // alone would never report the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (timed_out != nullptr) *timed_out = true;
      return std::nullopt;
    }
    pollfd pfd{out_.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (timed_out != nullptr) *timed_out = true;
      return std::nullopt;
    }
    char buf[8192];
    ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out_.reset();
      continue;
    }
    // The bytes before this hold no newline, so a long line arriving in pieces is not searched
    // again from its start.
    scan_from = pending_.size();
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

void Child::kill() {
  // Until the leader is reaped its process group id cannot be reused, so the group kill is safe.
  if (pid_ > 0 && !reaped_) ::kill(group_ ? -pid_ : pid_, SIGKILL);
}

// Blocks until the child ends. The system gives out the status once, so it is kept for later
// calls.
int Child::wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    int status = 0;
    pid_t r = -1;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = r == pid_ ? decode_status(status) : -1;  // a status nobody could collect is no success
  }
  return status_;
}

// False means the child is still running; true leaves its status for wait() to return. The child
// is looked at before the clock, so one that has ended is collected even when the deadline has
// passed.
bool Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0 || reaped_) return true;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = decode_status(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      status_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(2000);
  }
}

// Serves the pipes together because a child blocked on a full output pipe stops reading its input,
// and both sides could then wait on each other. After a timeout the result holds the output read
// so far and exit code -1.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::string_view input, const std::optional<std::vector<std::string>>& env) {
  Child child = Child::spawn(argv, env);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessResult result;
  if (input.empty()) child.close_stdin();
  if (child.in_.valid()) ::fcntl(child.in_.get(), F_SETFL, O_NONBLOCK);

  while (child.out_.valid() || child.err_.valid()) {
    std::vector<pollfd> fds;
    if (child.out_.valid()) fds.push_back({child.out_.get(), POLLIN, 0});
    if (child.err_.valid()) fds.push_back({child.err_.get(), POLLIN, 0});
    if (child.in_.valid()) fds.push_back({child.in_.get(), POLLOUT, 0});
    // Checked before polling too: a child that writes without pause always has data ready, so poll
    // alone would never report the time limit.
    bool expired = std::chrono::steady_clock::now() >= deadline;
    int ready = expired ? 0 : ::poll(fds.data(), fds.size(), ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      result.timed_out = true;
      child.kill();
      break;
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == child.in_.get()) {
        ssize_t n = ::write(child.in_.get(), input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        // The child no longer reads: the rest of the input is dropped, and its output is still
        // collected.
        if (n < 0 && errno != EAGAIN && errno != EINTR) input = {};
        if (input.empty()) child.close_stdin();
        continue;
      }
      char buf[8192];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == child.out_.get() ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (p.fd == child.out_.get() ? child.out_ : child.err_).reset();
      }
    }
  }
  child.close_stdin();
  // The child may close its output and keep running; it still gets only the time that is left.
  if (!result.timed_out && !child.wait_until(deadline)) {
    result.timed_out = true;
    child.kill();
  }
  int status = child.wait();
  result.exit_code = result.timed_out ? -1 : status;
  return result;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view folders(path);
  while (!folders.empty()) {
    const std::size_t colon = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, colon);
    // The last folder has no colon after it: for "/bin" `colon` is 4, and the minimum keeps the
    // cut at 4, within the text.
    folders.remove_prefix(std::min(colon + 1, folders.size()));
    // An empty entry, as between the colons of "/usr/bin::/bin", means the current folder by
    // convention; it is not searched.
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code ec;
    // access() alone would accept a folder, which can also carry the execute permission. With
    // `ec`, a path that cannot be examined is passed over instead of throwing.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace ferrowin::util
