/*
 * Gives tests a throwaway folder, temporary changes to environment variables, and a date that
 * agrees with the clock the test runs under. The folder and the variables follow object lifetime:
 * a constructor makes the change and its destructor undoes it. The environment belongs to the
 * whole process, so ScopedEnv objects for one name must end in the reverse of the order they were
 * made, as nested blocks do.
 */
#include "tests/support/sandbox.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "util/files.hpp"
#include "util/time.hpp"

extern char** environ;

namespace ferrowin::testing {

Sandbox::Sandbox() : root_(util::make_private_temp_dir("ferrowin-test-")) {}

Sandbox::~Sandbox() {
  // Restore permissions a test may have taken away, so the tree can be removed.
  std::error_code ec;
  // An entry gets its permissions back before the increment descends into it, so what lies below a
  // folder of mode 000 is reached too. Errors go to `ec` because a destructor must not throw.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  util::remove_tree_quietly(root_);
}

std::filesystem::path Sandbox::write(const std::string& name, const std::string& contents) const {
  auto p = path(name);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
  return p;
}

std::string Sandbox::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    // Keeps a variable that was set to an empty value apart from one that was not set: the first
    // must come back empty, the second must be unset again.
    had_ = true;
    // Copied, since the setenv below may invalidate the pointer getenv returned.
    old_ = old;
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::vector<std::string> with_test_clock(std::vector<std::string> env) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view setting(*entry);
    // A preload that does not name faketime is left behind. The FAKETIME prefix below also takes
    // longer names that begin with it.
    const bool preload =
        setting.starts_with("LD_PRELOAD=") && setting.find("faketime") != std::string_view::npos;
    if (preload || setting.starts_with("FAKETIME")) env.emplace_back(setting);
  }
  return env;
}

std::string weekday_ahead(int days_ahead) {
  static const char* const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  // Cut to whole days first, so the hour does not matter. The encoding starts at Sunday as 0, like
  // the table: Saturday (6) and one day ahead gives 0, "Sunday".
  const auto day =
      std::chrono::floor<std::chrono::days>(util::now_utc().utc()) + std::chrono::days(days_ahead);
  return names[std::chrono::weekday(day).c_encoding()];
}

}  // namespace ferrowin::testing
