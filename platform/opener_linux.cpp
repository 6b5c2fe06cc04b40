#include <chrono>

#include "platform/opener.hpp"
#include "util/process.hpp"

namespace ferrowin::platform {

Opened open_and_wait(const std::string& target, std::chrono::milliseconds limit) {
  try {
    // No shell is involved: the target reaches xdg-open as one argument, whatever it contains.
    const auto result = util::run_process({"xdg-open", target}, limit);
    if (result.timed_out) return Opened::no_answer;
    return result.exit_code == 0 ? Opened::yes : Opened::refused;
  } catch (const std::exception&) {
    return Opened::refused;
  }
}

bool open_with_default_app(const std::string& target) {
  return open_and_wait(target, std::chrono::seconds(5)) == Opened::yes;
}

void open_fda_settings() {}

}  // namespace ferrowin::platform
