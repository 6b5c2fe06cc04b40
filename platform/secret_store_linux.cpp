#include <unistd.h>

#include <algorithm>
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

struct Reading {
  std::string words;
  SecretStoreError::Cause cause = SecretStoreError::Cause::refused;
};

// What secret-tool's complaint means, in words: its own lines are GLib's and D-Bus's ("Cannot
// autolaunch D-Bus without X11 $DISPLAY"), which say nothing to the person reading them.
Reading read_complaint(const util::ProcessResult& result) {
  using Cause = SecretStoreError::Cause;
  if (result.timed_out) return {"it did not answer within 15 seconds", Cause::refused};
  const std::string& err = result.err;
  const auto has = [&](std::string_view part) { return err.find(part) != std::string::npos; };
  if (has("autolaunch D-Bus") || has("DBUS_SESSION_BUS_ADDRESS") || has("Could not connect"))
    return {"no desktop session bus (D-Bus) is running, so no secret store can be reached",
            Cause::not_running};
  if (has("org.freedesktop.secrets") || has("ServiceUnknown"))
    return {"no secret store (Secret Service) is running on the desktop's session bus", Cause::not_running};
  if (has("locked")) return {"the keyring is locked", Cause::refused};
  if (has("dismissed") || has("cancelled") || has("canceled"))
    return {"the keyring's unlock prompt was closed", Cause::refused};
  // Anything else is passed on as the tool put it, less its name and the line breaks.
  std::string words(util::trim(err));
  if (words.starts_with("secret-tool: ")) words.erase(0, 13);
  std::replace(words.begin(), words.end(), '\n', ' ');
  return {words.empty() ? std::string("it refused") : words, Cause::refused};
}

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
      throw SecretStoreError(std::string("the secret store could not be reached: ") + error.what(),
                             SecretStoreError::Cause::no_tool);
    }
  }

  static void check(const util::ProcessResult& result, std::string_view what) {
    if (result.ok()) return;
    const Reading said = read_complaint(result);
    throw SecretStoreError("the secret store could not " + std::string(what) + " the secret: " + said.words,
                           said.cause);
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

// Where secret-tool is not installed: nothing kept, and writing says the tool is what is missing.
class NoToolStore final : public SecretStore {
 public:
  bool available() const override { return false; }
  bool answers() const override { return false; }
  std::optional<std::string> read(std::string_view) const override { return std::nullopt; }
  void write(std::string_view, std::string_view) override {
    throw SecretStoreError("secret-tool is not installed", SecretStoreError::Cause::no_tool);
  }
  void erase(std::string_view) override {}
};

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
  return std::make_unique<NoToolStore>();
}

}  // namespace ferrowin::platform
