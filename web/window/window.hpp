#pragma once

// The app's own window on GTK 3 and WebKitGTK: the review page from the loopback server in a web view,
// an invisible drag strip across its top, the menu keys, and the size and place kept between launches.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window.hpp"

namespace ferrowin::web::window {

// Height of the drag strip at the top; the page leaves the same 38 px free when it is in the window.
inline constexpr int CHROME_H = 38;
// The program's name on the desktop: the window's instance name and icon name, and the desktop
// entry's file name (ferrowin.desktop).
inline constexpr const char* APP_ID = "ferrowin";
// The window's class, which the desktop entry's StartupWMClass names so the two are grouped.
inline constexpr const char* WM_CLASS = "Ferrowin";
// What the page's user agent ends with in the window ("Ferrowin/<version>"), so it knows to leave the
// strip free.
inline constexpr std::string_view USER_AGENT_NAME = "Ferrowin";

struct WindowSetup {
  std::string title = "Ferrowin";
  // The state file keeping the window's size and place; when empty nothing is kept.
  std::filesystem::path frame_file{};
  // The icon drawn when the desktop's icon theme has none named APP_ID (an installed copy has one).
  std::filesystem::path icon_file{};
  // Where the web view keeps its own files (local storage, the HSTS list, media keys); WebKit's
  // default place when empty. Links that leave the page go through the server's open-link rule.
  std::filesystem::path web_data_dir{};
};

// The window of this build. Never throws; available() says whether it can be shown.
std::unique_ptr<platform::Window> make_window(WindowSetup setup);

}  // namespace ferrowin::web::window
