/*
 * Builds the bar laid over the top of the page and turns pointer events and menu choices there
 * into window and web view actions. make_strip allocates one Grip, and the pointer handlers and
 * menu items share it as their signal data, so they act on the same window, view and press state.
 * A press records where it began, motion decides when it has become a drag, and from then on the
 * window manager moves the window. GTK calls these handlers from its main loop, so the shared
 * state has no lock.
 */
#include "web/window/strip.hpp"

#include <cmath>

namespace ferrowin::web::window {

namespace {

// Clearing the header bar's minimum height keeps a theme from making the strip taller than asked.
// A button takes 20 + 3 + 3 = 26 px before any border, which fits in the 38 px of CHROME_H.
constexpr const char* STRIP_CSS =
    "headerbar.ferrowin-strip { background: none; border: none; box-shadow: none; min-height: 0;"
    " padding: 0 8px; }"
    "headerbar.ferrowin-strip button.titlebutton { min-height: 20px; min-width: 20px; padding: 3px;"
    " margin: 0 1px; }";

// Where a press in the strip began, so a drag starts only once the pointer has really moved (a click,
// or the first half of a double click, never grabs the window).
struct Grip {
  // The window and view are borrowed; the Grip itself is freed when the strip is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* menu = nullptr;
  bool pressed = false;
  // In root coordinates, as gtk_window_begin_move_drag expects; meaningful only while pressed is
  // true.
  double x = 0;
  double y = 0;
};

// The desktop's drag setting overwrites the initial 8.
int drag_threshold(GtkWidget* widget) {
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
  return threshold;
}

void toggle_maximised(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* grip = static_cast<Grip*>(data);
  // GTK sends an ordinary second press before the double-click event, so pressed is set again by
  // now; clearing it stops a small movement from dragging the window just toggled.
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_2BUTTON_PRESS) {
    grip->pressed = false;
    toggle_maximised(grip->window);
    return TRUE;
  }
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
    *grip = {grip->window, grip->view, grip->menu, true, event->x_root, event->y_root};
    return TRUE;
  }
  if (event->button == GDK_BUTTON_SECONDARY && event->type == GDK_BUTTON_PRESS) {
    gtk_menu_popup_at_pointer(GTK_MENU(grip->menu), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Grip*>(data)->pressed = false;
  return FALSE;
}

gboolean on_motion(GtkWidget* strip, GdkEventMotion* event, gpointer data) {
  auto* grip = static_cast<Grip*>(data);
  // The button mask is checked as well, so a press whose release never arrived here cannot start a
  // drag later.
  if (!grip->pressed || (event->state & GDK_BUTTON1_MASK) == 0) return FALSE;
  // With a threshold of 8, a press at (100, 10) moved to (105, 14) has gone about 6.4 and waits;
  // at (106, 18) it has gone 10 and the drag begins.
  if (std::hypot(event->x_root - grip->x, event->y_root - grip->y) < drag_threshold(strip)) return TRUE;
  // Cleared before the handover, because the window manager takes the pointer and the release may
  // not come back to on_release.
  grip->pressed = false;
  gtk_window_begin_move_drag(grip->window, GDK_BUTTON_PRIMARY, static_cast<int>(grip->x),
                             static_cast<int>(grip->y), event->time);
  return TRUE;
}

// One row of the menu; a null label makes a separator, and its other fields are then unused.
struct MenuEntry {
  const char* label;
  guint key;
  // Whether the window takes the key; the text keys are left to the web view, which applies them in
  // the page's fields.
  bool window_key;
  void (*act)(Grip&);
};

void editing(Grip& grip, const char* command) {
  webkit_web_view_execute_editing_command(grip.view, command);
}

GtkWidget* menu_item(const MenuEntry& entry, Grip* grip, GtkAccelGroup* keys) {
  GtkWidget* item = gtk_menu_item_new_with_label(entry.label);
  // An accelerator in the group fires for the whole window, so a text key added that way would be
  // taken from the page. For those keys the label only displays the shortcut.
  if (entry.window_key) {
    gtk_widget_add_accelerator(item, "activate", keys, entry.key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  } else {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), entry.key, GDK_CONTROL_MASK);
  }
  // The signal's single data slot already carries the Grip, so the row's action travels on the
  // item itself.
  g_object_set_data(G_OBJECT(item), "ferrowin-act", reinterpret_cast<gpointer>(entry.act));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                     auto act =
                         reinterpret_cast<void (*)(Grip&)>(g_object_get_data(G_OBJECT(self), "ferrowin-act"));
                     act(*static_cast<Grip*>(data));
                   }),
                   grip);
  return item;
}

// The four menus of the app, in one list: the app (hide, quit), Edit, View and Window. Hiding has no
// place to come back from on this desktop, so it minimises like Minimize.
GtkWidget* make_menu(Grip* grip, GtkAccelGroup* keys, const std::string& title) {
  const std::string hide = "Hide " + title;
  const std::string quit = "Quit " + title;
  // Rows appear in this order. Quit and Close both go through gtk_window_close, which raises the
  // delete-event where PageWindow keeps the frame.
  const MenuEntry entries[] = {
      {hide.c_str(), GDK_KEY_h, true, [](Grip& g) { gtk_window_iconify(g.window); }},
      {nullptr, 0, false, nullptr},
      {quit.c_str(), GDK_KEY_q, true, [](Grip& g) { gtk_window_close(g.window); }},
      {nullptr, 0, false, nullptr},
      {"Cut", GDK_KEY_x, false, [](Grip& g) { editing(g, WEBKIT_EDITING_COMMAND_CUT); }},
      {"Copy", GDK_KEY_c, false, [](Grip& g) { editing(g, WEBKIT_EDITING_COMMAND_COPY); }},
      {"Paste", GDK_KEY_v, false, [](Grip& g) { editing(g, WEBKIT_EDITING_COMMAND_PASTE); }},
      {"Select All", GDK_KEY_a, false, [](Grip& g) { editing(g, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
      {nullptr, 0, false, nullptr},
      {"Reload", GDK_KEY_r, true, [](Grip& g) { webkit_web_view_reload(g.view); }},
      {nullptr, 0, false, nullptr},
      {"Close", GDK_KEY_w, true, [](Grip& g) { gtk_window_close(g.window); }},
      {"Minimize", GDK_KEY_m, true, [](Grip& g) { gtk_window_iconify(g.window); }},
  };
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), keys);
  for (const MenuEntry& entry : entries) {
    GtkWidget* item = entry.label == nullptr ? gtk_separator_menu_item_new() : menu_item(entry, grip, keys);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void load_css() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, STRIP_CSS, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

GtkWidget* make_strip(GtkWindow* window, WebKitWebView* view, const std::string& title, int height) {
  load_css();
  // The menu starts null because its items need the Grip's address first; it is filled in below,
  // before the strip is returned.
  auto* grip = new Grip{window, view, nullptr, false, 0, 0};

  GtkWidget* strip = gtk_event_box_new();
  // Without a visible window the box still receives events but paints no background over the page.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
  gtk_widget_set_size_request(strip, -1, height);
  // Filling vertically would stretch the strip over the whole page and take its clicks.
  gtk_widget_set_valign(strip, GTK_ALIGN_START);
  gtk_widget_set_halign(strip, GTK_ALIGN_FILL);
  gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_MOTION_MASK);
  g_signal_connect(strip, "button-press-event", G_CALLBACK(on_press), grip);
  g_signal_connect(strip, "button-release-event", G_CALLBACK(on_release), grip);
  g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_motion), grip);
  g_signal_connect(strip, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { delete static_cast<Grip*>(data); }), grip);

  // The window's own buttons (close, and minimise and maximise where the desktop shows them), laid out
  // as the desktop's settings say, on a bar that draws nothing of its own.
  GtkWidget* buttons = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "ferrowin-strip");
  gtk_container_add(GTK_CONTAINER(strip), buttons);

  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_window_add_accel_group(window, keys);
  grip->menu = make_menu(grip, keys, title);
  gtk_menu_attach_to_widget(GTK_MENU(grip->menu), strip, nullptr);
  // The window and the menu hold their own references to the group, so this drops only the
  // creating one.
  g_object_unref(keys);
  return strip;
}

}  // namespace ferrowin::web::window
