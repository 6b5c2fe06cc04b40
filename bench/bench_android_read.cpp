// bench_android_read: reads an Android messages backup the way a collection pass does (every message
// handed over one at a time), several times, and prints the speed and the peak memory.
//
//   bench_android_read LOCATION [RUNS]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "sources/exports/android.hpp"

// Sizes the location once, then runs the whole read RUNS times (3 when not given) and reports on
// the sorted times. The exit code is 2 for bad arguments, 1 when a read fails and 0 otherwise.
int main(int argc, char** argv) {
  using namespace ferrowin;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: bench_android_read LOCATION [RUNS]\n";
    return 2;
  }
  const std::filesystem::path location = argv[1];
  // atoi turns text without a leading number into 0, so "abc" is turned down by the check below
  // just as "0" is.
  const int runs = argc >= 3 ? std::atoi(argv[2]) : 3;
  if (runs < 1) {
    std::cerr << "bench_android_read: RUNS must be at least 1\n";
    return 2;
  }
  std::uintmax_t bytes = 0;
  std::error_code ec;
  // The error code keeps a location that cannot be opened from throwing here: the walk is then
  // empty and `bytes` stays 0.
  if (std::filesystem::is_regular_file(location, ec)) {
    bytes = std::filesystem::file_size(location, ec);
  } else {
    for (const auto& e : std::filesystem::recursive_directory_iterator(location, ec)) {
      if (e.is_regular_file()) bytes += e.file_size();
    }
  }
  std::vector<double> seconds;
  std::int64_t messages = 0;
  std::int64_t outbound = 0;
  std::int64_t group = 0;
  std::size_t body_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    // Cleared for each run, so the printed counts are those of one read, not the sum of them all.
    messages = outbound = group = 0;
    body_bytes = 0;
    const auto started = std::chrono::steady_clock::now();
    try {
      // Only counts are kept from each message, so the bench itself adds next to nothing to the
      // peak memory.
      sources::exports::read_android(location, std::nullopt, [&](core::Signal&& s) {
        ++messages;
        outbound += s.direction == core::Direction::Outbound ? 1 : 0;
        group += s.is_group ? 1 : 0;
        body_bytes += s.body.size();
      });
    } catch (const sources::exports::ExportError& e) {
      std::cerr << "bench_android_read: " << e.what() << "\n";
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(seconds.begin(), seconds.end());
  // With an even number of runs this is the upper of the two middle times: for 4 runs, index 2,
  // the third fastest.
  const double median = seconds[seconds.size() / 2];
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::cout << "bytes " << bytes << " messages " << messages << " outbound " << outbound << " group " << group
            << " body_bytes " << body_bytes << "\nruns " << runs << " best_s " << seconds.front()
            << " median_s " << median << "\nmessages_per_s " << static_cast<double>(messages) / median
            << " mb_per_s " << static_cast<double>(bytes) / 1048576.0 / median << "\npeak_rss_kb "
            << usage.ru_maxrss << "\n";
  return 0;
}
