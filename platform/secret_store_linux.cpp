#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/secret_store.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace ferrowin::platform {

namespace {

using namespace std::chrono_literals;

// The keyring may ask the user to unlock it; that is worth a short wait, a hung service is not.
constexpr auto TOOL_LIMIT = 15s;
constexpr std::string_view SERVICE = "Ferrowin";

class SecretToolStore final : public SecretStore {
 public:
  explicit SecretToolStore(std::string program) : program_(std::move(program)) {}

  bool available() const override { return true; }

  bool answers() const override {
    try {
      // A lookup that finds nothing still needs the service to answer it.
      const auto result = run({"lookup", "service", std::string(SERVICE), "account", "probe:answers"}, {});
      return result.ok() || (result.exit_code == 1 && result.err.empty());
    } catch (const std::exception&) {
      return false;
    }
  }

  std::optional<std::string> read(std::string_view account) const override {
    const auto result = run({"lookup", "service", std::string(SERVICE), "account", std::string(account)}, {});
    // secret-tool answers 1 with nothing on its error stream when no item matches.
    if (result.exit_code == 1 && result.err.empty()) return std::nullopt;
    check(result, "read");
    std::string value(util::trim(result.out));
    if (value.empty()) return std::nullopt;
    return value;
  }

  void write(std::string_view account, std::string_view secret) override {
    const std::string label = std::string(SERVICE) + " (" + std::string(account) + ")";
    check(run({"store", "--label", label, "service", std::string(SERVICE), "account", std::string(account)},
              secret),
          "keep");
  }

  void erase(std::string_view account) override {
    const auto result = run({"clear", "service", std::string(SERVICE), "account", std::string(account)}, {});
    if (result.exit_code == 1 && result.err.empty()) return;  // nothing was there
    check(result, "forget");
  }

 private:
  util::ProcessResult run(std::vector<std::string> args, std::string_view input) const {
    args.insert(args.begin(), program_);
    try {
      return util::run_process(args, TOOL_LIMIT, input);
    } catch (const util::ProcessError& error) {
      throw SecretStoreError(std::string("the secret store could not be reached: ") + error.what());
    }
  }

  static void check(const util::ProcessResult& result, std::string_view what) {
    if (result.ok()) return;
    std::string reason = result.timed_out ? std::string("it did not answer") : result.err;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    if (reason.empty()) reason = "it refused";
    throw SecretStoreError("the secret store could not " + std::string(what) + " the secret: " + reason);
  }

  std::string program_;
};

// Whether `name` is an executable file in one of PATH's folders.
bool on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::istringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<SecretStore> secret_service_store(std::string program) {
  return std::make_unique<SecretToolStore>(std::move(program));
}

std::unique_ptr<SecretStore> make_secret_store() {
  try {
    if (on_path("secret-tool")) return secret_service_store();
  } catch (...) {
    // Out of memory while looking: no store is the answer that is always safe.
  }
  return null_secret_store();
}

}  // namespace ferrowin::platform
