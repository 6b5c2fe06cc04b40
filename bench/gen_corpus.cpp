// ferrowin-gen-corpus: writes lines of "<sent_at ISO 8601 with offset><TAB><text>" for the date reader
// tools: everyday text messages, a share of which name a day or a time.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/generators/options.hpp"
#include "bench/generators/phrases.hpp"
#include "util/time.hpp"

namespace {

// Prints made-up text messages to standard output, each behind a local send time and a tab. main
// reads the options, settles the start instant, then draws the text and the time offset of each
// line from a single Dice, so adding or moving a draw changes the lines that follow for a given
// seed. Offsets are drawn independently of each other, so the lines are not in time order.
constexpr const char* USAGE =
    "usage: ferrowin-gen-corpus [--lines 5000] [--dated-share 0.1] [--seed 1] [--start ISO] [--days 60]\n"
    "Writes everyday message texts, one per line, each after its send time and a tab; send times fall\n"
    "within --days after --start and carry the offset of the zone in TZ. A line break inside a message\n"
    "is written as a literal \\n. The same options give the same lines.\n";

struct Options {
  long lines = 5000;
  double dated_share = 0.1;
  unsigned long seed = 1;
  std::string start = "2025-03-05T10:00:00";
  long days = 60;
};

bool parse(int argc, char** argv, Options& o, std::string& why) {
  using namespace ferrowin::bench;
  why = read_options(argc, argv,
                     {{"--lines", number_into(o.lines)},
                      {"--dated-share", number_into(o.dated_share)},
                      {"--seed", number_into(o.seed)},
                      {"--days", number_into(o.days)},
                      {"--start", text_into(o.start)}});
  return why.empty();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ferrowin;
  Options options;
  std::string why;
  if (!parse(argc, argv, options, why)) {
    std::cerr << "ferrowin-gen-corpus: " << why << "\n" << USAGE;
    return 2;
  }
  const util::Zone zone = util::Zone::machine();
  // The start is wall-clock time in the zone unless it carries its own offset.
  auto parsed = util::parse_iso(options.start);
  if (!parsed) {
    std::cerr << "ferrowin-gen-corpus: --start: not an ISO 8601 time: " << options.start << "\n";
    return 2;
  }
  // The search starts at index 10, just past a YYYY-MM-DD date, so the hyphens of the date are not
  // taken for a negative offset. In 2025-03-05T10:00:00-05:00 the match is the hyphen at index 19.
  const bool has_offset = options.start.find_first_of("Z+", 10) != std::string::npos ||
                          options.start.find('-', 10) != std::string::npos;
  // Without an offset, the UTC clock fields of the parsed value are read again as local ones, so
  // the default start means 10:00 in the zone.
  const util::Instant start =
      has_offset ? *parsed : zone.at_local(util::LocalMicros(parsed->utc().time_since_epoch()));

  bench::Dice dice(options.seed);
  // Days count as a fixed 86400 seconds, so the default 60 gives 5184000, whatever clock changes
  // fall inside the span.
  const std::int64_t span_seconds = options.days * 86400;
  std::string out;
  for (long i = 0; i < options.lines; ++i) {
    std::string text = bench::everyday_text(dice, options.dated_share);
    // Now and then a second, undated line in the same message.
    if (dice.chance(0.05)) text += "\\n" + bench::phrase(dice, bench::PhraseKind::Reply);
    const auto offset =
        std::chrono::seconds(static_cast<std::int64_t>(dice.below(static_cast<std::uint64_t>(span_seconds))));
    out += zone.localize(start + std::chrono::duration_cast<util::Micros>(offset)).iso();
    out += '\t';
    out += text;
    out += '\n';
    // Writing out past 65536 bytes keeps memory bounded however large --lines is; the remainder
    // goes out after the loop.
    if (out.size() > (1U << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
