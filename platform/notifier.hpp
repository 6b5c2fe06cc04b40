#pragma once

// Desktop notifications: a short notice the desktop shows outside the app, which the person may click.
// The Linux layer speaks to the desktop's notification service (org.freedesktop.Notifications) over
// the session bus; where the build has no GIO, or no service answers, nothing is shown.

#include <functional>
#include <memory>
#include <string>

namespace ferrowin::platform {

struct Notice {
  std::string title;
  std::string body;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `notice` in place of the one this notifier showed before; `on_click` runs, on the notifier's
  // own thread, when the person clicks the notice itself. False when nothing was shown. Never throws.
  virtual bool show(const Notice& notice, std::function<void()> on_click) = 0;
};

// Shows nothing.
std::unique_ptr<Notifier> null_notifier();

// The desktop's notification service on the session bus, reached when the first notice is shown (no
// bus named in the environment and none at $XDG_RUNTIME_DIR/bus: nothing is shown). Built with GIO only.
std::unique_ptr<Notifier> desktop_notifier();

}  // namespace ferrowin::platform
