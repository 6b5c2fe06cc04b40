// ferrowin-gen-chatdb: writes a synthetic Messages database for benchmarks, tests and the demo.

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/generators/chatdb_generator.hpp"
#include "bench/generators/options.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace {

// Turns command-line options into a GeneratorOptions, hands it to generate_chatdb and prints the
// counts that come back. Control runs through parse, then the settling of --now, then generation,
// and a failure at one stage ends the run there. Exit status 2 goes with bad usage, a bad --now or
// a GeneratorError, 1 with another std::exception, and 0 with success or help.
constexpr const char* USAGE =
    "usage: ferrowin-gen-chatdb --out PATH [--messages N] [--conversations C] [--group-share 0.1]\n"
    "                           [--typedstream-share 0.33] [--dated-share 0.2] [--days 30] [--seed S] [--now "
    "ISO]\n"
    "Writes a Messages database (chat.db layout, WAL mode) of everyday conversations.\n"
    "The same seed and --now give the same file.\n";

// Reads the options; false (with a reason) on an unknown option, a missing or bad value.
bool parse(int argc, char** argv, ferrowin::bench::GeneratorOptions& o, std::string& now, std::string& why) {
  using namespace ferrowin::bench;
  // Held as text first and copied to o.out only once the checks below have passed, while the other
  // targets are handed to read_options directly.
  std::string out;
  why = read_options(argc, argv,
                     {{"--out", text_into(out)},
                      {"--now", text_into(now)},
                      {"--messages", number_into(o.messages)},
                      {"--conversations", number_into(o.conversations)},
                      {"--group-share", number_into(o.group_share)},
                      {"--typedstream-share", number_into(o.typedstream_share)},
                      {"--dated-share", number_into(o.dated_share)},
                      {"--days", number_into(o.days)},
                      {"--seed", number_into(o.seed)}});
  if (!why.empty()) return false;
  if (out.empty()) {
    why = "--out is required";
    return false;
  }
  o.out = out;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ferrowin::bench::GeneratorOptions options;
  std::string now;
  std::string why;
  // Help is recognised only as the sole argument; next to other options it reaches read_options
  // like any other word.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << USAGE;
    return 0;
  }
  if (!parse(argc, argv, options, now, why)) {
    std::cerr << "ferrowin-gen-chatdb: " << why << "\n" << USAGE;
    return 2;
  }
  // The clock is read only when --now is empty, so two runs that leave it out start from different
  // times even with the same seed.
  if (now.empty()) {
    options.now = ferrowin::util::now_utc();
  } else if (auto parsed = ferrowin::util::parse_iso(now)) {
    options.now = *parsed;
  } else {
    std::cerr << "ferrowin-gen-chatdb: --now: not an ISO 8601 time: " << now << "\n" << USAGE;
    return 2;
  }
  try {
    auto s = ferrowin::bench::generate_chatdb(options);
    std::cout << "wrote " << options.out.string() << ": " << s.messages << " messages (" << s.typedstream_only
              << " rich-text only, " << s.attachment_only << " attachment only, " << s.tapbacks
              << " reactions, " << s.in_two_chats << " in two chats, " << s.in_wal_only
              << " only in the log) in " << s.conversations << " conversations (" << s.groups
              << (s.groups == 1 ? " group)\n" : " groups)\n");
  } catch (const ferrowin::bench::GeneratorError& e) {
    // Handlers are tried from top to bottom, so this one stands ahead of std::exception to keep
    // its status 2 apart from the 1 below.
    std::cerr << "ferrowin-gen-chatdb: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "ferrowin-gen-chatdb: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
