#pragma once

// The review server: one listener's connection pool and the framing of requests and answers, with the
// listener's trust rule in front of every request and the one route table behind it. Every listener
// of the app shares one Context.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "web/context.hpp"
#include "web/trust.hpp"

namespace ferrowin::web {

// The server could not start (the port is taken, the address cannot be bound).
class ServeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest request body read; a longer one is answered 413 without reading it.
inline constexpr std::size_t MAX_BODY_BYTES = 1 << 20;
// A connection that sends nothing for this long, mid-request or before it, is closed.
inline constexpr int READ_TIMEOUT_SECONDS = 5;
// Connections served at once; further ones wait in the listen queue until a thread is free.
inline constexpr std::size_t MAX_CONNECTION_THREADS = 512;

// The certificate chain and private key a listener speaks TLS with.
struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// Where a server listens and whom it believes. The loopback listener is the page's own; a listener on
// the home network (the phone's) sets `remote`, so its requests reach the routes marked as such and
// never the paths that act on this computer.
struct Listener {
  std::string address = "127.0.0.1";
  std::vector<int> ports{8787};  // tried in order, the first that binds is kept; 0 lets the system choose
  bool remote = false;
  TrustRule trust = loopback_trust();
  std::optional<TlsFiles> tls{};  // absent: plain HTTP

  // The page's own listener: 127.0.0.1 on `port`, the loopback rule, plain HTTP.
  static Listener loopback(int port);
};

// The Context every listener shares, with the page's files found beside the program when
// options.static_dir is empty.
std::shared_ptr<Context> make_context(ServeOptions options);

class Server {
 public:
  // Serves the route table over `context` on `listener`; a listener that is not remote gives the
  // context its port. Throws ServeError when none of its ports can be bound, and when it asks for TLS,
  // which no listener speaks yet.
  Server(std::shared_ptr<Context> context, Listener listener);
  // A loopback listener on options.port (0 lets the system choose) over a context of its own.
  explicit Server(ServeOptions options);
  // Stops serving.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "http://{address}:{port}", "https://" when the listener speaks TLS.
  std::string url() const;
  const Listener& listener() const { return listener_; }
  Context& context() { return *ctx_; }
  // The same context, shared with work that may outlive the server (a background pass).
  std::shared_ptr<Context> shared_context() const { return ctx_; }
  // Serves until stop(); returns when the listening socket is closed.
  void run();
  // Whether run() is accepting connections.
  bool serving() const;
  // Makes run() return; safe from any thread, also before run().
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Context> ctx_;
  Listener listener_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace ferrowin::web
