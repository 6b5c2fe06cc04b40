/*
 * Works out which application name to show when a person has to restart the program that was
 * granted access. host_app tries the desktop entry that launched the process and, unless
 * started_as_app was called, then a walk up the parent processes, before it uses a fixed name.
 * outermost_bundle does the walk through the two questions of a ProcessQuery, which ps_query
 * answers by running ps. The result is kept for the life of the process, so started_as_app has to
 * come first.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/host_app.hpp"
#include "platform/wording.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace ferrowin::platform {

namespace {

constexpr std::string_view BUNDLE_MARKER = ".app/Contents/MacOS/";
constexpr int MAX_STEPS = 8;

// The trailing "=" in a field such as "comm=" makes ps leave out its header line, so the output is
// the bare value.
std::optional<std::string> ps_field(const char* field, int pid) {
  try {
    auto r = util::run_process({"ps", "-o", field, "-p", std::to_string(pid)}, std::chrono::seconds(2));
    if (r.timed_out) return std::nullopt;
    return std::string(util::trim(r.out));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The name a desktop entry gives itself, when the program was started from one.
std::optional<std::string> desktop_launcher() {
  const char* entry = std::getenv("GIO_LAUNCHED_DESKTOP_FILE");
  if (entry == nullptr || *entry == '\0') return std::nullopt;
  std::filesystem::path path(entry);
  try {
    if (auto text = util::read_file(path)) {
      std::size_t pos = 0;
      while (pos < text->size()) {
        std::size_t eol = text->find('\n', pos);
        std::string_view line(text->data() + pos, (eol == std::string::npos ? text->size() : eol) - pos);
        // The first line starting with exactly "Name=" wins; a translated "Name[de]=" does not
        // match.
        if (line.starts_with("Name=")) return std::string(util::trim(line.substr(5)));
        if (eol == std::string::npos) break;
        pos = eol + 1;
      }
    }
  } catch (const std::exception&) {  // an unreadable entry still names itself by its file name
  }
  // With no such line the file name serves: /usr/share/applications/foo.desktop gives "foo".
  std::string stem = path.stem().string();
  return stem.empty() ? std::nullopt : std::optional<std::string>(stem);
}

}  // namespace

ProcessQuery ps_query() {
  return {
      [](int pid) { return ps_field("comm=", pid); },
      [](int pid) -> std::optional<int> {
        auto out = ps_field("ppid=", pid);
        if (!out) return std::nullopt;
        // No output means ps knows no such process; parent 0 then ends the walk.
        if (out->empty()) return 0;
        try {
          return std::stoi(*out);
        } catch (const std::exception&) {
          return std::nullopt;
        }
      },
  };
}

std::optional<std::string> outermost_bundle(int start_pid, const ProcessQuery& query) {
  std::optional<std::string> found;
  int pid = start_pid;
  // The step limit also ends a walk whose parent answers form a loop.
  for (int step = 0; step < MAX_STEPS && pid > 1; ++step) {
    auto command = query.command(pid);
    if (!command) break;
    if (auto at = command->find(BUNDLE_MARKER); at != std::string::npos) {
      std::string bundle_path = command->substr(0, at);
      auto slash = bundle_path.rfind('/');
      // A later match replaces an earlier one, so the outermost ancestor wins.
      // /Applications/Foo.app/Contents/MacOS/Foo gives "Foo".
      found = slash == std::string::npos ? bundle_path : bundle_path.substr(slash + 1);
    }
    auto parent = query.parent(pid);
    if (!parent) break;
    pid = *parent;
  }
  return found;
}

namespace {
std::atomic<bool> packaged{false};
}  // namespace

void started_as_app() {
  packaged = true;
}

std::string host_app() {
  // Concurrent first callers wait for one computation, and ps is not run again afterwards.
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] {
    // Desktops that say which entry launched a program (GIO's launchers) name it; others do not, and
    // the app's own entry then goes by the name it gives itself.
    if (packaged) {
      name = desktop_launcher().value_or(std::string(wording::APP_NAME));
    } else if (auto launcher = desktop_launcher()) {
      name = *launcher;
    } else if (auto bundle = outermost_bundle(static_cast<int>(::getppid()), ps_query())) {
      name = *bundle;
    } else {
      name = std::string(wording::DEFAULT_HOST_APP);
    }
  });
  return name;
}

}  // namespace ferrowin::platform
