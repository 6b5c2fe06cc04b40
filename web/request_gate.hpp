#pragma once

// Reads each request whole (its head, and a body up to a bound) before any pool thread sees it, on one
// thread that waits on every pending connection at once. A client that sends slowly holds a file
// descriptor, not a thread, and is dropped when its request is not in by the deadline, so slow
// clients cannot starve the page of threads.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::web {

struct GateLimits {
  std::chrono::milliseconds deadline{5000};  // the whole request must be in by then, from admission
  std::size_t max_head = 8192;               // a longer head is dropped unanswered
  std::size_t max_body = 1 << 20;            // a longer declared body is handed over unread
  std::size_t max_pending = 16384;           // connections beyond this are closed at once
  std::size_t max_buffered = 64 << 20;       // bodies beyond this budget are handed over unread
};

class RequestGate {
 public:
  // Receives a connection whose request is in (or must be read by the receiver: a declared body
  // over the bounds, a chunked body, or a client waiting for "100 Continue"), with the bytes read so
  // far. The receiver owns the descriptor from then on.
  using Ready = std::function<void(int fd, std::string received)>;

  RequestGate(GateLimits limits, Ready ready);
  // Stops and closes every connection still pending.
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Takes an accepted connection, waiting at most `first_wait` for its first bytes. When the whole
  // request is in by then, gives it back (the bytes read; the caller keeps the descriptor and serves
  // it); otherwise keeps the connection (handing it to `ready` once its request is in, or closing it)
  // and returns nothing. Never throws.
  std::optional<std::string> admit(int fd,
                                   std::chrono::milliseconds first_wait = std::chrono::milliseconds(0));
  // Stops reading and closes every pending connection; later admissions are closed at once.
  void stop();
  // How many connections are waiting for their request to arrive.
  std::size_t pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every line of the trust headers ("Host", "Origin", "Sec-Fetch-Site") in the head of `received`, in
// order, each value exactly as sent but for the spaces around it. The HTTP library percent-decodes
// header values and drops empty ones; the trust rule must see what the client wrote. Never fails.
std::vector<std::pair<std::string, std::string>> sent_trust_headers(std::string_view received);

}  // namespace ferrowin::web
