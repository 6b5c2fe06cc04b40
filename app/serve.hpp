#pragma once

// The app's start-up around the review server: the add-on carry-over, live.json for programs that
// look for us, the periodic rescan, the browser or the window, and Control-C.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/window.hpp"
#include "web/context.hpp"

namespace ferrowin::app {

// How the app shows the page, beyond what the server itself is given.
struct Launch {
  bool open_browser = true;  // open the page in the default browser 0.4 s after serving starts
  // The window to show the page in; with none (or a null one) the page is served for the browser.
  std::shared_ptr<platform::Window> window{};
  // The older add-on state to carry over; hub.json in the data folder when empty.
  std::filesystem::path hub_state{};
};

// Runs the carry-over, starts the server, announces it in live.json and starts the rescans (a pass at
// once, then one every auto_check_seconds). Then, in a window when one is available, until the window
// closes; otherwise prints where it is, opens the browser when asked, and serves until interrupted
// (Control-C prints "Stopped."). Throws web::ServeError when it cannot bind.
void serve(web::ServeOptions options, const Launch& launch);

// Writes live.json in `folder` ({port, url, pid, version}); gives up silently on any file error.
void announce(const std::filesystem::path& folder, int port, const std::string& url);
// Removes live.json from `folder` when it names this process; ignores every error.
void withdraw_announcement(const std::filesystem::path& folder);

}  // namespace ferrowin::app
