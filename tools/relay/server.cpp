#include "tools/relay/server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/fd.hpp"
#include "util/json_text.hpp"
#include "util/periodic.hpp"
#include "util/sqlite.hpp"

namespace ferrowin::relay {

namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// Requests are flat objects; anything nested deeper is not a request.
constexpr std::size_t MAX_REQUEST_DEPTH = 8;
constexpr std::size_t MAX_SERVED_FILE_BYTES = 16 * 1024 * 1024;

// ---- connections ----

// A connection's socket with the one deadline every wait on it shares.
class Deadline {
 public:
  Deadline(int fd, SteadyTime until) : fd_(fd), until_(until) {}

  // Waits for the socket to be ready for `events`; false once the deadline has passed.
  bool wait(short events) const {
    pollfd watched{fd_, events, 0};
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int n = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) continue;  // the deadline is checked again above
      return n > 0 && (watched.revents & (events | POLLHUP | POLLERR)) != 0;
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  SteadyTime until_;
};

void socket_address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (got != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return;
  ip = host;
  port = std::atoi(service);
}

bool is_loopback(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

// The most a request's head (its request line and headers) may take.
constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

// What one connection may send: a head of at most MAX_HEAD_BYTES, then a body within the bound. The
// library bounds each header line but not their number, so without this a client could send headers
// for as long as its connection lasts.
class Intake {
 public:
  explicit Intake(std::size_t max_body) : max_body_(max_body) {}

  // Whether the `n` bytes just read at `data` are still within bounds.
  bool admit(const char* data, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && !in_body_; ++i) {
      if (++head_ > MAX_HEAD_BYTES) return false;
      tail_ = (tail_ << 8) | static_cast<unsigned char>(data[i]);
      in_body_ = (tail_ & 0xFFFFFFFFu) == 0x0D0A0D0Au || (tail_ & 0xFFFFu) == 0x0A0Au;
    }
    body_ += n - i;
    return body_ <= max_body_;
  }

 private:
  std::size_t max_body_;
  std::size_t head_ = 0;
  std::size_t body_ = 0;
  std::uint32_t tail_ = 0;
  bool in_body_ = false;
};

class PlainStream final : public httplib::Stream {
 public:
  PlainStream(Deadline deadline, Intake intake) : deadline_(deadline), intake_(intake) {}
  bool is_readable() const override { return offset_ < filled_ || deadline_.wait(POLLIN); }
  bool is_writable() const override { return deadline_.wait(POLLOUT); }
  // The library reads the request's head a byte at a time; those reads are served from a buffer.
  ssize_t read(char* ptr, std::size_t size) override {
    if (offset_ == filled_) {
      if (size >= sizeof buffer_) {
        const ssize_t got = receive(ptr, size);
        return got > 0 && !intake_.admit(ptr, static_cast<std::size_t>(got)) ? -1 : got;
      }
      const ssize_t got = receive(buffer_, sizeof buffer_);
      if (got <= 0) return got;
      offset_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, filled_ - offset_);
    std::memcpy(ptr, buffer_ + offset_, n);
    offset_ += n;
    return intake_.admit(ptr, n) ? static_cast<ssize_t>(n) : -1;
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    while (true) {
      const ssize_t sent = ::send(deadline_.fd(), ptr, size, MSG_NOSIGNAL);
      if (sent >= 0) return sent;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !deadline_.wait(POLLOUT)) return -1;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_address(deadline_.fd(), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_address(deadline_.fd(), false, ip, port);
  }
  socket_t socket() const override { return deadline_.fd(); }

 private:
  ssize_t receive(char* ptr, std::size_t size) {
    while (true) {
      const ssize_t got = ::recv(deadline_.fd(), ptr, size, 0);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !deadline_.wait(POLLIN)) return -1;
    }
  }

  Deadline deadline_;
  Intake intake_;
  char buffer_[4096];
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
};

class TlsStream final : public httplib::Stream {
 public:
  TlsStream(SSL* ssl, Deadline deadline, Intake intake) : ssl_(ssl), deadline_(deadline), intake_(intake) {}

  // The handshake, within the connection's deadline.
  bool accept() {
    return drive([this] { return SSL_accept(ssl_); }) > 0;
  }

  bool is_readable() const override { return SSL_pending(ssl_) > 0 || deadline_.wait(POLLIN); }
  bool is_writable() const override { return deadline_.wait(POLLOUT); }
  ssize_t read(char* ptr, std::size_t size) override {
    const int n =
        drive([&] { return SSL_read(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, INT_MAX))); });
    if (n > 0) return intake_.admit(ptr, static_cast<std::size_t>(n)) ? n : -1;
    return n == 0 ? 0 : -1;
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    const int n =
        drive([&] { return SSL_write(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, INT_MAX))); });
    return n > 0 ? n : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_address(deadline_.fd(), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_address(deadline_.fd(), false, ip, port);
  }
  socket_t socket() const override { return deadline_.fd(); }

 private:
  // Repeats an OpenSSL call on the non-blocking socket until it gets somewhere: > 0 done, 0 the peer
  // closed, < 0 failed or out of time.
  template <typename Call>
  int drive(Call call) {
    while (true) {
      ERR_clear_error();
      const int n = call();
      if (n > 0) return n;
      switch (SSL_get_error(ssl_, n)) {
        case SSL_ERROR_WANT_READ:
          if (!deadline_.wait(POLLIN)) return -1;
          break;
        case SSL_ERROR_WANT_WRITE:
          if (!deadline_.wait(POLLOUT)) return -1;
          break;
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        default:
          return -1;
      }
    }
  }

  SSL* ssl_;
  Deadline deadline_;
  Intake intake_;
};

// A fixed number of threads serving connections; when `capacity` connections already wait, the
// accept loop waits too, and later clients queue in the kernel's listen backlog.
class BoundedPool final : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t threads, std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
      threads_.emplace_back([this] { work(); });
  }
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> task) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < capacity_ || stopping_; });
    jobs_.push_back(std::move(task));
    lock.unlock();
    work_.notify_one();
  }

  void shutdown() override {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;  // stopping, and every connection taken in has been served
      auto task = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      room_.notify_one();
      task();
      lock.lock();
    }
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Large bodies (snapshots) are held in memory a few times over while they are read and stored, so
// only a few are taken in at once; the others wait their turn a while, then are asked to come back.
// Small requests never wait.
constexpr std::size_t LARGE_BODY_BYTES = 1024 * 1024;
constexpr int LARGE_BODIES_AT_ONCE = 4;
constexpr auto LARGE_BODY_WAIT = std::chrono::seconds(10);

class LargeBodies {
 public:
  bool take() {
    std::unique_lock lock(mutex_);
    if (!free_.wait_for(lock, LARGE_BODY_WAIT, [this] { return taken_ < LARGE_BODIES_AT_ONCE; }))
      return false;
    ++taken_;
    return true;
  }
  void give_back() {
    {
      const std::lock_guard lock(mutex_);
      --taken_;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int taken_ = 0;
};

// Whether the connection this thread serves holds one of the large bodies' places; given back when the
// connection ends, however its request ended.
thread_local bool holds_large_body = false;

// The header the intake puts on a request from an address that already has its share of
// connections open; whatever a client sends under that name is removed first.
constexpr const char* OVER_SHARE = "X-Ferrowin-Relay-Over-Share";
// How long a connection beyond its address's share may take: long enough to be told so.
constexpr auto OVER_SHARE_DEADLINE = std::chrono::seconds(1);

class Http final : public httplib::Server {
 public:
  Http(std::chrono::milliseconds deadline, std::size_t max_body, SSL_CTX* tls, std::size_t per_address,
       bool share_loopback)
      : deadline_(deadline),
        max_body_(max_body),
        tls_(tls),
        per_address_(per_address),
        share_loopback_(share_loopback) {}

 public:
  LargeBodies& large_bodies() { return large_bodies_; }

 private:
  // Counts a connection against its address while it is open.
  class Share {
   public:
    Share(Http& http, std::string address) : http_(http), address_(std::move(address)) {
      const std::lock_guard lock(http_.open_mutex_);
      over_ = ++http_.open_[address_] > http_.per_address_;
    }
    ~Share() {
      const std::lock_guard lock(http_.open_mutex_);
      if (--http_.open_[address_] == 0) http_.open_.erase(address_);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    bool over() const { return over_; }

   private:
    Http& http_;
    std::string address_;
    bool over_ = false;
  };

  bool process_and_close_socket(socket_t sock) override {
    const util::Fd connection(sock);
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return true;
    std::string peer;
    int peer_port = 0;
    socket_address(sock, true, peer, peer_port);
    // Behind a proxy on this machine every client arrives from loopback; the proxy bounds them.
    const bool counted = !(share_loopback_ && is_loopback(peer));
    std::optional<Share> share;
    if (counted) share.emplace(*this, peer);
    const bool over = share && share->over();
    const Deadline deadline(sock, std::chrono::steady_clock::now() +
                                      (over ? std::chrono::milliseconds(OVER_SHARE_DEADLINE) : deadline_));
    bool closed = false;
    const auto mark = [over](httplib::Request& request) {
      request.headers.erase(OVER_SHARE);
      // Every body is read as JSON text, whatever it claims to be; the library would otherwise take a
      // form or multipart body apart itself, under bounds of its own.
      request.headers.erase("Content-Type");
      if (over) request.headers.emplace(OVER_SHARE, "1");
    };
    if (tls_ == nullptr) {
      PlainStream stream(deadline, Intake(max_body_));
      process_request(stream, true, closed, mark);
    } else {
      const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_), SSL_free);
      if (!ssl || SSL_set_fd(ssl.get(), sock) != 1) return true;
      TlsStream stream(ssl.get(), deadline, Intake(max_body_));
      if (stream.accept()) {
        process_request(stream, true, closed, mark);
        SSL_shutdown(ssl.get());  // one try: the connection ends either way
      }
    }
    if (holds_large_body) {
      holds_large_body = false;
      large_bodies_.give_back();
    }
    drain(sock);
    return true;
  }

  // A request refused before its body was read leaves that body unread; closing on unread bytes
  // resets the connection, which can destroy the answer before the client reads it. So the answer is
  // finished first, and what the client still sends is read and dropped for a moment.
  static void drain(int sock) {
    ::shutdown(sock, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    const Deadline deadline(sock, until);
    char sink[16 * 1024];
    std::size_t dropped = 0;
    while (dropped < 1024 * 1024 && deadline.wait(POLLIN)) {
      const ssize_t got = ::recv(sock, sink, sizeof sink, 0);
      if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) break;
      if (got > 0) dropped += static_cast<std::size_t>(got);
    }
  }

  std::chrono::milliseconds deadline_;
  std::size_t max_body_;
  SSL_CTX* tls_;
  const std::size_t per_address_;
  const bool share_loopback_;
  LargeBodies large_bodies_;
  std::mutex open_mutex_;
  std::unordered_map<std::string, std::size_t> open_;
};

// ---- requests per client ----

// Counts requests per client address in the current minute; the table starts afresh each minute, so it
// holds only the addresses of one minute.
class RateLimit {
 public:
  explicit RateLimit(int per_minute) : per_minute_(per_minute) {}

  bool allow(const std::string& client) {
    const auto minute =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::lock_guard lock(mutex_);
    if (minute != minute_) {
      counts_.clear();
      minute_ = minute;
    }
    return ++counts_[client] <= per_minute_;
  }

 private:
  const int per_minute_;
  std::mutex mutex_;
  long long minute_ = -1;
  std::unordered_map<std::string, int> counts_;
};

// ---- answers ----

void answer_json(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), "application/json");
}

void answer_error(httplib::Response& response, int status, const std::string& message) {
  answer_json(response, status, {{"error", message}});
}

std::string default_error_text(int status) {
  switch (status) {
    case 400:
      return "the request could not be read";
    case 404:
      return "nothing is here";
    case 405:
      return "only GET and POST are answered";
    case 408:
      return "the request took too long";
    case 411:
      return "a body must be sent with its Content-Length";
    case 413:
      return "the request is too large";
    case 414:
      return "the address is too long";
    case 429:
      return "too many requests from this address; try again in a minute";
    default:
      return status >= 500 ? "the mailbox failed" : "the request was refused";
  }
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > MAX_SERVED_FILE_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return text.str();
}

// A plain file name inside the served folder: no separators, no leading dot (so neither "." nor ".."
// nor hidden files), nothing but letters, digits and ". _ -".
bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "webmanifest") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string client_address(const httplib::Request& request, bool behind_proxy) {
  const std::string& peer = request.remote_addr;
  if (behind_proxy && is_loopback(peer) && request.has_header("X-Forwarded-For")) {
    std::string forwarded = request.get_header_value("X-Forwarded-For");
    const auto comma = forwarded.rfind(',');
    if (comma != std::string::npos) forwarded = forwarded.substr(comma + 1);
    const auto first = forwarded.find_first_not_of(" \t");
    const auto last = forwarded.find_last_not_of(" \t");
    if (first != std::string::npos) return forwarded.substr(first, last - first + 1);
  }
  return peer;
}

std::optional<std::int64_t> whole_count(const nlohmann::json& request) {
  const auto* n = util::member(request, "n");
  if (n == nullptr) return std::nullopt;
  if (n->is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n->get<std::uint64_t>(), INT64_MAX));
  if (n->is_number_integer() && n->get<std::int64_t>() >= 0) return n->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> locate_app_dir() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path folder = exe.parent_path();
  for (const fs::path& candidate :
       {folder / "relay-app", folder.parent_path() / "share" / "ferrowin" / "relay-app"}) {
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

struct RelayServer::Impl {
  RelayOptions options;
  std::shared_ptr<Mailbox> mailbox;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};
  std::unique_ptr<Http> http;
  RateLimit rate;
  std::unique_ptr<util::Periodic> sweeper;
  int port = -1;
  int listen_fd = -1;

  explicit Impl(RelayOptions given) : options(std::move(given)), rate(options.requests_per_minute) {}

  void serve_relay(const httplib::Request& request, httplib::Response& response);
  void serve_get(const httplib::Request& request, httplib::Response& response);
};

void RelayServer::Impl::serve_relay(const httplib::Request& request, httplib::Response& response) {
  const auto body = util::parse_json(request.body, MAX_REQUEST_DEPTH);
  if (!body.is_object()) return answer_error(response, 400, "the request must be one JSON object");
  const auto op = util::member_text(body, "op");
  if (!op) return answer_error(response, 400, "op must be a text");
  const auto box = util::member_text(body, "box");
  if (!box || !valid_box_id(*box))
    return answer_error(response, 400, "box must be 24 characters of URL-safe Base64");
  try {
    if (*op == "put" || *op == "send") {
      // Read in place: a snapshot is megabytes, and every copy of it is held by each request at once.
      const auto* data = util::member(body, "data");
      if (data == nullptr || !data->is_string()) return answer_error(response, 400, "data must be a text");
      const auto& text = data->get_ref<const std::string&>();
      if (*op == "put") {
        mailbox->put(*box, text);
        return answer_json(response, 200, {{"ok", true}});
      }
      const std::size_t waiting = mailbox->send(*box, text);
      return answer_json(response, 200, {{"ok", true}, {"waiting", waiting}});
    }
    if (*op == "take") {
      const auto changes = mailbox->take(*box);
      std::string text = "{\"changes\":[";
      for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i > 0) text += ',';
        util::append_json_string(text, changes[i]);
      }
      text += "]}";
      response.status = 200;
      response.set_header("Cache-Control", "no-store");
      response.set_content(std::move(text), "application/json");
      return;
    }
    if (*op == "ack") {
      const auto n = whole_count(body);
      if (!n) return answer_error(response, 400, "n must be a whole number, 0 or more");
      const std::size_t waiting = mailbox->ack(*box, *n);
      return answer_json(response, 200, {{"ok", true}, {"waiting", waiting}});
    }
    if (*op == "get") {
      const auto data = mailbox->get(*box);
      return answer_json(response, 200, {{"data", data ? nlohmann::json(*data) : nlohmann::json(nullptr)}});
    }
    return answer_error(response, 400, "unknown op");
  } catch (const BoxRefusal& refusal) {
    return answer_error(response, refusal.status(), refusal.what());
  } catch (const util::SqliteError& error) {
    std::cerr << "ferrowin-relay: " << error.what() << std::endl;
    return answer_error(response, 503, "the mailbox could not be read or written; try again later");
  }
}

void RelayServer::Impl::serve_get(const httplib::Request& request, httplib::Response& response) {
  const std::string& path = request.path;
  if (path == "/version.json") {
    const auto text = read_small_file(options.data / "version.json");
    if (!text) return answer_error(response, 404, "no version is published here");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(*text, "application/json");
    return;
  }
  if (path == "/app") {
    response.status = 301;
    response.set_header("Location", "/app/");
    return;
  }
  constexpr std::string_view APP = "/app/";
  if (path.rfind(APP, 0) == 0 && options.app) {
    std::string name = path.substr(APP.size());
    if (name.empty()) name = "index.html";
    if (!plain_file_name(name)) return answer_error(response, 404, "nothing is here");
    const auto text = read_small_file(*options.app / name);
    if (!text) return answer_error(response, 404, "nothing is here");
    response.set_header("Cache-Control", "no-cache");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(*text, content_type(name));
    return;
  }
  answer_error(response, 404, "nothing is here");
}

RelayServer::RelayServer(RelayOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  auto& opts = impl_->options;
  if (!opts.clock)
    opts.clock = [] {
      return util::Instant(std::chrono::time_point_cast<util::Micros>(std::chrono::system_clock::now()));
    };
  if (opts.tls_cert.empty() != opts.tls_key.empty()) throw RelayError("--tls-cert and --tls-key go together");
  if (!opts.tls_cert.empty()) {
    impl_->tls.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = impl_->tls.get();
    if (ctx == nullptr) throw RelayError("TLS could not be set up");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(ctx, opts.tls_cert.c_str()) != 1)
      throw RelayError("could not read the certificate " + opts.tls_cert.string());
    if (SSL_CTX_use_PrivateKey_file(ctx, opts.tls_key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw RelayError("could not read the key " + opts.tls_key.string());
    if (SSL_CTX_check_private_key(ctx) != 1) throw RelayError("the key does not belong to the certificate");
  }

  impl_->mailbox = std::make_shared<Mailbox>(opts.data, opts.limits, opts.clock);
  const auto removed = impl_->mailbox->sweep();
  if (removed > 0) std::cerr << "ferrowin-relay: removed " << removed << " unused boxes" << std::endl;

  impl_->http = std::make_unique<Http>(opts.connection_deadline, opts.max_body_bytes, impl_->tls.get(),
                                       opts.connections_per_address, opts.behind_proxy);
  auto& http = *impl_->http;
  const std::size_t threads = opts.threads;
  const std::size_t queued = opts.queued_connections;
  http.new_task_queue = [threads, queued] { return new BoundedPool(threads, queued); };
  http.set_keep_alive_max_count(1);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(opts.connection_deadline).count();
  http.set_read_timeout(std::max<long long>(seconds, 1), 0);
  http.set_write_timeout(std::max<long long>(seconds, 1), 0);
  http.set_payload_max_length(opts.max_body_bytes);
  int* listen_fd = &impl_->listen_fd;
  http.set_socket_options([listen_fd](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listen_fd = fd;
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    answer_error(response, 500, default_error_text(500));
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty() && response.status != 301)
      answer_error(response, response.status, default_error_text(response.status));
  });

  Impl* impl = impl_.get();
  http.set_pre_routing_handler([impl](const httplib::Request& request, httplib::Response& response) {
    using Handled = httplib::Server::HandlerResponse;
    if (request.has_header(OVER_SHARE)) {
      answer_error(response, 429, "too many connections open from this address; try again in a moment");
      return Handled::Handled;
    }
    if (!impl->rate.allow(client_address(request, impl->options.behind_proxy))) {
      answer_error(response, 429, default_error_text(429));
      return Handled::Handled;
    }
    if (request.method == "GET") {
      impl->serve_get(request, response);
      return Handled::Handled;
    }
    if (request.method != "POST") {
      answer_error(response, 405, default_error_text(405));
      return Handled::Handled;
    }
    if (request.path != "/api/relay") {
      answer_error(response, 404, default_error_text(404));
      return Handled::Handled;
    }
    // A body in chunks would be read without a declared bound; only a declared length is read, and
    // one over the bound is refused before any of it is waited for.
    if (request.has_header("Transfer-Encoding")) {
      answer_error(response, 411, default_error_text(411));
      return Handled::Handled;
    }
    const std::string length = request.get_header_value("Content-Length");
    if (length.find_first_not_of("0123456789") != std::string::npos ||
        request.get_header_value_count("Content-Length") > 1) {
      answer_error(response, 400, default_error_text(400));
      return Handled::Handled;
    }
    const std::uint64_t declared = length.empty() || length.size() > 12 ? 0 : std::stoull(length);
    if (length.size() > 12 || declared > impl->options.max_body_bytes) {
      answer_error(response, 413, default_error_text(413));
      return Handled::Handled;
    }
    if (declared > LARGE_BODY_BYTES) {
      if (!impl->http->large_bodies().take()) {
        answer_error(response, 429, "the mailbox is taking in other large texts; try again in a moment");
        return Handled::Handled;
      }
      holds_large_body = true;
    }
    return Handled::Unhandled;
  });
  http.Post("/api/relay", [impl](const httplib::Request& request, httplib::Response& response) {
    impl->serve_relay(request, response);
  });

  if (opts.port == 0) {
    impl_->port = http.bind_to_any_port(opts.address);
  } else {
    impl_->port = http.bind_to_port(opts.address, opts.port) ? opts.port : -1;
  }
  if (impl_->port <= 0)
    throw RelayError("could not listen on " + opts.address + ":" + std::to_string(opts.port) +
                     " (is another program using it?)");

  // The library's listen queue is a handful of connections; a burst of clients beyond it would each
  // wait a second for their connection to be retried.
  if (impl_->listen_fd >= 0) ::listen(impl_->listen_fd, SOMAXCONN);

  std::shared_ptr<Mailbox> mailbox = impl_->mailbox;
  impl_->sweeper = std::make_unique<util::Periodic>(opts.sweep_every, [mailbox] {
    try {
      const auto gone = mailbox->sweep();
      if (gone > 0) std::cerr << "ferrowin-relay: removed " << gone << " unused boxes" << std::endl;
    } catch (const std::exception& error) {
      std::cerr << "ferrowin-relay: the sweep failed: " << error.what() << std::endl;
    }
  });
}

RelayServer::~RelayServer() {
  stop();
  impl_->sweeper.reset();
}

int RelayServer::port() const {
  return impl_->port;
}

std::string RelayServer::url() const {
  const auto& address = impl_->options.address;
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

void RelayServer::run() {
  impl_->http->listen_after_bind();
}

void RelayServer::stop() {
  impl_->http->stop();
}

}  // namespace ferrowin::relay
