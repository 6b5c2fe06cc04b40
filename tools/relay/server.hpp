#pragma once

// The mailbox's HTTP service: POST /api/relay with its operations, GET /app/ and its files, GET
// /version.json. One request per connection; every connection has one deadline for reading its
// request and writing its answer, so a slow client holds a thread for at most that long.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/relay/mailbox.hpp"
#include "util/clock.hpp"

namespace ferrowin::relay {

struct RelayOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::filesystem::path data;
  // The folder served at /app/; none serves nothing there.
  std::optional<std::filesystem::path> app;
  // Both or neither: with them the service speaks HTTPS itself.
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  BoxLimits limits;
  std::size_t max_body_bytes = 8 * 1024 * 1024 + 64 * 1024;
  // Requests one client address may make in a minute.
  int requests_per_minute = 300;
  // Behind a proxy on this machine every connection comes from loopback: the client is then the last
  // address the proxy added to X-Forwarded-For.
  bool behind_proxy = false;
  std::chrono::milliseconds connection_deadline = std::chrono::seconds(30);
  // Connections one client address may have open at once (not counted for loopback behind a proxy).
  std::size_t connections_per_address = 8;
  std::chrono::milliseconds sweep_every = std::chrono::hours(1);
  std::size_t threads = 32;
  std::size_t queued_connections = 256;
  util::Clock clock;  // the real time when empty
};

class RelayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the phone page is when no folder is given: beside the program (a build) or in the installed
// share folder.
std::optional<std::filesystem::path> locate_app_dir();

class RelayServer {
 public:
  // Opens the boxes, sweeps them once and binds; throws RelayError (or util::SqliteError).
  explicit RelayServer(RelayOptions options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  int port() const;
  std::string url() const;
  // Serves until stop().
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrowin::relay
