#pragma once

// The app's own window showing the review page. Where there is no window component, or no display to
// show it on, the page is served for the browser instead; that is the null window.

#include <functional>
#include <memory>
#include <string>

namespace ferrowin::platform {

class Window {
 public:
  virtual ~Window() = default;
  // Whether a window can be shown in this process: the component is built in and a display can be
  // opened. Never throws; any failure answers false.
  virtual bool available() const = 0;
  // Shows `url` and runs the window's loop on the calling thread until the window closes or quit() is
  // called; `serve` runs the server meanwhile on another thread and `stop` ends it once the loop is
  // over. Returns false without showing anything when the window is not available.
  virtual bool run(const std::string& url, const std::function<void()>& serve,
                   const std::function<void()>& stop) = 0;
  // Asks a running loop to end, as closing the window does; safe from any thread. False when no loop
  // is running to take the request.
  virtual bool quit() = 0;
  // Brings the window to the front (out of the minimised state too), as another start of the app
  // asks; safe from any thread. False when there is no window to bring.
  virtual bool present() { return false; }
  // Whether the window is shown and has the keyboard focus; safe from any thread.
  virtual bool focused() const { return false; }
};

// No window: the caller serves the page for the browser.
std::unique_ptr<Window> null_window();

}  // namespace ferrowin::platform
