// The calendar view of the real server over the fake Google: a month with 500 events across 5
// calendars, read cold (every request re-reads Google, which answers at once) and from the view's
// caches. Prints the median and 90th percentile of each and the requests Google received per view.
//
//   bench_calendar_view [REQUESTS]   (default 200 cached and 40 cold)

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/accounts_file.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/google_account.hpp"
#include "tests/support/http.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/secret_service.hpp"
#include "util/process.hpp"

namespace {

using namespace ferrowin;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string ME(testing::FakeGoogle::DEFAULT_ACCOUNT);
constexpr int CALENDARS = 5;
constexpr int EVENTS_PER_CALENDAR = 100;

// The first day of next year's June, well ahead of the queue's purge of old items.
date::sys_days month_start() {
  // Only the year of today's UTC date counts, so the month lies 5 to 17 months ahead: a run on 31
  // December 2025 and one on 1 January 2025 both give 1 June 2026. June's 30 days match the modulo
  // in seed and the range asked for in main.
  const auto today = date::year_month_day(std::chrono::floor<date::days>(std::chrono::system_clock::now()));
  return date::sys_days(date::year_month_day(today.year() + date::years(1), date::June, date::day(1)));
}

void seed(testing::FakeCalendar& calendar, date::sys_days first) {
  for (int c = 0; c < CALENDARS; ++c) {
    const std::string id = c == 0 ? "primary" : "cal" + std::to_string(c) + "@group.calendar.google.com";
    if (c > 0) calendar.add_calendar(id, "Calendar " + std::to_string(c), {{"backgroundColor", "#9fc6e7"}});
    for (int e = 0; e < EVENTS_PER_CALENDAR; ++e) {
      // The remainder keeps each event inside the 30 days that main asks for. The last event of
      // the last calendar gets (693 + 4) % 30 = 7, which is 8 June.
      const auto day = first + date::days((e * 7 + c) % 30);
      const auto start = date::sys_seconds(day) + std::chrono::hours(8 + e % 10);
      json event{{"summary", "Event " + std::to_string(e) + " of calendar " + std::to_string(c)},
                 {"location", "Room " + std::to_string(e % 12) + ", 10 Main St"},
                 {"description", "<p>Agenda for <b>item " + std::to_string(e) +
                                     "</b></p><a href=\"https://example.com/doc/" + std::to_string(e) +
                                     "\">the notes</a><br>Join https://zoom.us/j/12345" + std::to_string(e)},
                 {"attendees", json::array({{{"email", ME}, {"self", true}, {"responseStatus", "accepted"}},
                                            {{"email", "ann@example.com"}, {"displayName", "Ann"}}})}};
      // These are the events whose hour above comes out as 8, so timed events start between 9:00
      // and 17:00 and end by 18:00 on the same day.
      if (e % 10 == 0) {
        event["start"] = {{"date", date::format("%F", day)}};
        event["end"] = {{"date", date::format("%F", day + date::days(1))}};
      } else {
        event["start"] = {{"dateTime", date::format("%FT%TZ", start)}};
        event["end"] = {{"dateTime", date::format("%FT%TZ", start + std::chrono::hours(1))}};
      }
      calendar.put_event(id, event);
    }
  }
}

struct Figures {
  double median_ms;
  double p90_ms;
};

// Sends the requests one after another, so each time is that of a lone request with no other
// competing. bytes is overwritten by every reply and ends as the size of the last one. count must
// be at least 1, or the figures would index an empty list.
Figures time_requests(int port, const std::string& target, int count, std::size_t& bytes) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto began = Clock::now();
    const auto reply = testing::http_get(port, target);
    // The clock stops before the body is searched, so the check below adds nothing to the figure.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    bytes = reply.body.size();
    // A 200 alone does not prove a good view, so the body must also carry a null error. One bad
    // reply ends the whole run, since its time would not be that of a real view.
    if (reply.status != 200 || reply.body.find("\"error\":null") == std::string::npos) {
      std::fprintf(stderr, "unexpected answer: %.200s\n", reply.body.c_str());
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  // Both are picked by rank from the sorted times, without interpolation: of 200 times, those at
  // index 100 and 180; of 40, those at index 20 and 36.
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 10, the least count for either run.
  const int cached_count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const int cold_count = std::max(10, cached_count / 5);
  testing::Sandbox sandbox;
  testing::SecretService keyring(sandbox.path("keyring"));
  testing::FakeGoogle google;
  testing::FakeCalendar calendar(google);
  google.add_client("client", "secret");
  // The keyring entry, the accounts file and the config below must agree on the account, and the
  // client id and secret registered with the fake must be those in the config.
  keyring.store("google:" + ME, google.grant("client", ME, testing::ALL_GOOGLE_SCOPES));
  accounts::write_accounts_file(sandbox.path("data/accounts.json"),
                                {accounts::Account{"google", ME, testing::ALL_GOOGLE_SCOPES, ""}});
  const date::sys_days first = month_start();
  seed(calendar, first);
  // Every request the fake records during a run is charged to the views, so reading of the three
  // message sources is off and auto_check_seconds is 0.
  const auto config = sandbox.write(
      "config.toml", "[source]\nqueue_path = \"" + sandbox.path("data/review.db").string() +
                         "\"\nstate_path = \"" + sandbox.path("data/state.db").string() +
                         "\"\naccounts_path = \"" + sandbox.path("data/accounts.json").string() +
                         "\"\n[scope]\nread_imessage = false\nread_gmail = false\nread_canvas = false\n"
                         "[decide]\non_device_model = false\n[run]\ncalendar_target = \"" +
                         ME +
                         "\"\nauto_check_seconds = 0\n[connect]\ngoogle_client_id = \"client\"\n"
                         "google_client_secret = \"secret\"\n");
  const int port = testing::free_port();
  util::SpawnOptions spawn;
  spawn.discard_stderr = true;
  spawn.env = {"HOME=" + sandbox.root().string(),
               "TZ=UTC",
               "FERROWIN_NO_MODEL=1",
               "FERROWIN_GOOGLE_BASE=" + google.base(),
               keyring.env(),
               "PATH=/usr/bin:/bin",
               "XDG_DATA_HOME=" + sandbox.path("xdg").string()};
  auto app = util::Child::spawn(
      {FERROWIN_BIN, "--config", config.string(), "--no-browser", "--port", std::to_string(port)}, spawn);
  while (auto line = app.read_line(Clock::now() + std::chrono::seconds(60))) {
    if (line->starts_with("Ferrowin is open at ")) break;
  }
  // The range runs from midnight UTC on 1 June to midnight on 1 July, which takes in every seeded
  // event.
  const std::string range = "/api/calendar/events?from=" + date::format("%F", first) +
                            "T00:00:00Z&to=" + date::format("%F", first + date::days(30)) + "T00:00:00Z";

  std::size_t bytes = 0;
  const std::size_t before_cold = google.requests().size();
  const Figures cold = time_requests(port, range + "&fresh=1", cold_count, bytes);
  // The difference leaves out what the program asked of Google while starting. It is a mean per
  // view: 220 requests over 40 views would print as 5.5.
  const double cold_asked = static_cast<double>(google.requests().size() - before_cold) / cold_count;
  time_requests(port, range, 1, bytes);  // fills the caches
  // Counted after the request that fills the caches, so that request's own calls to Google are not
  // charged to the cached run.
  const std::size_t before_cached = google.requests().size();
  const Figures cached = time_requests(port, range, cached_count, bytes);
  const std::size_t cached_asked = google.requests().size() - before_cached;

  std::printf("calendar view: %d events across %d calendars in one month, answer %zu bytes\n",
              CALENDARS * EVENTS_PER_CALENDAR, CALENDARS, bytes);
  std::printf("cold   (fresh=1, %d requests): median %.2f ms, p90 %.2f ms, %.1f Google requests per view\n",
              cold_count, cold.median_ms, cold.p90_ms, cold_asked);
  std::printf("cached (%d requests): median %.2f ms, p90 %.2f ms, %zu Google requests in all\n", cached_count,
              cached.median_ms, cached.p90_ms, cached_asked);
  app.kill();
  // Only the cached median decides the exit status: 10 ms or more fails the run, while the cold
  // figures are just printed.
  return cached.median_ms < 10.0 ? 0 : 1;
}
