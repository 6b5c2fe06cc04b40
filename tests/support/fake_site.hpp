#pragma once

// The product's site on 127.0.0.1: static files (the manifest /version.json, an archive and its .sig)
// served as set, or answered badly: never, endlessly, or with an error status; and the relay mailbox,
// POST /api/relay speaking the mailbox's JSON ("put", "take", "ack", "get", "send"), which can fail,
// hang, answer what is not JSON, drop an acknowledgement or hand a change out twice. Every request is
// counted by path, with its Accept header.

#include <cstddef>
#include <memory>
#include <optional>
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

  // How the relay endpoint answers `op` (every op when empty).
  enum class RelayMode {
    serve,     // as the mailbox does
    fail,      // HTTP 503 with a JSON error
    hang,      // nothing, until the client gives up or the site stops
    not_json,  // 200 with an HTML page
  };
  void set_relay_mode(RelayMode mode, const std::string& op = "");
  // "ack" answers as usual but drops nothing, as when the acknowledgement was lost.
  void set_drop_acks(bool drop);
  // "take" lists every waiting change twice.
  void set_hand_out_twice(bool twice);
  // What the phone does: a change appended to the box's queue.
  void relay_send(const std::string& box, const std::string& data);
  // The last snapshot put into the box, absent when none was.
  std::optional<std::string> relay_snapshot(const std::string& box) const;
  // Changes waiting in the box.
  std::size_t relay_waiting(const std::string& box) const;
  // Relay requests of `op` so far that were answered as the mailbox does (every op when empty).
  std::size_t relay_requests(const std::string& op = "") const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace ferrowin::testing
