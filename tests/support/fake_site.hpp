#pragma once

// The product's site on 127.0.0.1, as far as updates see it: static files (the manifest
// /version.json, an archive and its .sig) served as set, or answered badly: never, endlessly, or
// with an error status. Every request is counted by path, with its Accept header.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ferrowin::testing {

class FakeSite {
 public:
  enum class Mode {
    serve,       // the file as set (404 when none is)
    hang,        // nothing at all, until the client gives up or the site stops
    never_ends,  // a first byte, then one more every 100 ms for as long as the client reads
    status,      // the status given with set_status and a short page
  };

  // Serving on an ephemeral loopback port at once, with no files.
  FakeSite();
  ~FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string url() const;
  int port() const { return port_; }

  void set_file(const std::string& path, std::string body, std::string type = "application/octet-stream");
  void set_mode(const std::string& path, Mode mode);
  void set_status(const std::string& path, int status);

  // Requests for `path` so far (any path when empty), and the Accept header of the last one.
  std::size_t requests(const std::string& path = "") const;
  std::string last_accept() const;
  // The User-Agent of every request so far, in order.
  std::vector<std::string> user_agents() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace ferrowin::testing
