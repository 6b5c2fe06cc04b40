// ferrowin-first-paint: starts a command that opens the app's window and prints, in milliseconds, how
// long it took until the window showed the first rows of the review list; then ends the command.
//
//   DISPLAY=:N ferrowin-first-paint ferrowin --config ... --windowed --no-browser --port N
//
// "Shown" is read off the screen: the window's pixels where the feed's first rows put their green
// avatars (the feed column begins 216 px in at the default size; nothing else there is that green).
// Prints "first_rows_ms=N"; exits 1 when no rows appeared within 60 s.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "util/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

// The app's top-level window among the window manager's clients, once it is on screen.
Window app_window(Display* display) {
  Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", True);
  if (clients == None) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 1024, False, XA_WINDOW, &type,
                         &format, &count, &left, &data) != Success ||
      data == nullptr)
    return 0;
  const auto* windows = reinterpret_cast<const Window*>(data);
  Window found = 0;
  for (unsigned long i = 0; i < count && found == 0; ++i) {
    const Window w = windows[i];
    XClassHint hint{};
    if (XGetClassHint(display, w, &hint) == 0) continue;
    const bool ours = hint.res_class != nullptr && std::string(hint.res_class) == "Ferrowin";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes attrs{};
    if (ours && XGetWindowAttributes(display, w, &attrs) != 0 && attrs.map_state == IsViewable) found = w;
  }
  XFree(data);
  return found;
}

bool avatar_green(unsigned long pixel, const XImage* image) {
  auto channel = [&](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
    return static_cast<int>((pixel >> shift) & mask);
  };
  const int r = channel(image->red_mask);
  const int g = channel(image->green_mask);
  const int b = channel(image->blue_mask);
  return std::abs(r - 124) < 30 && std::abs(g - 199) < 30 && std::abs(b - 155) < 30;
}

bool rows_shown(Display* display, Window window) {
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(display, window, &attrs) == 0) return false;
  const int left = 220;
  const int top = 120;
  const int width = 110;
  const int height = std::min(480, attrs.height - top);
  if (attrs.width < left + width || height <= 0) return false;
  XImage* image =
      XGetImage(display, window, left, top, width, static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  int green = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) green += avatar_green(XGetPixel(image, x, y), image) ? 1 : 0;
  XDestroyImage(image);
  return green >= 200;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ferrowin-first-paint COMMAND [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "ferrowin-first-paint: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const auto start = Clock::now();
  ferrowin::util::SpawnOptions options;
  options.discard_stderr = true;
  auto app = ferrowin::util::Child::spawn(std::vector<std::string>(argv + 1, argv + argc), options);
  int shown_ms = -1;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (Window w = app_window(display); w != 0 && rows_shown(display, w)) {
      shown_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  ::kill(app.pid(), SIGTERM);
  if (!app.wait_until(Clock::now() + std::chrono::seconds(15))) app.kill();
  XCloseDisplay(display);
  if (shown_ms < 0) {
    std::fprintf(stderr, "ferrowin-first-paint: no rows within 60 s\n");
    return 1;
  }
  std::printf("first_rows_ms=%d\n", shown_ms);
  return 0;
}
