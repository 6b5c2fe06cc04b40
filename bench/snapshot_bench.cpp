// The phone's snapshot from the real server: a queue of 2,000 items (1,200 pending, 500 approved,
// 300 dismissed, across Messages, Gmail and the course feed) with a learner, and 500 calendar events
// across 5 calendars on the fake Google inside the snapshot's range. Prints the time of the first
// snapshot and the median and 90th percentile of the next ones, and the answer's size.
//
//   bench_snapshot [REQUESTS]   (default 20)

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/accounts_file.hpp"
#include "bench/busy_account.hpp"
#include "core/signal.hpp"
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

double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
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
  const auto config = sandbox.write(
      "config.toml", "[source]\nqueue_path = \"" + sandbox.path("data/review.db").string() +
                         "\"\nstate_path = \"" + sandbox.path("data/state.db").string() +
                         "\"\nlearn_path = \"" + sandbox.path("data/learned.db").string() +
                         "\"\naccounts_path = \"" + sandbox.path("data/accounts.json").string() +
                         "\"\n[scope]\nread_imessage = false\nread_gmail = false\nread_canvas = false\n"
                         "[decide]\non_device_model = false\n[run]\ncalendar_target = \"" +
                         ME +
                         "\"\nauto_check_seconds = 0\n[connect]\ngoogle_client_id = \"client\"\n"
                         "google_client_secret = \"secret\"\n");
  const int port = testing::free_port();
  auto app = bench::start_app(sandbox, config, google.base(), keyring.env(), port);
  // One decision first, so the learner holds examples and every detail carries its verdict.
  testing::http_post(port, "/api/decide", R"({"guid":"item-12","source":"imessage","status":"approved"})");

  auto began = Clock::now();
  auto reply = testing::http_get(port, "/api/snapshot");
  const double first_ms = ms_since(began);
  const json snapshot = json::parse(reply.body);
  const std::size_t events = snapshot["events"]["data"].value("events", json::array()).size();
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    began = Clock::now();
    reply = testing::http_get(port, "/api/snapshot");
    ms.push_back(ms_since(began));
    if (reply.status != 200) {
      std::fprintf(stderr, "unexpected answer %d\n", reply.status);
      return 1;
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("snapshot: %d items (%zu details), %zu calendar events, answer %zu bytes\n", ITEMS,
              snapshot["details"].size(), events, reply.body.size());
  std::printf("first (calendar read from Google): %.1f ms\n", first_ms);
  std::printf("next %d: median %.1f ms, p90 %.1f ms\n", count, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
  app.kill();
  return ms[ms.size() / 2] < 250.0 ? 0 : 1;
}
