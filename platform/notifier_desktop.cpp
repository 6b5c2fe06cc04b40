#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/notifier.hpp"

namespace ferrowin::platform {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr gint CALL_TIMEOUT_MS = 5000;
// Longer than a call may take, so a notice the service was slow to take is not reported as lost early.
constexpr auto SHOW_WAIT = std::chrono::seconds(8);

// The session bus the desktop runs: the one the environment names, else the usual socket. Never an
// autolaunched one: without a desktop there is nobody to show a notice to.
std::string session_bus_address() {
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named != nullptr && *named != '\0')
    return named;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    std::error_code ec;
    const auto socket = std::filesystem::path(runtime) / "bus";
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return {};
}

// Everything that touches the bus runs on the notifier's own thread, in its own main context, where
// the service's ActionInvoked signals are delivered too; the caller's thread only waits for a result.
class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      disconnect();
      g_main_context_pop_thread_default(context_);
    });
  }

  ~DesktopNotifier() override {
    // Asked through the loop itself, so a quit that comes before the loop runs is not lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  bool show(const Notice& notice, std::function<void()> on_click) override {
    struct Job {
      DesktopNotifier* self;
      Notice notice;
      std::function<void()> on_click;
      std::promise<bool> done;
    };
    auto* job = new Job{this, notice, std::move(on_click), {}};
    std::future<bool> shown = job->done.get_future();
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* asked = static_cast<Job*>(data);
          asked->done.set_value(asked->self->show_here(asked->notice, std::move(asked->on_click)));
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    try {
      return shown.wait_for(SHOW_WAIT) == std::future_status::ready && shown.get();
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  bool connect() {
    if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return true;
    disconnect();
    const std::string address = session_bus_address();
    if (address.empty()) return false;
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
      g_clear_error(&error);
      return false;
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, INTERFACE, "ActionInvoked", OBJECT,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &DesktopNotifier::on_signal, this, nullptr);
    return true;
  }

  void disconnect() {
    if (bus_ == nullptr) return;
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  bool show_here(const Notice& notice, std::function<void()> on_click) {
    if (!connect()) return false;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is the click on the notice itself; its label is what a service that draws buttons shows.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("ferrowin"));
    // The body may be read as markup; an item's title is plain text.
    gchar* body = g_markup_escape_text(notice.body.c_str(), -1);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, SERVICE, OBJECT, INTERFACE, "Notify",
        g_variant_new("(susssasa{sv}i)", "Ferrowin", shown_, "ferrowin", notice.title.c_str(), body, &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
    g_free(body);
    if (reply == nullptr) {
      g_clear_error(&error);
      return false;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    shown_ = id;
    on_click_ = std::move(on_click);
    return true;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (id == 0 || id != self->shown_ || g_strcmp0(action, "default") != 0 || !self->on_click_) return;
    const auto click = self->on_click_;
    click();
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  // Used on the notifier's thread only.
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  guint32 shown_ = 0;
  std::function<void()> on_click_;
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier() {
  return std::make_unique<DesktopNotifier>();
}

}  // namespace ferrowin::platform
