// ferrowin-relay: the mailbox the app and the phone leave sealed texts in.

#include <malloc.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/relay/server.hpp"
#include "util/sqlite.hpp"

namespace {

// Goes to standard output for --help and to standard error after a bad command line. The defaults
// it names (300, 8, 30) are plain text, so change them together with the initial values in main.
constexpr const char* USAGE =
    "usage: ferrowin-relay --listen ADDR:PORT --data DIR [--tls-cert FILE --tls-key FILE]\n"
    "                      [--app DIR] [--rate N] [--connections N] [--timeout SECONDS] [--behind-proxy]\n"
    "\n"
    "  --listen ADDR:PORT   where to answer, e.g. 127.0.0.1:8790 or [::]:443 (port 0: any free port)\n"
    "  --data DIR           the folder of the boxes (relay.db) and of an optional version.json\n"
    "  --tls-cert FILE      serve HTTPS with this certificate chain (PEM) ...\n"
    "  --tls-key FILE       ... and its private key (PEM)\n"
    "  --app DIR            the folder served at /app/ (default: the installed relay-app folder)\n"
    "  --rate N             requests one client address may make per minute (default 300)\n"
    "  --connections N      connections one client address may have open at once (default 8)\n"
    "  --timeout SECONDS    how long one connection may take to send its request and read the answer\n"
    "                       (default 30)\n"
    "  --behind-proxy       take the client's address from X-Forwarded-For on connections from this "
    "machine\n";

// "ADDR:PORT", with an IPv6 address in brackets.
bool split_listen(const std::string& text, std::string& address, int& port) {
  // The last colon marks the port, because an IPv6 address has colons of its own: "[::]:443"
  // splits into "[::]" and "443".
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  address = text.substr(0, colon);
  if (address.front() == '[') {
    if (address.size() < 3 || address.back() != ']') return false;
    // The brackets belong to the notation only; RelayServer::url() puts them back around an
    // address with a colon.
    address = address.substr(1, address.size() - 2);
  } else if (address.find(':') != std::string::npos) {
    // Without brackets, "::1:8790" could be an address with a port or an address alone.
    return false;
  }
  const std::string digits = text.substr(colon + 1);
  // At most five digits, and nothing else, keep std::stoi from throwing; "99999" passes here and
  // fails the range check below.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  return port <= 65535;
}

// Status 2 marks a bad command line, while main returns 1 when the server cannot start.
int usage_error(const std::string& message) {
  std::cerr << "ferrowin-relay: error: " << message << "\n" << USAGE;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ferrowin-relay", "ferrowin-relay"};
  // Called without a name, this removes CLI11's built-in help, which throws a ParseError and would
  // end in usage_error below.
  app.set_help_flag();
  bool help = false;
  std::string listen;
  std::string data;
  std::string cert;
  std::string key;
  std::string app_dir;
  int rate = 300;
  std::size_t connections = 8;
  double timeout = 30;
  bool behind_proxy = false;
  app.add_flag("-h,--help", help);
  app.add_option("--listen", listen);
  app.add_option("--data", data);
  app.add_option("--tls-cert", cert);
  app.add_option("--tls-key", key);
  app.add_option("--app", app_dir);
  app.add_option("--rate", rate)->check(CLI::Range(1, 1000000000));
  app.add_option("--connections", connections)->check(CLI::Range(1, 100000));
  app.add_option("--timeout", timeout)->check(CLI::Range(0.1, 3600.0));
  app.add_flag("--behind-proxy", behind_proxy);
  try {
    std::vector<std::string> reversed;  // CLI11 takes arguments in reverse
    // Stops before index 0, the program's name.
    for (int i = argc - 1; i > 0; --i) reversed.emplace_back(argv[i]);
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    return usage_error(error.what());
  }
  // Comes before the checks for required options, so --help works alone.
  if (help) {
    std::cout << USAGE;
    return 0;
  }

  ferrowin::relay::RelayOptions options;
  if (listen.empty()) return usage_error("--listen is required");
  if (!split_listen(listen, options.address, options.port)) return usage_error("--listen must be ADDR:PORT");
  if (data.empty()) return usage_error("--data is required");
  if (cert.empty() != key.empty()) return usage_error("--tls-cert and --tls-key go together");
  options.data = data;
  options.tls_cert = cert;
  options.tls_key = key;
  // Without --app the folder may stay absent; requests under /app/ then get a 404.
  options.app =
      app_dir.empty() ? ferrowin::relay::locate_app_dir() : std::optional<std::filesystem::path>(app_dir);
  options.requests_per_minute = rate;
  options.behind_proxy = behind_proxy;
  options.connections_per_address = connections;
  // Multiplied before the cast to keep fractions: 0.5 seconds becomes 500 milliseconds.
  options.connection_deadline = std::chrono::milliseconds(static_cast<long long>(timeout * 1000));

  // Snapshots pass through in buffers of megabytes. With a fixed threshold those are always mapped
  // and handed back when freed; by default the threshold rises after the first such free, and every
  // pool thread would then keep the memory of the largest request it ever served.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // Termination is awaited on a thread of its own, so the server stops cleanly and every connection
  // under way is answered.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  // Threads inherit this mask, so it must be set before any are started; a thread with these
  // signals unblocked could receive one and end the process at once.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Declared outside the try block so that the server outlives it, yet is built inside, where a
  // failure can be reported.
  std::optional<ferrowin::relay::RelayServer> server;
  try {
    server.emplace(options);
  } catch (const std::exception& error) {
    std::cerr << "ferrowin-relay: " << error.what() << std::endl;
    return 1;
  }
  // stop() makes run() below return. Detached because a join would hang if run() ended without a
  // signal.
  std::thread([&ending, &server] {
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    server->stop();
  }).detach();
  // The constructor has already bound the port, so with port 0 this shows the one really taken.
  std::cout << "ferrowin-relay: listening on " << server->url() << std::endl;
  server->run();
  return 0;
}
