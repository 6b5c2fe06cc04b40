/*
 * Keeps one running app per folder with an exclusive lock on a file there, and lets a later start
 * pass its request to the holder instead of running twice. The claim first sets up the signal
 * handling, then tries the lock. When another process holds it, the hand-over finds that process
 * through the pid in the lock file and the address in live.json, and signals it once its server
 * answers. In the running app the request goes from signal handler through a pipe to a detached
 * thread, which runs the registered action.
 */
#include "app/instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>

#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"

namespace ferrowin::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Another start asks the running app to come forward with this signal; its default action would end
// the process, so it is caught before the claim that makes this process the one to ask. Not SIGUSR1:
// the web view's script engine takes that one for its collector.
int hand_over_signal() {
  // SIGRTMIN may be a run-time value, so this is a function, not a constant. Asker and handler
  // must arrive at the same number.
  return SIGRTMIN + 5;
}
// Checked before each read, so an answer can pass it by less than one 4096-byte buffer.
constexpr std::size_t MAX_STATUS_BYTES = 64 * 1024;

// Write end of the pipe, -1 until there is one. Atomic because the handler may read it at any
// moment.
std::atomic<int> hand_over_pipe{-1};

extern "C" void note_hand_over(int) {
  const int fd = hand_over_pipe.load();
  const char byte = 1;
  if (fd >= 0) [[maybe_unused]]
    auto written = ::write(fd, &byte, 1);
}

std::mutex action_mutex;
// Hold action_mutex while using the reference: the request thread reads it and on_hand_over
// replaces it.
std::function<void()>& action() {
  static std::function<void()> current;
  return current;
}

// The signal handler only writes a byte; this thread, living as long as the process, does the work.
void start_taking_requests() {
  static std::once_flag started;
  std::call_once(started, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ::signal(hand_over_signal(), SIG_IGN);  // no way to take a request, but none may end us either
      return;
    }
    // Set before the handler is installed, so the first signal already finds the pipe.
    hand_over_pipe = fds[1];
    struct sigaction on_request {};
    on_request.sa_handler = note_hand_over;
    on_request.sa_flags = SA_RESTART;
    sigemptyset(&on_request.sa_mask);
    ::sigaction(hand_over_signal(), &on_request, nullptr);
    std::thread([read_end = fds[0]] {
      char byte = 0;
      for (;;) {
        const ssize_t got = ::read(read_end, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        std::function<void()> act;
        {
          // Copied under the lock but run outside it, so a slow action does not block
          // on_hand_over, and an action may call it.
          std::lock_guard lock(action_mutex);
          act = action();
        }
        try {
          if (act) act();
        } catch (...) {
          // A request that could not be met leaves the app as it was.
        }
      }
    }).detach();
  });
}

// The whole text must be a number: "4312\n" gives 4312, "43x" and "" give nothing. Values up to 1
// are refused because kill() takes zero and negative pids as groups of processes.
std::optional<pid_t> number_in(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || pid <= 1)
    return std::nullopt;
  return pid;
}

// The file outlives its writer, so the pid says who wrote last; only the lock says whether someone
// still holds it.
std::optional<pid_t> holder_in(const fs::path& folder) {
  try {
    const auto text = util::read_file(folder / LOCK_FILE);
    return text ? number_in(*text) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Signal 0 delivers nothing and only tests the pid; EPERM means the process exists but belongs to
// another user.
bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

struct Live {
  pid_t pid = 0;
  int port = 0;
  std::string url;
};

std::optional<Live> live_in(const fs::path& folder) {
  try {
    const auto text = util::read_file(folder / "live.json");
    if (!text) return std::nullopt;
    const auto doc = util::parse_json(*text);
    const auto pid = util::member_number(doc, "pid");
    const auto port = util::member_number(doc, "port");
    const auto url = util::member_text(doc, "url");
    if (!pid || !port || !url) return std::nullopt;
    return Live{static_cast<pid_t>(*pid), static_cast<int>(*port), *url};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Waits for `events` on `fd` until `deadline`; whether they came.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew each round, so interruptions cannot stretch the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // Errors and hang-ups count as ready too; the caller's next socket call reveals them.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// One GET of /api/status over a plain loopback socket: no proxy may stand between the two programs.
std::optional<std::string> status_answer(int port, std::chrono::milliseconds patience) {
  // One deadline covers connecting, sending and receiving together.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const util::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::nullopt;
  sockaddr_in addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS || !wait_for(fd.get(), POLLOUT, deadline)) return std::nullopt;
    // Writable only means the connect has finished; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return std::nullopt;
  }
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    if (!wait_for(fd.get(), POLLOUT, deadline)) return std::nullopt;
    // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  while (answer.size() < MAX_STATUS_BYTES) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (!answer.starts_with("HTTP/1.1 200") && !answer.starts_with("HTTP/1.0 200")) return std::nullopt;
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  return answer.substr(body + 4);
}

}  // namespace

InstanceClaim::~InstanceClaim() {
  // Closing the descriptor releases the lock; the file itself stays.
  if (fd_ >= 0) ::close(fd_);
}

// Three outcomes: a claim when the lock is ours, a holder when another process has it, and neither
// when no lock can be had, in which case the caller runs unguarded.
Claimed claim_instance(const fs::path& folder) {
  start_taking_requests();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // No O_TRUNC, since opening must not wipe the holder's pid. O_CLOEXEC keeps programs started
  // later from inheriting the lock.
  const int fd = ::open((folder / LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first: "812\n" written over "40127\n" would leave "812\n7\n", which number_in
    // refuses.
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
      auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
    return {std::make_unique<InstanceClaim>(fd), std::nullopt};
  }
  // Saved before close() can change it.
  const int why = errno;
  ::close(fd);
  if (why != EWOULDBLOCK) return {};  // a folder that takes no locks: nothing to guard with
  // 0 means held by a process whose pid is not readable yet; hand_over looks again.
  return {nullptr, holder_in(folder).value_or(0)};
}

// A copy of the previous action may still be running when this returns, so what it uses must
// outlive the replacement.
void on_hand_over(std::function<void()> act) {
  std::lock_guard lock(action_mutex);
  action() = std::move(act);
}

std::optional<std::string> ferrowin_version_at(int port, std::chrono::milliseconds patience) {
  try {
    const auto body = status_answer(port, patience);
    if (!body) return std::nullopt;
    const auto doc = util::parse_json(*body);
    // The "access" member and a text "version" tell Ferrowin from another program answering on the
    // port.
    if (!doc.is_object() || !doc.contains("access")) return std::nullopt;
    return util::member_text(doc, "version");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Returns an exit status when this start should end, or nothing when the holder has died and the
// caller should claim again.
std::optional<int> hand_over(const fs::path& folder, pid_t holder, bool bring_forward, std::ostream& out,
                             std::chrono::milliseconds patience) {
  const auto started = std::chrono::steady_clock::now();
  bool said_waiting = false;
  for (;;) {
    if (holder <= 0) holder = holder_in(folder).value_or(0);
    if (holder > 0 && !alive(holder)) return std::nullopt;
    const auto live = holder > 0 ? live_in(folder) : std::nullopt;
    // A live.json left by an earlier run names another pid, so it must match the holder, and the
    // server must answer, before any signal is sent.
    if (live && live->pid == holder && ferrowin_version_at(live->port)) {
      if (bring_forward) ::kill(holder, hand_over_signal());
      out << "Ferrowin is already running at " << live->url << " (process " << holder << ")"
          << (bring_forward ? "; it has been brought forward." : ".") << std::endl;
      return 0;
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    // Tested after the attempt, so even zero patience gets one try.
    if (waited > patience) {
      out << "Ferrowin is still starting for this folder (process " << holder
          << "); it opens when it is ready." << std::endl;
      return 0;
    }
    if (!said_waiting && waited > 1500ms) {
      out << "Ferrowin is already starting for this folder (process " << holder << "); waiting for it…"
          << std::endl;
      said_waiting = true;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Binds and lets go at once, so an absent result means free at this moment, not reserved.
std::optional<std::string> port_taken(int port) {
  const util::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;  // the server's own bind will say what is wrong
  // Lets the bind succeed while old connections linger after a recent stop; a listening server
  // still makes it fail.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return std::nullopt;
  const int why = errno;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const std::string choose = "Choose another port with --port N.";
  if (why != EADDRINUSE) return "could not listen on " + where + " (" + std::strerror(why) + "). " + choose;
  if (const auto version = ferrowin_version_at(port))
    return "could not listen on " + where + ": another Ferrowin (" + *version +
           ") is serving there, at http://" + where +
           ", with other settings. Stop it, or choose another port with --port N.";
  return "could not listen on " + where + ": another program is using that port. " + choose;
}

}  // namespace ferrowin::app
