/*
 * Opens a new loopback connection for each request, writes the given bytes unchanged and parses
 * whatever comes back. http_get and http_post build their text with http_text and pass it to
 * http_raw, while StalledClient shares the connecting and sending but keeps its socket open. A
 * reply ends when the server closes, not at its Content-Length, so a server that keeps the
 * connection open costs the caller the whole patience.
 */
#include "tests/support/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace ferrowin::testing {

namespace {

// The caller owns the returned descriptor and must close it. On failure nothing stays open and an
// exception is thrown.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error; otherwise SIGPIPE would end the test program.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early (a refused or oversized request)
    sent += static_cast<std::size_t>(n);
  }
}

// In "HTTP/1.1 200 OK" the status is the three characters from position 9, so at least 12 are
// needed. Without the blank line that ends the headers, the reply keeps status 0. A repeated
// header keeps its last value, and a chunked body is left with its chunk framing.
HttpReply parse(const std::string& raw) {
  HttpReply reply;
  auto head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  // The last header line ends at head_end itself, so stepping past its line break puts the
  // position beyond head_end and stops the loop.
  while (at < head_end) {
    auto line_end = raw.find("\r\n", at);
    auto line = raw.substr(at, line_end - at);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto value = line.substr(colon + 1);
      // A value of nothing but spaces finds no other character, and erasing up to npos leaves it
      // empty.
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[name] = value;
    }
    at = line_end + 2;
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

}  // namespace

std::string http_text(const std::string& method, const std::string& target, const std::string& host,
                      const std::string& extra_headers, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) text += "Host: " + host + "\r\n";
  text += extra_headers;
  // A POST without a body still states a length of 0. The extra headers are not inspected, so a
  // Content-Length given there is sent in addition to this one.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

HttpReply http_raw(int port, const std::string& bytes, std::chrono::milliseconds patience) {
  int fd = connect_to(port);
  send_all(fd, bytes);
  std::string raw;
  char buffer[65536];
  // One deadline for the whole answer: each poll gets only the time left, so a server that sends a
  // byte now and then cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // End of stream and an error both end the reading, and what has arrived by then is still
    // parsed.
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse(raw);
}

HttpReply http_get(int port, const std::string& target) {
  return http_raw(port, http_text("GET", target, "127.0.0.1:" + std::to_string(port)));
}

HttpReply http_post(int port, const std::string& target, const std::string& json_body) {
  return http_raw(port, http_text("POST", target, "127.0.0.1:" + std::to_string(port),
                                  "Content-Type: application/json\r\n", json_body));
}

StalledClient::StalledClient(int port, const std::string& partial) : fd_(connect_to(port)) {
  send_all(fd_, partial);
}

StalledClient::~StalledClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Bytes the server sends first, such as an error reply, are read and thrown away; only the end of
// the connection counts as closed.
bool StalledClient::closed_by_server(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  char buffer[4096];
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;  // end of stream, or the connection was reset
  }
}

// Binding with port 0 lets the kernel choose, and getsockname tells which port it chose. The
// socket is closed again before returning, so the port is not reserved for the caller.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace ferrowin::testing
