#include "web/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/wording.hpp"
#include "util/fd.hpp"
#include "util/json_text.hpp"
#include "web/message_page.hpp"
#include "web/request_gate.hpp"
#include "web/routes.hpp"
#include "web/static_files.hpp"
#include "web/trust.hpp"

namespace ferrowin::web {

namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

// Connections are served by a pool that grows on demand up to MAX_CONNECTION_THREADS, so a request
// waiting for the scan lock or a client that stalls never keeps the others from being answered. Idle
// threads are kept for a while: a fresh thread per connection would start each request on cold
// allocator memory, which costs more than the request itself. When the pool falls idle, memory freed
// by a burst of requests is handed back to the system.
class ConnectionPool : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < MAX_CONNECTION_THREADS; });
    waiting_.push_back(std::move(task));
    if (waiting_.size() > idle_ && threads_ < MAX_CONNECTION_THREADS) {
      ++threads_;
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        --threads_;  // the threads already there will get to it
      }
    }
    lock.unlock();
    work_.notify_one();
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    gone_.wait(lock, [this] { return threads_ == 0; });
  }

 private:
  static constexpr std::size_t KEEP_IDLE = 16;
  static constexpr auto IDLE_LIFETIME = std::chrono::seconds(30);
  static constexpr auto TRIM_INTERVAL = std::chrono::seconds(1);

  void work() {
    std::unique_lock lock(mutex_);
    auto idle_since = std::chrono::steady_clock::now();
    while (true) {
      ++idle_;
      work_.wait_for(lock, TRIM_INTERVAL, [this] { return !waiting_.empty() || stopping_; });
      --idle_;
      if (waiting_.empty()) {
        if (stopping_) break;
        if (trim_pending_ && busy_ == 0) trim(lock);
        if (std::chrono::steady_clock::now() - idle_since > IDLE_LIFETIME && threads_ > KEEP_IDLE) break;
        continue;
      }
      auto task = std::move(waiting_.front());
      waiting_.pop_front();
      ++busy_;
      lock.unlock();
      room_.notify_one();
      task();
      lock.lock();
      --busy_;
      idle_since = std::chrono::steady_clock::now();
      if (busy_ == 0 && waiting_.empty()) {
        trim_pending_ = true;
        if (idle_since - last_trim_ >= TRIM_INTERVAL) trim(lock);
      }
    }
    --threads_;
    gone_.notify_all();
  }

  // At most once a second, and again a second after the last burst ends, so memory freed by a burst
  // goes back to the system without costing every request a trim.
  void trim(std::unique_lock<std::mutex>& lock) {
    trim_pending_ = false;
    last_trim_ = std::chrono::steady_clock::now();
    lock.unlock();
    ::malloc_trim(0);
    lock.lock();
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> waiting_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  bool trim_pending_ = false;
  std::chrono::steady_clock::time_point last_trim_{};
};

// httplib's accept loop hands each connection to our pool, which outlives the library's use of it.
class IntoPool : public httplib::TaskQueue {
 public:
  explicit IntoPool(httplib::TaskQueue& pool) : pool_(pool) {}
  void enqueue(std::function<void()> task) override { pool_.enqueue(std::move(task)); }
  void shutdown() override {}

 private:
  httplib::TaskQueue& pool_;
};

// How long a pool thread waits for a new connection's request before handing it to the gate. Nearly
// every request arrives within this; a slow one then holds a descriptor, not a thread.
constexpr auto FIRST_BYTES_WAIT = std::chrono::milliseconds(20);

// A connection whose request the gate has already read (in part or whole): the library reads those
// bytes first, then the socket, each wait bounded by the read or write time-out.
// The IPv4 address and port of one end of a socket (`name` is getpeername or getsockname); left as
// they are when the socket has none.
template <typename Name>
void socket_address(int fd, Name name, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (name(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(addr.sin_port);
}

class ReceivedStream final : public httplib::Stream {
 public:
  ReceivedStream(int fd, std::string received) : fd_(fd), received_(std::move(received)) {}

  bool is_readable() const override { return offset_ < received_.size() || wait_for(POLLIN); }
  bool is_writable() const override { return wait_for(POLLOUT); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (offset_ < received_.size()) {
      const std::size_t n = std::min(size, received_.size() - offset_);
      std::memcpy(ptr, received_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    while (true) {
      if (!wait_for(POLLIN)) return -1;
      const ssize_t got = ::recv(fd_, ptr, size, 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      return got;
    }
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    while (true) {
      if (!wait_for(POLLOUT)) return -1;
      const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, ::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, ::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool wait_for(short events) const {
    pollfd watched{fd_, events, 0};
    while (true) {
      const int n = ::poll(&watched, 1, READ_TIMEOUT_SECONDS * 1000);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && (watched.revents & (events | POLLHUP | POLLERR)) != 0;
    }
  }

  int fd_;
  std::string received_;
  std::size_t offset_ = 0;
};

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes.
bool wait_until(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, events, 0};
    const int n = ::poll(&watched, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (watched.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// The TLS settings a listener speaks with, made once from its certificate files.
struct TlsContext {
  SSL_CTX* ctx = nullptr;
  explicit TlsContext(const TlsFiles& files) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) throw ServeError("could not set up TLS");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    const bool usable = SSL_CTX_use_certificate_chain_file(ctx, files.certificate.c_str()) == 1 &&
                        SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                        SSL_CTX_check_private_key(ctx) == 1;
    ERR_clear_error();
    if (!usable) {
      SSL_CTX_free(ctx);
      throw ServeError("the certificate " + files.certificate.string() + " or its key cannot be used");
    }
  }
  ~TlsContext() { SSL_CTX_free(ctx); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
};

// One TLS connection on a non-blocking socket. Everything the client must send (the handshake, the
// head and the declared body) is due by one deadline, as on the plain listener's gate, so a client
// that stalls anywhere before its request is in holds this thread no longer than that; each write
// waits at most the write time-out.
class TlsStream final : public httplib::Stream {
 public:
  TlsStream(int fd, SSL* ssl, Clock::time_point deadline) : fd_(fd), ssl_(ssl), deadline_(deadline) {}

  bool handshake() {
    while (true) {
      const int done = SSL_accept(ssl_);
      if (done == 1) return true;
      if (!wait_for(SSL_get_error(ssl_, done), deadline_)) return false;
    }
  }

  // Reads until the head is in; false when it is not by the deadline or is longer than `max_head`.
  bool read_head(std::size_t max_head) {
    char chunk[4096];
    while (received_.find("\r\n\r\n") == std::string::npos) {
      if (received_.size() > max_head) return false;
      const ssize_t got = raw_read(chunk, sizeof chunk);
      if (got <= 0) return false;
      received_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }
  const std::string& head() const { return received_; }

  bool is_readable() const override {
    return offset_ < received_.size() || SSL_pending(ssl_) > 0 || wait_until(fd_, POLLIN, deadline_);
  }
  bool is_writable() const override {
    return wait_until(fd_, POLLOUT, Clock::now() + std::chrono::seconds(READ_TIMEOUT_SECONDS));
  }

  ssize_t read(char* ptr, std::size_t size) override {
    if (offset_ < received_.size()) {
      const std::size_t n = std::min(size, received_.size() - offset_);
      std::memcpy(ptr, received_.data() + offset_, n);
      offset_ += n;
      return static_cast<ssize_t>(n);
    }
    return raw_read(ptr, size);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (size == 0) return 0;
    const auto until = Clock::now() + std::chrono::seconds(READ_TIMEOUT_SECONDS);
    while (true) {
      const int sent = SSL_write(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (sent > 0) return sent;
      if (!wait_for(SSL_get_error(ssl_, sent), until)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, ::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, ::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t raw_read(char* ptr, std::size_t size) {
    while (true) {
      const int got = SSL_read(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (got > 0) return got;
      const int error = SSL_get_error(ssl_, got);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (!wait_for(error, deadline_)) return -1;
    }
  }

  bool wait_for(int ssl_error, Clock::time_point until) const {
    if (ssl_error == SSL_ERROR_WANT_READ) return wait_until(fd_, POLLIN, until);
    if (ssl_error == SSL_ERROR_WANT_WRITE) return wait_until(fd_, POLLOUT, until);
    return false;
  }

  int fd_;
  SSL* ssl_;
  Clock::time_point deadline_;
  std::string received_;
  std::size_t offset_ = 0;
};

// The library's request handling behind our own intake: the gate reads every request before a pool
// thread is given it, and the trust headers are put back as the client sent them, since the library
// percent-decodes header values and drops empty ones.
class LoopbackHttp final : public httplib::Server {
 public:
  LoopbackHttp()
      : gate_(GateLimits{.deadline = std::chrono::seconds(READ_TIMEOUT_SECONDS), .max_body = MAX_BODY_BYTES},
              [this](int fd, std::string received) {
                pool_.enqueue(
                    [this, fd, received = std::move(received)]() mutable { serve(fd, std::move(received)); });
              }) {
    new_task_queue = [this] { return new IntoPool(pool_); };
  }
  ~LoopbackHttp() override { halt(); }

  // From now on every connection speaks TLS with `tls`.
  void use_tls(std::unique_ptr<TlsContext> tls) { tls_ = std::move(tls); }

  // Drops every connection still arriving and waits for the requests being answered.
  void halt() {
    gate_.stop();
    pool_.shutdown();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    // The handshake happens here, on the pool's thread for this connection, never on the thread that
    // accepts; a client that never finishes it is dropped at the request deadline.
    if (tls_) {
      serve_tls(sock);
      return true;
    }
    if (auto received = gate_.admit(sock, FIRST_BYTES_WAIT)) serve(sock, std::move(*received));
    return true;
  }

  void serve(int fd, std::string received) {
    const util::Fd connection(fd);
    const auto sent = sent_trust_headers(received);
    ReceivedStream stream(fd, std::move(received));
    bool closed = false;
    process_request(stream, true, closed, [&sent](httplib::Request& request) {
      for (const char* name : {"Host", "Origin", "Sec-Fetch-Site"}) request.headers.erase(name);
      for (const auto& [name, value] : sent) request.headers.emplace(name, value);
    });
    ::shutdown(fd, SHUT_RDWR);
  }

  void serve_tls(int fd) {
    const util::Fd connection(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    SSL* ssl = SSL_new(tls_->ctx);
    if (ssl == nullptr) return;
    struct Free {
      SSL* ssl;
      ~Free() {
        SSL_free(ssl);
        ERR_clear_error();  // a failed handshake leaves its reasons on this thread's queue
      }
    } owned{ssl};
    if (SSL_set_fd(ssl, fd) != 1) return;
    TlsStream stream(fd, ssl, Clock::now() + std::chrono::seconds(READ_TIMEOUT_SECONDS));
    if (!stream.handshake() || !stream.read_head(GateLimits{}.max_head)) return;
    const auto sent = sent_trust_headers(stream.head());
    bool closed = false;
    process_request(stream, true, closed, [&sent](httplib::Request& request) {
      for (const char* name : {"Host", "Origin", "Sec-Fetch-Site"}) request.headers.erase(name);
      for (const auto& [name, value] : sent) request.headers.emplace(name, value);
    });
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_RDWR);
  }

  std::unique_ptr<TlsContext> tls_;
  ConnectionPool pool_;
  RequestGate gate_;
};

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

TrustRequest trust_request(const httplib::Request& request, bool writing, int port, bool secure) {
  TrustHeaders headers{header(request, "Host"), header(request, "Origin"), header(request, "Sec-Fetch-Site")};
  headers.repeated =
      request.get_header_value_count("Host") > 1 || request.get_header_value_count("Origin") > 1;
  return TrustRequest{std::move(headers),        writing, port, request.remote_addr, request.target,
                      header(request, "Cookie"), secure};
}

// No page of another site may show ours in a frame, where a click it tricks out of the user would land
// on our buttons. Sent with every answer, refusals and the library's own errors included.
const httplib::Headers NOT_FRAMED{{"Content-Security-Policy", "frame-ancestors 'none'"},
                                  {"X-Frame-Options", "DENY"}};

// `grant` is the phone's cookie, carried only by an answer that is sent whole: never by a refusal or
// an error.
void frame(const Reply& reply, httplib::Response& response, const std::optional<std::string>& grant = {}) {
  response.status = reply.status;
  if (reply.status != 200) return;  // refusals and gated paths carry no body
  if (reply.fresh) response.set_header("Cache-Control", "no-cache");
  if (grant) response.set_header("Set-Cookie", *grant);
  if (!reply.shared_body) {
    response.set_content(reply.body, reply.content_type);
    return;
  }
  // A kept answer goes straight from the shared text to the socket.
  response.set_content_provider(
      reply.shared_body->size(), reply.content_type,
      [body = reply.shared_body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
      });
}

// The request body as a JSON object: empty input, text that is not JSON, JSON nested deeper than
// util::MAX_JSON_DEPTH and JSON that is not an object all read as an empty object.
nlohmann::json body_object(const std::string& body) {
  auto parsed = util::parse_json(body);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

// A trusted POST: the body read as a JSON object, the route's answer, and the relay woken afterwards
// whatever happened, unless the path only reads.
void post(Context& ctx, const std::string& target, const std::string& body, bool remote,
          httplib::Response& response) {
  struct WakeAfter {
    Context& ctx;
    const std::string& target;
    ~WakeAfter() {
      if (!is_read_only_post(target)) ctx.relay_wake().set();
    }
  } wake{ctx, target};
  frame(answer_post(ctx, Call{target, body_object(body), remote}), response);
}

// The refusal a listener sends. A phone opening a page of the home listener without its key is told
// where the key comes from; every other refusal is an empty 403.
void refuse(const httplib::Request& request, bool remote, httplib::Response& response) {
  const std::string_view target = request.target;
  if (remote && request.method == "GET" && !target.starts_with("/api/")) {
    response.status = 403;
    response.set_content(
        message_page(platform::wording::PHONE_REFUSED_HEADING, platform::wording::PHONE_REFUSED_DETAIL),
        std::string(HTML));
    return;
  }
  frame(Reply::refused(), response);
}

}  // namespace

struct Server::Impl {
  LoopbackHttp http;
  int listen_fd = -1;
  std::atomic<bool> stop_asked{false};
  std::atomic<bool> ran{false};
};

Listener Listener::loopback(int port) {
  Listener listener;
  listener.ports = {port};
  return listener;
}

std::shared_ptr<Context> make_context(ServeOptions options) {
  if (options.static_dir.empty()) options.static_dir = locate_static_dir().value_or(fs::path());
  return std::make_shared<Context>(std::move(options));
}

Server::Server(ServeOptions options) : Server(make_context(options), Listener::loopback(options.port)) {}

Server::Server(std::shared_ptr<Context> context, Listener listener)
    : ctx_(std::move(context)), listener_(std::move(listener)), impl_(std::make_unique<Impl>()) {
  auto& http = impl_->http;
  if (listener_.tls) http.use_tls(std::make_unique<TlsContext>(*listener_.tls));
  http.set_default_headers(NOT_FRAMED);
  http.set_keep_alive_max_count(1);
  http.set_read_timeout(READ_TIMEOUT_SECONDS, 0);
  http.set_write_timeout(READ_TIMEOUT_SECONDS, 0);
  http.set_payload_max_length(MAX_BODY_BYTES);
  http.set_socket_options([impl = impl_.get()](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl->listen_fd = fd;
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    response.status = 500;
  });

  Context& ctx = *ctx_;
  const Listener& own = listener_;
  const int* port = &port_;
  http.set_pre_routing_handler(
      [&ctx, &own, port](const httplib::Request& request, httplib::Response& response) {
        const bool writing = request.method == "POST";
        if (!writing && request.method != "GET") {
          response.status = 501;
          return HandlerResponse::Handled;
        }
        const Verdict verdict = own.trust(trust_request(request, writing, *port, own.tls.has_value()));
        if (!verdict) {
          if (writing && !is_read_only_post(request.target)) ctx.relay_wake().set();
          refuse(request, own.remote, response);
          return HandlerResponse::Handled;
        }
        if (writing) {
          // The library reads a declared length next and hands the POST handler the body. A body sent in
          // chunks is never read, so it cannot grow without bound, and the request counts as having none.
          if (!request.has_header("Transfer-Encoding")) return HandlerResponse::Unhandled;
          post(ctx, request.target, std::string(), own.remote, response);
          return HandlerResponse::Handled;
        }
        const Reply reply = answer_get(ctx, Call{request.target, nlohmann::json::object(), own.remote});
        if (reply.status == 403) {
          refuse(request, own.remote, response);
          return HandlerResponse::Handled;
        }
        frame(reply, response, verdict.grant);
        return HandlerResponse::Handled;
      });
  http.Post(".*", [&ctx, &own](const httplib::Request& request, httplib::Response& response) {
    post(ctx, request.target, request.body, own.remote, response);
  });

  for (const int wanted : listener_.ports) {
    port_ = wanted == 0 ? http.bind_to_any_port(listener_.address)
                        : (http.bind_to_port(listener_.address, wanted) ? wanted : -1);
    if (port_ > 0) break;
  }
  if (port_ <= 0) {
    const auto& ports = listener_.ports;
    std::string tried = ports.empty() ? std::string("no port") : std::to_string(ports.front());
    if (ports.size() > 1) tried += "-" + std::to_string(ports.back());
    throw ServeError("could not listen on " + listener_.address + ":" + tried +
                     " (is another program using it?)");
  }
  // The library's own listen queue is short; under a burst of clients that costs a second-long retry
  // per dropped connection, so the queue is lengthened on the bound socket.
  if (impl_->listen_fd >= 0) ::listen(impl_->listen_fd, SOMAXCONN);
  if (!listener_.remote) ctx_->set_port(port_);
}

Server::~Server() {
  stop();
  impl_->http.halt();
  if (!impl_->ran && impl_->listen_fd >= 0) ::close(impl_->listen_fd);  // bound but never served
}

std::string Server::url() const {
  return std::string(listener_.tls ? "https://" : "http://") + listener_.address + ":" +
         std::to_string(port_);
}

void Server::run() {
  if (impl_->stop_asked) return;
  impl_->ran = true;
  impl_->http.listen_after_bind();  // closes the listening socket when it returns
}

bool Server::serving() const {
  return impl_->http.is_running();
}

void Server::stop() {
  impl_->stop_asked = true;
  impl_->http.stop();
}

}  // namespace ferrowin::web
