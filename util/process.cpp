#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int ms_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

Child Child::spawn(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env) {
  return spawn(argv, SpawnOptions{env, false, false});
}

Child Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw ProcessError("no program given");
  ignore_sigpipe_once();
  std::array<int, 2> in{-1, -1};
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  auto close_all = [&] {
    for (auto* p : {&in, &out, &err}) {
      close_fd((*p)[0]);
      close_fd((*p)[1]);
    }
  };
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      (!options.discard_stderr && ::pipe2(err.data(), O_CLOEXEC) != 0)) {
    close_all();
    throw ProcessError(std::string("cannot create pipes: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (options.discard_stderr) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) {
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
  if (rc != 0) {
    close_all();
    throw ProcessError("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  // Writes wait with poll() so that a child which stops reading cannot hold a writer past its deadline.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  Child child;
  child.pid_ = pid;
  child.in_ = in[1];
  child.out_ = out[0];
  child.err_ = err[0];
  child.group_ = options.own_group;
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), err_(other.err_), reaped_(other.reaped_),
      status_(other.status_), group_(other.group_), pending_(std::move(other.pending_)),
      max_line_(other.max_line_), dropping_(other.dropping_), dropped_(other.dropped_) {
  other.pid_ = -1;
  other.in_ = other.out_ = other.err_ = -1;
  other.reaped_ = true;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
}

bool Child::write(std::string_view data) { return write(data, std::chrono::steady_clock::time_point::max()); }

bool Child::write(std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty() && in_ >= 0) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd pfd{in_, POLLOUT, 0};
    if (::poll(&pfd, 1, ms_until(deadline)) < 0 && errno != EINTR) return false;
  }
  return data.empty();
}

void Child::close_stdin() { close_fd(in_); }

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

std::optional<std::string> Child::read_line(std::chrono::steady_clock::time_point deadline, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  std::size_t scan_from = 0;
  while (true) {
    if (auto line = take_line(scan_from)) return line;
    if (out_ < 0) {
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
    pollfd pfd{out_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (timed_out != nullptr) *timed_out = true;
      return std::nullopt;
    }
    char buf[8192];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_fd(out_);
      continue;
    }
    scan_from = pending_.size();
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

void Child::kill() {
  // Until the leader is reaped its process group id cannot be reused, so the group kill is safe.
  if (pid_ > 0 && !reaped_) ::kill(group_ ? -pid_ : pid_, SIGKILL);
}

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

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::string_view input, const std::optional<std::vector<std::string>>& env) {
  Child child = Child::spawn(argv, env);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessResult result;
  if (input.empty()) child.close_stdin();
  if (child.in_ >= 0) ::fcntl(child.in_, F_SETFL, O_NONBLOCK);

  while (child.out_ >= 0 || child.err_ >= 0) {
    std::vector<pollfd> fds;
    if (child.out_ >= 0) fds.push_back({child.out_, POLLIN, 0});
    if (child.err_ >= 0) fds.push_back({child.err_, POLLIN, 0});
    if (child.in_ >= 0) fds.push_back({child.in_, POLLOUT, 0});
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
      if (p.fd == child.in_) {
        ssize_t n = ::write(child.in_, input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) input = {};
        if (input.empty()) child.close_stdin();
        continue;
      }
      char buf[8192];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == child.out_ ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(p.fd == child.out_ ? child.out_ : child.err_);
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

}  // namespace ferrowin::util
