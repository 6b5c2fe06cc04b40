// Slow clients against a running server: opens CLIENTS connections that each send one header line
// every INTERVAL seconds and never finish their request (reconnecting when the server drops them),
// while one ordinary client asks GET /api/status ten times a second. Prints the ordinary requests'
// median, p99 and worst time and how many failed.
//
//   slow_clients PORT [CLIENTS=2000] [SECONDS=15] [INTERVAL=2]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One whole ordinary request; its time in milliseconds, or a negative number when it failed.
double ordinary_request(int port) {
  const auto start = Clock::now();
  const int fd = connect_to(port, true);
  if (fd < 0) return -1;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: slow_clients PORT [CLIENTS] [SECONDS] [INTERVAL]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 15;
  const int interval = argc > 4 ? std::atoi(argv[4]) : 2;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  std::atomic<bool> done{false};
  std::atomic<long> reconnects{0};
  std::thread trickle([&] {
    std::vector<int> fds(static_cast<std::size_t>(clients), -1);
    auto next_line = Clock::now();
    while (!done) {
      for (auto& fd : fds) {
        if (fd < 0) {
          fd = connect_to(port, false);
          ++reconnects;
          if (fd >= 0) ::send(fd, "GET /api/status HTTP/1.1\r\n", 26, MSG_NOSIGNAL);
        }
      }
      std::this_thread::sleep_until(next_line);
      next_line += std::chrono::seconds(interval);
      for (auto& fd : fds) {
        if (fd >= 0 && ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) < 0) {
          ::close(fd);
          fd = -1;
        }
      }
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(interval + 1));  // let every slow client get in
  std::vector<double> times;
  int failures = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    const double ms = ordinary_request(port);
    if (ms < 0) {
      ++failures;
    } else {
      times.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  trickle.join();
  std::sort(times.begin(), times.end());
  const auto at = [&](double share) {
    return times.empty() ? 0.0 : times[static_cast<std::size_t>(share * (times.size() - 1))];
  };
  std::printf("slow clients %d (a header line every %d s, %ld connections made)\n", clients, interval,
              reconnects.load());
  std::printf("ordinary requests %zu ok, %d failed; median %.1f ms, p99 %.1f ms, worst %.1f ms\n",
              times.size(), failures, at(0.5), at(0.99), times.empty() ? 0.0 : times.back());
  return failures == 0 ? 0 : 1;
}
