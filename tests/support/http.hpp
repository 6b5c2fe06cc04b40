#pragma once

// A deliberately plain HTTP/1.1 client for tests: it sends exactly the bytes it is given, so a test
// can send headers a browser would never send, lie about a body's length, or stall mid-request.

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace ferrowin::testing {

struct HttpReply {
  int status = 0;                              // 0 when the server closed without answering
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string& name) const { return headers.contains(name); }
};

// A request's bytes: the request line, Host (unless `host` is empty: then none), the extra header
// lines (each "Name: value\r\n"), Content-Length when there is a body or `method` is POST, and the body.
std::string http_text(const std::string& method, const std::string& target, const std::string& host,
                      const std::string& extra_headers = "", const std::string& body = "");

// Sends raw bytes to 127.0.0.1:port and reads the answer until the server closes the connection.
HttpReply http_raw(int port, const std::string& bytes,
                   std::chrono::milliseconds patience = std::chrono::seconds(10));

// A trusted GET or POST (Host 127.0.0.1:port, no Origin).
HttpReply http_get(int port, const std::string& target);
HttpReply http_post(int port, const std::string& target, const std::string& json_body);

// A connection opened and left idle after sending `partial`; closed when the object ends.
class StalledClient {
 public:
  StalledClient(int port, const std::string& partial);
  ~StalledClient();
  StalledClient(const StalledClient&) = delete;
  StalledClient& operator=(const StalledClient&) = delete;
  // Whether the server has closed its side (reads end of stream within `patience`).
  bool closed_by_server(std::chrono::milliseconds patience);

 private:
  int fd_ = -1;
};

// A free loopback port at the time of asking.
int free_port();

}  // namespace ferrowin::testing
