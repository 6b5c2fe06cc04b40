#pragma once

// The review server on 127.0.0.1: the trust rule in front of every request, the add-on gate, the route
// table, the page's files, live.json for programs that look for us, and the periodic rescan beside it.

#include <functional>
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
  // Runs the add-on carry-over, builds the shared state and binds 127.0.0.1 on options.port (0 lets the
  // system choose). Throws ServeError when the port cannot be bound.
  explicit Server(ServeOptions options);
  // Stops serving and the rescan thread, and withdraws live.json when it is this process's.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string url() const;
  Context& context() { return *ctx_; }

  // Starts the periodic rescan: a pass at once, then one every auto_check_seconds (none when 0 or less).
  void start_rescans();
  // Serves until stop(); returns when the listening socket is closed.
  void run();
  // Whether run() is accepting connections.
  bool serving() const;
  // Makes run() return; safe from any thread, also before run().
  void stop();
  // Whether a background pass is running right now.
  bool rescanning() const;

 private:
  struct Impl;
  std::shared_ptr<Context> ctx_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// What serve gives back: the page address, and in window mode the loop the window runs.
struct Served {
  std::string url;
  std::function<void()> loop;  // empty unless options.defer
};

// Starts the server the way the app runs it: announces it in live.json, starts the rescans and, unless
// `defer`, prints where it is, opens the browser after 0.4 s when asked, and serves until interrupted
// (Control-C prints "Stopped."). Throws ServeError when it cannot bind.
Served serve(ServeOptions options);

// Writes live.json in `folder` ({port, url, pid, version}); gives up silently on any file error.
void announce(const fs::path& folder, int port, const std::string& url);
// Removes live.json from `folder` when it names this process; ignores every error.
void withdraw_announcement(const fs::path& folder);

// Ends the app: there is no native window to hand the request to, so the process exits with status 0.
[[noreturn]] void quit();

}  // namespace ferrowin::web
