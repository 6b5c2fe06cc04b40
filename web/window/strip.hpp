#pragma once

// The window's top: an invisible strip that moves the window, with the window buttons floating in it,
// and the app's menu with its keys.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace ferrowin::web::window {

// The drag strip for `window`, `height` pixels tall across its whole width, to lie over the top of the
// page in `view`: a drag in it moves the window, a double click maximises or restores it, a right click
// opens the app's menu. Also installs the menu's keys on `window` (Control with Q, W, M, H and R; the
// text keys X, C, V and A are the web view's own). Never fails.
GtkWidget* make_strip(GtkWindow* window, WebKitWebView* view, const std::string& title, int height);

}  // namespace ferrowin::web::window
