#include <glib-unix.h>
#include <gtk/gtk.h>

#include "web/window/window.hpp"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/build_info.hpp"
#include "web/window/frame.hpp"
#include "web/window/strip.hpp"

namespace ferrowin::web::window {

namespace {

// The page's canvas (#0f0f10): the window and the web view show it until the page paints, so nothing
// flashes white while the page loads.
constexpr GdkRGBA CANVAS{15.0 / 255, 15.0 / 255, 16.0 / 255, 1.0};
constexpr const char* WINDOW_CSS = "window.ferrowin, window.ferrowin > * { background-color: #0f0f10; }";

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Whether the display server says where windows are; Wayland keeps that to itself.
bool places_known() {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

std::vector<Area> work_areas() {
  std::vector<Area> areas;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    areas.push_back({r.x, r.y, r.width, r.height});
  }
  return areas;
}

// "http://127.0.0.1:8787/anything" -> "http://127.0.0.1:8787"
std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

// Whether `uri` is the review page itself on the server at `origin`: its root, with or without a
// query or fragment. Everything else the server answers (the API's JSON, files, the sign-in's
// callback) is no page for the window.
bool is_page(const std::string& uri, const std::string& origin) {
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = std::string_view(uri).substr(origin.size());
  if (rest.starts_with("/")) rest.remove_prefix(1);
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

// Hands `link` to the server's open-link rule from the page, exactly as the page's own link buttons
// do, and shows the rule's refusal the way the page shows it.
constexpr const char* OPEN_LINK_SCRIPT =
    "return fetch('/api/open-link', {method: 'POST', headers: {'Content-Type': 'application/json'},"
    " body: JSON.stringify({link})})"
    ".then((answer) => answer.json())"
    ".then((answer) => { const shown = window.Ferrowin && Ferrowin.toast;"
    " if (answer && answer.error && shown) Ferrowin.toast.toast(answer.error); return !(answer && "
    "answer.error); })"
    ".catch(() => false);";

class PageWindow final : public platform::Window {
 public:
  explicit PageWindow(WindowSetup setup) : setup_(std::move(setup)) {}

  bool available() const override {
    std::call_once(init_, [this] {
      if (!display_named()) return;
      // Before the display is opened: the names the window carries on the desktop.
      g_set_prgname(APP_ID);
      gdk_set_program_class(WM_CLASS);
      ok_ = gtk_init_check(nullptr, nullptr) != FALSE;
    });
    return ok_;
  }

  bool run(const std::string& url, const std::function<void()>& serve,
           const std::function<void()>& stop) override {
    if (!available()) return false;
    // The server is already bound, so the page's first request waits in its queue until it serves.
    std::thread server(serve);
    origin_ = origin_of(url);
    build();
    webkit_web_view_load_uri(view_, url.c_str());
    // Control-C or a termination request closes the window like the user would, so the frame is kept
    // and the app ends the way it always does.
    const guint on_int = g_unix_signal_add(SIGINT, &PageWindow::on_signal, this);
    const guint on_term = g_unix_signal_add(SIGTERM, &PageWindow::on_signal, this);
    running_ = true;
    gtk_main();
    running_ = false;
    g_source_remove(on_int);
    g_source_remove(on_term);
    stop();
    server.join();
    return true;
  }

  bool present() override {
    if (!running_) return false;
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<PageWindow*>(self)->bring_forward();
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }

  bool focused() const override { return running_ && active_; }

  bool quit() override {
    if (!running_) return false;
    // The loop's own thread does the closing; this may be any thread.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<PageWindow*>(self)->close();
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }

 private:
  void build() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    load_css(WINDOW_CSS);
    set_icon();

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "ferrowin");
    gtk_window_set_title(window, setup_.title.c_str());
    // An empty title bar: the window draws its own frame and the page runs to the top edge, with the
    // window buttons floating in the drag strip over it.
    GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_title, TRUE);
    gtk_window_set_titlebar(window, no_title);

    view_ = make_view();
    GtkWidget* overlay = gtk_overlay_new();
    // The smallest page, whatever frame the window draws around it.
    gtk_widget_set_size_request(overlay, MIN_W, MIN_H);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_strip(window, view_, setup_.title, CHROME_H));
    gtk_container_add(GTK_CONTAINER(window_), overlay);

    restore_frame();
    g_signal_connect(window_, "configure-event", G_CALLBACK(&PageWindow::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&PageWindow::on_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&PageWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&PageWindow::on_destroy), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&PageWindow::on_active), this);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk_window_present(window);
  }

  WebKitWebView* make_view() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent_with_application_details(settings, std::string(USER_AGENT_NAME).c_str(),
                                                            build::VERSION);
    // WebKit would keep its files in the data folder named after the program, which is the app's own
    // folder beside the stores; they are a cache of the view's and go with the cache.
    WebKitWebContext* context = nullptr;
    if (!setup_.web_data_dir.empty()) {
      const std::string dir = setup_.web_data_dir.string();
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
          "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
    }
    auto* view = WEBKIT_WEB_VIEW(context != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                   context, "settings", settings, nullptr)
                                                    : webkit_web_view_new_with_settings(settings));
    if (context != nullptr) g_object_unref(context);
    g_object_unref(settings);
    webkit_web_view_set_background_color(view, &CANVAS);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&PageWindow::on_policy), this);
    return view;
  }

  static void load_css(const char* css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  // The installed icon from the desktop's theme, so the window and its desktop entry show the same
  // one; a copy that is not installed draws the page's own icon.
  void set_icon() const {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), APP_ID)) {
      gtk_window_set_default_icon_name(APP_ID);
    } else if (!setup_.icon_file.empty()) {
      gtk_window_set_default_icon_from_file(setup_.icon_file.c_str(), nullptr);
    }
  }

  void restore_frame() {
    std::optional<Frame> saved = setup_.frame_file.empty() ? std::nullopt : load_frame(setup_.frame_file);
    Frame frame = fit(saved.value_or(Frame{}), work_areas());
    if (!places_known()) {
      frame.x.reset();
      frame.y.reset();
    }
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_default_size(window, frame.width, frame.height);
    if (frame.x && frame.y) {
      gtk_window_move(window, *frame.x, *frame.y);
    } else {
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (frame.maximized) gtk_window_maximize(window);
    normal_ = frame;
    normal_.maximized = false;
  }

  // The size and place of the window as the user left it, outside the maximised state.
  void note_frame() {
    if (maximized_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_get_size(window, &normal_.width, &normal_.height);
    if (places_known()) {
      int x = 0;
      int y = 0;
      gtk_window_get_position(window, &x, &y);
      normal_.x = x;
      normal_.y = y;
    }
  }

  void keep_frame() {
    if (setup_.frame_file.empty()) return;
    note_frame();
    Frame frame = normal_;
    frame.maximized = maximized_;
    save_frame(setup_.frame_file, frame);
  }

  // A request from another process carries no user event; the display server's own time stands in,
  // so a window manager that guards against focus stealing still lets the app's own window come up.
  void bring_forward() {
    if (window_ == nullptr) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_deiconify(window);
    guint32 when = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* drawn = gtk_widget_get_window(window_);
    if (drawn != nullptr && GDK_IS_X11_WINDOW(drawn)) when = gdk_x11_get_server_time(drawn);
#endif
    gtk_window_present_with_time(window, when);
  }

  void close() {
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<PageWindow*>(self)->note_frame();
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    constexpr auto not_normal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    static_cast<PageWindow*>(self)->maximized_ = (event->new_window_state & not_normal) != 0;
    return FALSE;
  }

  // Kept as the window manager reports it, for other threads to read.
  static void on_active(GObject* window, GParamSpec*, gpointer self) {
    static_cast<PageWindow*>(self)->active_ = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<PageWindow*>(self)->keep_frame();
    return FALSE;  // closing the window ends the app
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    static_cast<PageWindow*>(self)->window_ = nullptr;
    gtk_main_quit();
  }

  static gboolean on_signal(gpointer self) {
    static_cast<PageWindow*>(self)->close();
    return G_SOURCE_CONTINUE;
  }

  // The window shows the review page only. A link that leaves it, to the page's own server (whose
  // other answers are JSON and files) or anywhere else, goes through the server's open-link rule as
  // the page's link buttons do, and only when the person asked for it (a click), so a page cannot
  // open one by itself.
  static gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* window = static_cast<PageWindow*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool page = is_page(uri, window->origin_) || uri == "about:blank";
    if (page && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    const bool web = uri.starts_with("https://") || uri.starts_with("http://");
    if (!page && web && webkit_navigation_action_is_user_gesture(action)) open_link(view, uri);
    return TRUE;
  }

  static void open_link(WebKitWebView* view, const std::string& link) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "link", "s", link.c_str());
    webkit_web_view_call_async_javascript_function(view, OPEN_LINK_SCRIPT, -1, g_variant_dict_end(&arguments),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  WindowSetup setup_;
  mutable std::once_flag init_;
  mutable bool ok_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> active_{false};
  std::string origin_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Frame normal_{};
  bool maximized_ = false;
};

}  // namespace

std::unique_ptr<platform::Window> make_window(WindowSetup setup) {
  return std::make_unique<PageWindow>(std::move(setup));
}

}  // namespace ferrowin::web::window
