#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ferrowin::testing {

// A fresh private folder for one test, removed when the test ends.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& name) const { return root_ / name; }
  // Writes a text file under the sandbox (creating folders) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& contents) const;
  // Reads a file under the sandbox; empty when missing.
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// `env` with the fake clock this test runs under, if any (libfaketime's preload and settings), so that
// a program the test starts with an environment of its own lives at the same moment as the test.
std::vector<std::string> with_test_clock(std::vector<std::string> env);

// The English name of the weekday `days_ahead` days after today in UTC, e.g. "Tuesday": a message
// that names a weekday this way means the same distance ahead on whatever day the test runs.
std::string weekday_ahead(int days_ahead);

}  // namespace ferrowin::testing
