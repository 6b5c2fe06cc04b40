// The relay loop of the real app against the real ferrowin-relay: the copy of a queue of 2,000 items
// (1,200 pending, 500 approved, 300 dismissed) with 500 calendar events across 5 calendars on the fake
// Google, sealed and put after a decision. Prints the copy's sizes (JSON, gzip, sealed), the app's CPU
// time per cycle that takes, seals and puts a copy (median of the runs), the CPU of sealing alone in
// this process, and the app's CPU over an idle minute with the loop running, scaled to an hour.
//
//   bench_relay_loop [RUNS] [IDLE_SECONDS]   (default 5 and 60)

#include <date/date.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/accounts_file.hpp"
#include "bench/busy_account.hpp"
#include "core/signal.hpp"
#include "phone/relay.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/google_account.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/secret_service.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

namespace {

using namespace ferrowin;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using bench::CALENDARS;
using bench::EVENTS_PER_CALENDAR;
using bench::fill_queue;
using bench::ITEMS;
using bench::ME;
using bench::seed;
using bench::today;

// The app's user and system CPU so far, in seconds (to the kernel's clock tick).
double cpu_of(long pid) {
  std::string text;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The relay loop's thread's CPU so far, in seconds; 0 when it is not found.
double loop_cpu_of(long pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "relay-loop") continue;
    std::string text;
    std::getline(std::ifstream(task.path() / "stat"), text);
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return 0;
}

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

json relay_call(int port, const json& request) {
  return json::parse(testing::http_post(port, "/api/relay", request.dump()).body, nullptr, false);
}

// The sealed copy in the box, once it differs from `before` (at most 60 s).
std::string next_copy(int port, const std::string& box, const std::string& before) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    const json got = relay_call(port, {{"op", "get"}, {"box", box}});
    if (got.is_object() && got["data"].is_string() && got["data"].get<std::string>() != before)
      return got["data"].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return before;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idle_seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 60;
  testing::Sandbox sandbox;
  testing::SecretService keyring(sandbox.path("keyring"));
  testing::FakeGoogle google;
  testing::FakeCalendar calendar(google);
  google.add_client("client", "secret");
  keyring.store("google:" + ME, google.grant("client", ME, testing::ALL_GOOGLE_SCOPES));
  accounts::write_accounts_file(sandbox.path("data/accounts.json"),
                                {accounts::Account{"google", ME, testing::ALL_GOOGLE_SCOPES, ""}});
  seed(calendar, today());
  fill_queue(sandbox.path("data/review.db"));

  util::SpawnOptions quiet;
  quiet.discard_stderr = true;
  auto mailbox = util::Child::spawn(
      {RELAY_BIN, "--listen", "127.0.0.1:0", "--data", sandbox.path("relay").string(), "--rate", "1000000"},
      quiet);
  const auto said = mailbox.read_line(Clock::now() + std::chrono::seconds(10));
  if (!said) return 1;
  const int relay_port = std::stoi(said->substr(said->rfind(':') + 1));

  // The relay on, phone access off: the loop runs and no listener opens on the home network.
  auto state = phone::relay::fresh({});
  state.enabled = true;
  phone::relay::save(sandbox.path("data"), state);

  const auto config = sandbox.write(
      "config.toml",
      "[source]\nqueue_path = \"" + sandbox.path("data/review.db").string() + "\"\nstate_path = \"" +
          sandbox.path("data/state.db").string() + "\"\nlearn_path = \"" +
          sandbox.path("data/learned.db").string() + "\"\naccounts_path = \"" +
          sandbox.path("data/accounts.json").string() +
          "\"\n[scope]\nread_imessage = false\nread_gmail = false\nread_canvas = false\n"
          "[decide]\non_device_model = false\n[run]\ncalendar_target = \"" +
          ME + "\"\nauto_check_seconds = 0\ncheck_for_updates = false\nsite_url = \"http://127.0.0.1:" +
          std::to_string(relay_port) +
          "\"\n[connect]\ngoogle_client_id = \"client\"\n"
          "google_client_secret = \"secret\"\n");
  const int port = testing::free_port();
  auto app = bench::start_app(sandbox, config, google.base(), keyring.env(), port);
  const long pid = static_cast<long>(app.pid());
  std::string copy = next_copy(relay_port, *state.box, "");
  if (copy.empty()) {
    std::fprintf(stderr, "no copy was put\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::vector<double> cycle_ms;
  std::vector<double> loop_ms;
  for (int i = 0; i < runs; ++i) {
    const double before = cpu_of(pid);
    const double loop_before = loop_cpu_of(pid);
    const std::string guid = "item-" + std::to_string(i * 60);  // pending, from Messages
    const auto decided = testing::http_post(
        port, "/api/decide", json{{"guid", guid}, {"source", "imessage"}, {"status", "approved"}}.dump());
    if (decided.body.find("error") != std::string::npos) std::fprintf(stderr, "%s\n", decided.body.c_str());
    const std::string next = next_copy(relay_port, *state.box, copy);
    if (next == copy) {
      std::fprintf(stderr, "the decision was not put: %s\n",
                   testing::http_get(port, "/api/phone").body.c_str());
      return 1;
    }
    copy = next;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cycle_ms.push_back((cpu_of(pid) - before) * 1e3);
    loop_ms.push_back((loop_cpu_of(pid) - loop_before) * 1e3);
  }
  std::sort(cycle_ms.begin(), cycle_ms.end());
  std::sort(loop_ms.begin(), loop_ms.end());

  const json opened = phone::relay::open_sealed(*state.secret, phone::relay::SNAPSHOT, copy, true);
  const std::string text = phone::relay::payload_text(opened);
  const std::size_t sealed_bytes = copy.size();
  const std::size_t raw_bytes = sealed_bytes / 4 * 3 - (copy.ends_with("==")  ? 2
                                                        : copy.ends_with("=") ? 1
                                                                              : 0);
  const std::size_t cipher_bytes = raw_bytes - 16 - 32;
  std::vector<double> seal_ms;
  for (int i = 0; i < 5; ++i) {
    const double began = thread_cpu_ms();
    const auto again = phone::relay::seal(*state.secret, phone::relay::SNAPSHOT, opened, true);
    seal_ms.push_back(thread_cpu_ms() - began);
  }
  std::sort(seal_ms.begin(), seal_ms.end());

  const double idle_before = cpu_of(pid);
  const double idle_loop_before = loop_cpu_of(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double idle = cpu_of(pid) - idle_before;
  const double idle_loop = loop_cpu_of(pid) - idle_loop_before;

  std::printf("copy: %d items (%zu details), %zu calendar events, %zu sync_log entries\n", ITEMS,
              opened["details"].size(), opened["events"]["data"].value("events", json::array()).size(),
              opened["sync_log"].size());
  std::printf("sizes: JSON %zu bytes, gzip %zu bytes (ciphertext, padded to 16), sealed text %zu bytes\n",
              text.size(), cipher_bytes, sealed_bytes);
  std::printf(
      "app CPU per cycle that takes, copies, seals and puts (decision included), %d runs: median %.0f ms, "
      "max %.0f ms\n",
      runs, cycle_ms[cycle_ms.size() / 2], cycle_ms.back());
  std::printf(
      "the relay loop's own thread in those cycles (take, copy, digest, seal, put, ack): median %.0f ms, max "
      "%.0f ms\n",
      loop_ms[loop_ms.size() / 2], loop_ms.back());
  std::printf("sealing alone (gzip, AES, HMAC, Base64) in this process: median %.1f ms CPU\n",
              seal_ms[seal_ms.size() / 2]);
  std::printf("idle app with the loop running: %.2f s CPU over %d s, %.1f s per hour scaled\n", idle,
              idle_seconds, idle * 3600.0 / idle_seconds);
  std::printf("of it the relay loop's thread: %.2f s, %.2f s per hour scaled\n", idle_loop,
              idle_loop * 3600.0 / idle_seconds);
  app.kill();
  mailbox.kill();
  return 0;
}
