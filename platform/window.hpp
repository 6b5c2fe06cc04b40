#pragma once

// The app's own window showing the review page. Where there is no window component the page is
// served for the browser instead; that is the null window.

#include <functional>
#include <memory>
#include <string>

namespace ferrowin::platform {

class Window {
 public:
  virtual ~Window() = default;
  // Whether a window can be shown at all.
  virtual bool available() const = 0;
  // Shows `url` and runs the window's loop until the user closes it; `serve` runs the server meanwhile
  // on another thread and `stop` ends it when the window closes. Returns false without showing
  // anything when the window is not available.
  virtual bool run(const std::string& url, const std::function<void()>& serve, const std::function<void()>& stop) = 0;
};

// No window: the caller serves the page for the browser.
std::unique_ptr<Window> null_window();

// The window of this build: the null one until the window component is built in.
std::unique_ptr<Window> make_window();

}  // namespace ferrowin::platform
