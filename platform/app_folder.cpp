/*
 * Works out the per-user data and cache folders from the environment, falling back to places under
 * the home folder, and shortens paths for display.
 */
#include "platform/app_folder.hpp"

#include <cstdlib>

#include "util/files.hpp"

namespace ferrowin::platform {

std::filesystem::path app_folder() {
  // The XDG rules say a relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "ferrowin";
  }
  return util::home_dir() / ".local" / "share" / "ferrowin";
}

std::filesystem::path cache_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    return std::filesystem::path(cache) / "ferrowin";
  }
  return util::home_dir() / ".cache" / "ferrowin";
}

std::string shorten_home(const std::filesystem::path& path) {
  std::string text = path.string();
  std::string home = util::home_dir().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // The character after the home folder must be a slash or the end: with home /home/ann,
  // /home/ann/x becomes ~/x but /home/annex stays whole. A home of "/" is not abbreviated.
  if (home.size() > 1 && text.compare(0, home.size(), home) == 0 &&
      (text.size() == home.size() || text[home.size()] == '/')) {
    return "~" + text.substr(home.size());
  }
  return text;
}

}  // namespace ferrowin::platform
