// ferrowin-judge: puts one message at a time to a language model on this machine and prints its
// verdicts, one JSON object per line. Takes no arguments; reads request lines on standard input.

#include <curl/curl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "tools/judge/model.hpp"
#include "tools/judge/run.hpp"

int main() {
  // A reader that has gone away ends the run quietly instead of killing it with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ferrowin::judge::ModelServer model(
        ferrowin::judge::settings_from([](const char* name) -> std::optional<std::string> {
          const char* value = std::getenv(name);
          if (!value) return std::nullopt;
          return std::string(value);
        }));
    ferrowin::judge::run(std::cin, STDOUT_FILENO, model);
  } catch (...) {
    // Only memory can run out here; the caller reads a short run as no more readings, and nothing of
    // ours goes to standard error.
  }
  return 0;
}
