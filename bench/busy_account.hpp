/*
 * Builds the load a benchmark runs on and starts the real program over it. seed fills the fake
 * calendars, fill_queue writes the review queue into the database at a path, and start_app
 * launches FERROWIN_BIN and hands the running child back. Nothing here ties the three together:
 * the caller must pass start_app a config that names the queue it filled and the base address of
 * the fake it seeded.
 */
#pragma once

// A busy account for the phone's benchmarks: 2,000 queue items in every state, and five calendars of
// 100 events each on the fake Google, with the descriptions, places and guests real events carry.

#include <date/date.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/signal.hpp"
#include "stores/review_queue.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_calendar.hpp"
#include "tests/support/sandbox.hpp"
#include "util/process.hpp"
#include "util/time.hpp"

namespace ferrowin::bench {

inline const std::string ME(testing::FakeGoogle::DEFAULT_ACCOUNT);
inline constexpr int CALENDARS = 5;
inline constexpr int EVENTS_PER_CALENDAR = 100;
inline constexpr int ITEMS = 2000;

// The clock counts in UTC, so the day turns at UTC midnight whatever the machine's zone, in step
// with the TZ=UTC given to the program.
inline date::sys_days today() {
  return std::chrono::floor<date::days>(std::chrono::system_clock::now());
}

inline void seed(testing::FakeCalendar& calendar, date::sys_days first) {
  for (int c = 0; c < CALENDARS; ++c) {
    const std::string id = c == 0 ? "primary" : "cal" + std::to_string(c) + "@group.calendar.google.com";
    if (c > 0) calendar.add_calendar(id, "Calendar " + std::to_string(c), {{"backgroundColor", "#9fc6e7"}});
    for (int e = 0; e < EVENTS_PER_CALENDAR; ++e) {
      // 7 and 30 share no factor, so 30 events in a row land on 30 different days, and 100 events
      // put three or four on each. Event 5 of calendar 1 gets (35 + 1) % 30 = 6, the seventh day.
      const auto day = first + date::days((e * 7 + c) % 30);
      const auto start = date::sys_seconds(day) + std::chrono::hours(8 + e % 10);
      nlohmann::json event{
          {"summary", "Event " + std::to_string(e) + " of calendar " + std::to_string(c)},
          {"location", "Room " + std::to_string(e % 12) + ", 10 Main St"},
          {"description", "<p>Agenda for <b>item " + std::to_string(e) +
                              "</b></p><a href=\"https://example.com/doc/" + std::to_string(e) +
                              "\">the notes</a><br>Join https://zoom.us/j/12345" + std::to_string(e)},
          {"attendees",
           nlohmann::json::array({{{"email", ME}, {"self", true}, {"responseStatus", "accepted"}},
                                  {{"email", "ann@example.com"}, {"displayName", "Ann"}}})}};
      // One event in ten lasts all day. Google's end date is exclusive, so a one-day event ends on
      // the day after.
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

inline void fill_queue(const std::filesystem::path& path) {
  stores::Queue queue(path);
  const util::Instant now = util::now_utc();
  const char* sources[] = {"imessage", "gmail", "canvas"};
  for (int i = 0; i < ITEMS; ++i) {
    core::Signal s;
    s.source = sources[i % 3];
    s.guid = "item-" + std::to_string(i);
    s.sent_at = now - std::chrono::hours(i % 200);
    s.body = "Can you send the signed form for trip " + std::to_string(i) + " by friday at 5pm? Thanks!";
    s.sender = "+1555000" + std::to_string(i % 90);
    s.thread_id = "chat" + std::to_string(i % 60);
    stores::AddOptions add;
    add.due_at = now + std::chrono::hours(24 * (i % 60));
    queue.add(s, add);
    // Of each 20 items, 0 to 11 stay undecided, 12 to 16 are approved and 17 to 19 dismissed:
    // 1,200, 500 and 300 of the 2,000. decide names the item by source and guid, so it must follow
    // add.
    if (i % 20 >= 12) queue.decide(s.source, s.guid, i % 20 < 17 ? "approved" : "dismissed");
  }
}

// Starts the program on `config` against the fake Google, its secrets in `keyring_env`'s keyring, and
// waits until it says where it is open (60 s at most).
inline util::Child start_app(const testing::Sandbox& sandbox, const std::filesystem::path& config,
                             const std::string& google_base, const std::string& keyring_env, int port) {
  util::SpawnOptions spawn;
  spawn.discard_stderr = true;
  spawn.env = {"HOME=" + sandbox.root().string(),
               "TZ=UTC",
               "FERROWIN_NO_MODEL=1",
               "FERROWIN_GOOGLE_BASE=" + google_base,
               keyring_env,
               "PATH=/usr/bin:/bin",
               "XDG_DATA_HOME=" + sandbox.path("xdg").string()};
  auto app = util::Child::spawn(
      {FERROWIN_BIN, "--config", config.string(), "--no-browser", "--port", std::to_string(port)}, spawn);
  // Lines before the opening one are read and dropped. The loop also ends when read_line has none
  // to give, and the child is returned either way.
  while (auto line = app.read_line(std::chrono::steady_clock::now() + std::chrono::seconds(60))) {
    if (line->starts_with("Ferrowin is open at ")) break;
  }
  return app;
}

}  // namespace ferrowin::bench
