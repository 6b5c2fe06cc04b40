// bench_thread_window: one conversation flooded with messages inside one conversation window, taken
// through a whole export pass, for doubling sizes. Prints one line per size: the messages, the
// seconds of the pass, microseconds per message and the peak memory of the process so far (sizes
// run smallest first, so that is the peak of the size just run). A cost linear in the messages shows
// as a steady time per message; a quadratic one doubles it with every size.
//
//   bench_thread_window [stream|export|repeat] [SMALLEST] [LARGEST] [EVERY]
//
//   stream   messages handed straight to the pass (default)
//   export   a WhatsApp export file of one short line per message, read by its reader
//   repeat   a WhatsApp export file of one line written over and over, all in one minute
//   SMALLEST, LARGEST   the first and the last size (default 10000 and 160000), doubled in between
//   EVERY    one message in EVERY asks something (default 1: all of them)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "collect/collect.hpp"
#include "core/config.hpp"
#include "util/files.hpp"
#include "util/time.hpp"

namespace {

using namespace ferrowin;
namespace fs = std::filesystem;

constexpr std::string_view ASKS = "Can you come to dinner tomorrow at 7pm?";
constexpr std::string_view CHATTER = "haha ok";

// A body of its own for each message (stamps of a minute would otherwise give equal ids): the kind
// of line, then the number in letters, which no date rule reads.
std::string body_of(long i, long every) {
  std::string body(i % every == 0 ? ASKS : CHATTER);
  body += ' ';
  for (long k = i;; k /= 26) {
    body += static_cast<char>('a' + k % 26);
    if (k < 26) break;
  }
  return body;
}

long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

core::Config config_in(const fs::path& dir) {
  core::Config cfg;
  cfg.state_path = dir / "state.db";
  cfg.queue_path = dir / "review.db";
  cfg.learn_path = dir / "learned.db";
  cfg.whatsapp_export = dir / "WhatsApp Chat with Sam.txt";
  cfg.on_device_model = false;
  cfg.read_imessage = false;
  return cfg;
}

// The messages all lie within the last two hours and a half, a few to the second.
util::Instant stamp_of(const util::Instant& start, long i, long n) {
  const auto span = std::chrono::duration_cast<util::Micros>(std::chrono::minutes(150));
  return start + util::Micros(span.count() * i / n);
}

core::Scan stream_pass(const core::Config& cfg, long n, long every) {
  const util::Instant start = util::now_utc() - std::chrono::hours(3);
  return collect::ingest(cfg, core::WHATSAPP, [&](const core::SignalSink& sink) {
    for (long i = 0; i < n; ++i) {
      core::Signal s;
      s.source = std::string(core::WHATSAPP);
      s.guid = "wa:bench:" + std::to_string(i);
      s.sent_at = stamp_of(start, i, n);
      s.body = body_of(i, every);
      s.sender = "Sam";
      s.thread_id = "sam";
      s.thread_name = "Sam";
      sink(std::move(s));
    }
  });
}

// WhatsApp stamps have whole minutes: every message of a minute shares its stamp.
core::Scan export_pass(const core::Config& cfg, long n, long every, bool repeat) {
  const util::Instant start = util::now_utc() - std::chrono::hours(3);
  {
    std::ofstream out(*cfg.whatsapp_export, std::ios::binary);
    for (long i = 0; i < n; ++i) {
      const auto local = stamp_of(start, repeat ? 0 : i, n).local();  // the bench runs in UTC
      const auto day = date::floor<date::days>(local);
      const date::year_month_day ymd{day};
      const date::hh_mm_ss time{date::floor<std::chrono::minutes>(local - day)};
      char line[64];
      std::snprintf(line, sizeof line, "%02u/%02u/%04d, %02ld:%02ld - Sam: ", unsigned(ymd.day()),
                    unsigned(ymd.month()), int(ymd.year()), long(time.hours().count()),
                    long(time.minutes().count()));
      out << line << (repeat ? std::string(ASKS) : body_of(i, every)) << "\n";
    }
  }
  return collect::collect_export(cfg, core::WHATSAPP);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "stream";
  const long smallest = argc > 2 ? std::atol(argv[2]) : 10000;
  const long largest = argc > 3 ? std::atol(argv[3]) : 160000;
  const long every = argc > 4 ? std::atol(argv[4]) : 1;
  if ((mode != "stream" && mode != "export" && mode != "repeat") || smallest < 1 || largest < smallest ||
      every < 1) {
    std::cerr << "usage: bench_thread_window [stream|export|repeat] [SMALLEST] [LARGEST] [EVERY]\n";
    return 2;
  }
  setenv("FERROWIN_NO_MODEL", "1", 1);
  setenv("TZ", "UTC", 1);
  std::cout << "mode " << mode << ", one message in " << every << " asks something\n"
            << "messages      seconds  us/message  peak MiB  added\n";
  for (long n = smallest; n <= largest; n *= 2) {
    const fs::path dir = util::make_private_temp_dir("ferrowin-bench-window-");
    const core::Config cfg = config_in(dir);
    const auto started = std::chrono::steady_clock::now();
    const core::Scan scan =
        mode == "stream" ? stream_pass(cfg, n, every) : export_pass(cfg, n, every, mode == "repeat");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::error_code ec;
    fs::remove_all(dir, ec);
    char row[128];
    std::snprintf(row, sizeof row, "%8ld %12.2f %11.2f %9ld  %ld", n, seconds, seconds * 1e6 / double(n),
                  peak_mib(), long(scan.added));
    std::cout << row << std::endl;
  }
  return 0;
}
