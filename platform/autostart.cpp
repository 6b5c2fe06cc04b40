#include "platform/autostart.hpp"

#include <cstdlib>
#include <system_error>

#include "util/files.hpp"

namespace ferrowin::platform {

namespace fs = std::filesystem;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One quoted argument: inside the quotes ", `, $ and \ take a backslash, the entry's string escaping
// then doubles every backslash, and % is written %% as field codes require.
std::string exec_argument(const fs::path& program) {
  std::string quoted = program.string();
  replace_all(quoted, "\\", "\\\\");
  replace_all(quoted, "\"", "\\\"");
  replace_all(quoted, "`", "\\`");
  replace_all(quoted, "$", "\\$");
  replace_all(quoted, "\\", "\\\\");
  replace_all(quoted, "%", "%%");
  return "\"" + quoted + "\"";
}

}  // namespace

fs::path autostart_entry() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored.
  const fs::path base =
      config != nullptr && fs::path(config).is_absolute() ? fs::path(config) : util::home_dir() / ".config";
  return base / "autostart" / "ferrowin.desktop";
}

bool starts_at_login() {
  std::error_code ec;
  return fs::is_regular_file(autostart_entry(), ec);
}

std::string autostart_text(const fs::path& program) {
  std::string line;
  // Line breaks in a path would end the Exec line early; such a path is written with them escaped.
  std::string exec = exec_argument(program);
  replace_all(exec, "\n", "\\n");
  replace_all(exec, "\r", "\\r");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ferrowin\n"
         "Comment=Turn your own messages into a reviewable list of dated obligations\n"
         "Exec=" +
         exec +
         " --app\n"
         "Icon=ferrowin\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void set_start_at_login(bool on, const fs::path& program) {
  const fs::path entry = autostart_entry();
  if (on) {
    util::write_file_atomic(entry, autostart_text(program));
    return;
  }
  std::error_code ec;
  fs::remove(entry, ec);
  if (ec) throw util::FileError("cannot remove " + entry.string() + ": " + ec.message());
}

}  // namespace ferrowin::platform
