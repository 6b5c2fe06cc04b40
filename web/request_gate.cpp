#include "web/request_gate.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/fd.hpp"
#include "util/text.hpp"

namespace ferrowin::web {

namespace {

using Clock = std::chrono::steady_clock;

// How often deadlines are swept when nothing else wakes the loop.
constexpr auto SWEEP_INTERVAL = std::chrono::milliseconds(100);
constexpr std::size_t READ_CHUNK = 16384;

void close_connection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// The value of header `name` in a head, absent when it has no such line. Names compare without case.
std::optional<std::string_view> header_value(std::string_view head, std::string_view name) {
  std::size_t line_start = head.find('\n');
  while (line_start != std::string_view::npos && line_start + 1 < head.size()) {
    const std::size_t from = line_start + 1;
    const std::size_t end = head.find('\n', from);
    std::string_view line =
        head.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    // Same length and one holds the other: the same name, compared without case and without copying.
    if (colon == name.size() && util::contains_ascii_ci(line.substr(0, colon), name))
      return util::trim(line.substr(colon + 1));
    line_start = end;
  }
  return std::nullopt;
}

// Where the head ends (just past its blank line), or npos when it has not ended yet.
std::size_t head_end(std::string_view received) {
  const std::size_t crlf = received.find("\r\n\r\n");
  const std::size_t lf = received.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
  return lf + 2;
}

// Whether a head's method is one the library expects a body with.
bool sends_a_body(std::string_view head) {
  for (std::string_view method : {"POST ", "PUT ", "PATCH "}) {
    if (head.starts_with(method)) return true;
  }
  return false;
}

// Adds "Content-Length: 0" after the request line, in that line's own line ending; returns the bytes added.
std::size_t say_no_body(std::string& received) {
  const std::size_t first_end = received.find('\n');
  if (first_end == std::string::npos) return 0;
  const bool crlf = first_end > 0 && received[first_end - 1] == '\r';
  const std::string line = crlf ? "Content-Length: 0\r\n" : "Content-Length: 0\n";
  received.insert(first_end + 1, line);
  return line.size();
}

struct Pending {
  std::string received;
  Clock::time_point deadline;
  std::size_t wanted = 0;  // head plus declared body once the head is in; 0 while it is not
};

}  // namespace

struct RequestGate::Impl {
  GateLimits limits;
  Ready ready;
  util::Fd epoll;
  util::Fd wake_event;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<std::pair<int, std::string>>
      admitted;                              // handed over by admit() with what it read, not yet watched
  std::unordered_map<int, Pending> pending;  // only the loop thread touches it
  std::atomic<std::size_t> pending_count{0};
  std::size_t buffered = 0;  // bytes held for bodies by pending connections
  std::thread loop;

  // Wakes the loop to look at what was admitted, or to stop.
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_event.get(), &one, sizeof one);
  }
  void run();
  void watch_admitted();
  void read_from(int fd);
  // What happens once bytes arrived: wait for more, hand over, or drop.
  enum class Next { wait, hand_over, drop };
  // `count` says whether the body's bytes count against the shared budget (only on the loop thread).
  Next judge(Pending& p, bool count = true);
  void forget(int fd, bool close_it);
  void sweep(Clock::time_point now);
};

RequestGate::RequestGate(GateLimits limits, Ready ready) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->ready = std::move(ready);
  impl_->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
  impl_->wake_event.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl_->epoll.valid() || !impl_->wake_event.valid())
    throw std::system_error(errno, std::generic_category(), "epoll");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = impl_->wake_event.get();
  ::epoll_ctl(impl_->epoll.get(), EPOLL_CTL_ADD, impl_->wake_event.get(), &event);
  impl_->loop = std::thread([impl = impl_.get()] { impl->run(); });
}

RequestGate::~RequestGate() {
  stop();
}

std::optional<std::string> RequestGate::admit(int fd, std::chrono::milliseconds first_wait) {
  if (impl_->stopping || impl_->pending_count.load() >= impl_->limits.max_pending) {
    close_connection(fd);
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Most requests arrive whole within moments of the connection; those are given straight back to
  // the caller without a trip through the loop.
  if (first_wait.count() > 0) {
    pollfd watched{fd, POLLIN, 0};
    ::poll(&watched, 1, static_cast<int>(first_wait.count()));
  }
  std::string received;
  char chunk[READ_CHUNK];
  const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close_connection(fd);
    return std::nullopt;
  }
  if (got > 0) {
    Pending first{std::string(chunk, static_cast<std::size_t>(got)), {}, 0};
    switch (impl_->judge(first, false)) {
      case Impl::Next::hand_over:
        return std::move(first.received);
      case Impl::Next::drop:
        close_connection(fd);
        return std::nullopt;
      case Impl::Next::wait:
        received = std::move(first.received);
        break;
    }
  }
  {
    // Checked again under the lock: stop() closes what is admitted, and nothing may come in after.
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) {
      close_connection(fd);
      return std::nullopt;
    }
    impl_->admitted.emplace_back(fd, std::move(received));
  }
  ++impl_->pending_count;
  impl_->wake();
  return std::nullopt;
}

void RequestGate::stop() {
  if (impl_->stopping.exchange(true)) return;  // stopped already
  impl_->wake();
  if (impl_->loop.joinable()) impl_->loop.join();
  std::lock_guard lock(impl_->mutex);
  for (const auto& [fd, received] : impl_->admitted) close_connection(fd);
  impl_->admitted.clear();
}

std::size_t RequestGate::pending() const {
  return impl_->pending_count.load();
}

void RequestGate::Impl::run() {
  std::vector<epoll_event> events(256);
  auto next_sweep = Clock::now() + SWEEP_INTERVAL;
  while (!stopping) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - Clock::now()).count();
    const int n = ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()),
                               static_cast<int>(std::max<long>(0, wait)));
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == wake_event.get()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_event.get(), &count, sizeof count);
        watch_admitted();
      } else {
        read_from(fd);
      }
    }
    if (const auto now = Clock::now(); now >= next_sweep) {
      sweep(now);
      next_sweep = now + SWEEP_INTERVAL;
    }
  }
  for (auto& [fd, waiting] : pending) close_connection(fd);
  pending.clear();
  pending_count = 0;
}

void RequestGate::Impl::watch_admitted() {
  std::vector<std::pair<int, std::string>> fresh;
  {
    std::lock_guard lock(mutex);
    fresh.swap(admitted);
  }
  const auto deadline = Clock::now() + limits.deadline;
  for (auto& [fd, received] : fresh) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
      close_connection(fd);
      --pending_count;
      continue;
    }
    Pending& p = pending.emplace(fd, Pending{std::move(received), deadline, 0}).first->second;
    if (!p.received.empty()) {
      if (const Next next = judge(p); next != Next::wait) {
        forget(fd, next == Next::drop);
        continue;
      }
    }
    read_from(fd);  // more may have arrived meanwhile
  }
}

void RequestGate::Impl::read_from(int fd) {
  const auto it = pending.find(fd);
  if (it == pending.end()) return;
  Pending& p = it->second;
  char chunk[READ_CHUNK];
  while (true) {
    const std::size_t limit = p.wanted ? p.wanted : limits.max_head + 1;
    if (p.received.size() >= limit) break;
    const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, limit - p.received.size()), 0);
    if (got > 0) {
      if (p.wanted) buffered += static_cast<std::size_t>(got);
      p.received.append(chunk, static_cast<std::size_t>(got));
      if (const Next next = judge(p); next != Next::wait) {
        forget(fd, next == Next::drop);
        return;
      }
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0 && errno == EINTR) continue;
    forget(fd, true);  // the client went away or the connection failed before its request was in
    return;
  }
}

RequestGate::Impl::Next RequestGate::Impl::judge(Pending& p, bool count) {
  if (p.wanted == 0) {
    std::size_t end = head_end(p.received);
    if (end == std::string::npos) return p.received.size() > limits.max_head ? Next::drop : Next::wait;
    if (end > limits.max_head + 1) return Next::drop;
    std::string_view head = std::string_view(p.received).substr(0, end);
    // The library reads these itself (or answers them from the head alone).
    if (header_value(head, "Transfer-Encoding") || header_value(head, "Expect")) return Next::hand_over;
    if (!header_value(head, "Content-Length") && sends_a_body(head)) {
      // Without a length there is no body; the library would refuse such a POST, so say so for it.
      end += say_no_body(p.received);
      head = std::string_view(p.received).substr(0, end);
    }
    const auto length_text = header_value(head, "Content-Length");
    std::size_t length = 0;
    if (length_text) {
      const auto [ptr, ec] =
          std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
      if (ec != std::errc() || ptr != length_text->data() + length_text->size()) return Next::hand_over;
    }
    if (length > limits.max_body || (count && buffered + length > limits.max_buffered))
      return Next::hand_over;
    p.wanted = end + length;
    if (count) buffered += p.received.size() - end;
  }
  return p.received.size() >= p.wanted ? Next::hand_over : Next::wait;
}

void RequestGate::Impl::forget(int fd, bool close_it) {
  const auto it = pending.find(fd);
  if (it == pending.end()) return;
  ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
  std::string received = std::move(it->second.received);
  if (it->second.wanted) {
    const std::size_t end = head_end(received);
    if (end != std::string::npos) buffered -= std::min(buffered, received.size() - end);
  }
  pending.erase(it);
  --pending_count;
  if (close_it) {
    close_connection(fd);
    return;
  }
  ready(fd, std::move(received));
}

void RequestGate::Impl::sweep(Clock::time_point now) {
  std::vector<int> late;
  for (const auto& [fd, waiting] : pending) {
    if (now >= waiting.deadline) late.push_back(fd);
  }
  for (int fd : late) forget(fd, true);
}

std::vector<std::pair<std::string, std::string>> sent_trust_headers(std::string_view received) {
  const std::size_t end = head_end(received);
  std::string_view head = received.substr(0, end == std::string_view::npos ? received.size() : end);
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t line_end = head.find('\n');
  while (line_end != std::string_view::npos && line_end + 1 < head.size()) {
    // One line with the line break before it, the form header_value reads.
    const std::size_t next = head.find('\n', line_end + 1);
    const std::string_view line =
        head.substr(line_end, next == std::string_view::npos ? next : next - line_end);
    for (const char* name : {"Host", "Origin", "Sec-Fetch-Site"}) {
      if (const auto value = header_value(line, name)) out.emplace_back(name, std::string(*value));
    }
    line_end = next;
  }
  return out;
}

}  // namespace ferrowin::web
