#pragma once

// The review server on 127.0.0.1: the connection pool and the framing of requests and answers, with the
// trust rule in front of every request and the route table behind it.

#include <memory>
#include <stdexcept>
#include <string>

#include "web/context.hpp"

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

class Server {
 public:
  // Builds the shared state and binds 127.0.0.1 on options.port (0 lets the system choose). Throws
  // ServeError when the port cannot be bound.
  explicit Server(ServeOptions options);
  // Stops serving.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string url() const;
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
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace ferrowin::web
