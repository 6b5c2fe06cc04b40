#include "tests/support/processes.hpp"

#include <fstream>
#include <string>
#include <thread>

namespace ferrowin::testing {

bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  std::getline(stat, all);
  // The state letter follows the command name, which may itself hold brackets and spaces.
  auto close = all.rfind(')');
  return close == std::string::npos || all.compare(close, 3, ") Z") == 0;
}

bool ends_soon(pid_t pid, std::chrono::milliseconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!has_ended(pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return has_ended(pid);
}

}  // namespace ferrowin::testing
