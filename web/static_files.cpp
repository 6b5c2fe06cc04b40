/*
 * Reduces a request target to a bare name, looks that name up in a fixed table, and finds the
 * folder holding the files from the location of the running program.
 */
#include "web/static_files.hpp"

#include <system_error>

namespace ferrowin::web {

namespace fs = std::filesystem;

std::optional<std::string_view> static_content_type(std::string_view name) {
  for (const auto& file : STATIC_FILES) {
    if (file.name == name) return file.content_type;
  }
  return std::nullopt;
}

bool static_is_fresh(std::string_view name) {
  return name.starts_with("hub") || name.starts_with("orvel") || name.starts_with("gantrey");
}

// The query goes first, so a slash inside it cannot be taken for a path separator:
// "/static/hub.js?v=a/b" gives "hub.js".
std::string static_name(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<fs::path> locate_static_dir() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path folder = exe.parent_path();
  for (const fs::path& candidate :
       {folder / "static", folder.parent_path() / "share" / "ferrowin" / "static"}) {
    // With ec passed, a failed lookup counts as no directory and the next candidate is tried.
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace ferrowin::web
