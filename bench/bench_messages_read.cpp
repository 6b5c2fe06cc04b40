// bench_messages_read: one whole read of a Messages database the way a collection pass does it (a
// snapshot, then batches of the main query, each starting after the last row id seen), timed.
//
//   bench_messages_read DB [BATCH]     read everything, print the counts and the time
//   bench_messages_read --query        print the main query, for running it through sqlite3

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "sources/messages/reader.hpp"

int main(int argc, char** argv) {
  using namespace ferrowin;
  if (argc == 2 && std::string_view(argv[1]) == "--query") {
    std::cout << sources::main_query_sql() << "\n";
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: bench_messages_read DB [BATCH] | bench_messages_read --query\n";
    return 2;
  }
  int batch = argc == 3 ? std::atoi(argv[2]) : 5000;
  if (batch < 1) {
    std::cerr << "bench_messages_read: BATCH must be at least 1\n";
    return 2;
  }
  auto started = std::chrono::steady_clock::now();
  std::int64_t rows = 0;
  std::int64_t signals = 0;
  std::size_t body_bytes = 0;
  try {
    sources::Snapshot snapshot(argv[1]);
    std::int64_t after = 0;
    while (true) {
      sources::Fetch fetch(snapshot.conn(), after, batch);
      std::int64_t in_batch = 0;
      while (auto row = fetch.next()) {
        ++in_batch;
        after = row->rowid;
        if (row->signal) {
          ++signals;
          body_bytes += row->signal->body.size();
        }
      }
      rows += in_batch;
      if (in_batch < batch) break;
    }
  } catch (const sources::ChatDBUnavailable& e) {
    std::cerr << "bench_messages_read: " << e.what() << "\n";
    return 1;
  }
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::cout << "rows " << rows << " signals " << signals << " body_bytes " << body_bytes << " ms " << ms
            << "\n";
  return 0;
}
