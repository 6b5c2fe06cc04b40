#include "web/server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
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

#include "util/fd.hpp"
#include "util/json_text.hpp"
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

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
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

  template <typename Name>
  void address(Name name, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (name(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
  }

  int fd_;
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

  // Drops every connection still arriving and waits for the requests being answered.
  void halt() {
    gate_.stop();
    pool_.shutdown();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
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

  ConnectionPool pool_;
  RequestGate gate_;
};

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

TrustRequest trust_request(const httplib::Request& request, bool writing, int port) {
  TrustHeaders headers{header(request, "Host"), header(request, "Origin"), header(request, "Sec-Fetch-Site")};
  headers.repeated =
      request.get_header_value_count("Host") > 1 || request.get_header_value_count("Origin") > 1;
  return TrustRequest{std::move(headers), writing, port, request.remote_addr};
}

// No page of another site may show ours in a frame, where a click it tricks out of the user would land
// on our buttons. Sent with every answer, refusals and the library's own errors included.
const httplib::Headers NOT_FRAMED{{"Content-Security-Policy", "frame-ancestors 'none'"},
                                  {"X-Frame-Options", "DENY"}};

void frame(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  if (reply.status != 200) return;  // refusals and gated paths carry no body
  if (reply.fresh) response.set_header("Cache-Control", "no-cache");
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
  if (listener_.tls) throw ServeError("this build has no TLS listener yet");
  auto& http = impl_->http;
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
        if (!own.trust(trust_request(request, writing, *port))) {
          if (writing && !is_read_only_post(request.target)) ctx.relay_wake().set();
          frame(Reply::refused(), response);
          return HandlerResponse::Handled;
        }
        if (writing) {
          // The library reads a declared length next and hands the POST handler the body. A body sent in
          // chunks is never read, so it cannot grow without bound, and the request counts as having none.
          if (!request.has_header("Transfer-Encoding")) return HandlerResponse::Unhandled;
          post(ctx, request.target, std::string(), own.remote, response);
          return HandlerResponse::Handled;
        }
        frame(answer_get(ctx, Call{request.target, nlohmann::json::object(), own.remote}), response);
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
