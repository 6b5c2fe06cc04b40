#pragma once

#include <filesystem>
#include <string>

namespace ferrowin::platform {

// Where the application keeps its stores and settings: $XDG_DATA_HOME/ferrowin/, or
// ~/.local/share/ferrowin/ when XDG_DATA_HOME is unset or not absolute. Never fails; the folder is
// not created here.
std::filesystem::path app_folder();

// Where the application keeps what can be made again (the window's web view files):
// $XDG_CACHE_HOME/ferrowin/, or ~/.cache/ferrowin/ when XDG_CACHE_HOME is unset or not absolute.
// Never fails; the folder is not created here.
std::filesystem::path cache_folder();

// A path shown to people, with the home folder written as "~".
std::string shorten_home(const std::filesystem::path& path);

}  // namespace ferrowin::platform
