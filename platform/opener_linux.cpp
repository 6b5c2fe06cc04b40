#include <chrono>

#include "platform/opener.hpp"
#include "util/process.hpp"

namespace ferrowin::platform {

bool open_with_default_app(const std::string& target) {
  try {
    // No shell is involved: the target reaches xdg-open as one argument, whatever it contains.
    auto result = util::run_process({"xdg-open", target}, std::chrono::seconds(5));
    return result.ok();
  } catch (const std::exception&) {
    return false;
  }
}

void open_fda_settings() {}

}  // namespace ferrowin::platform
