// ferrowin-fake-notifications: the desktop's notification service (org.freedesktop.Notifications) on
// the session bus the environment names, for tests. Each Notify call is printed on standard output as
// one JSON line {"id", "app", "replaces", "icon", "title", "body", "actions", "timeout"} and answered
// with its id; "ready" is printed once the name is owned. A line "click ID" on standard input sends
// ActionInvoked(ID, "default") as a click on that notice does, and prints "clicked ID". The end of
// standard input ends the program.
#include <gio/gio.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";

// GDBus checks incoming calls against these types before on_call runs, so the format strings there
// must match this XML. Notify takes (susssasa{sv}i) and returns (u); a change to one side needs
// the same change on the other.
constexpr const char* INTROSPECTION =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// The callbacks all run from the main loop on one thread, so these three need no lock. The loop
// must exist before the name is requested, because on_lost quits it.
GMainLoop* loop = nullptr;
GDBusConnection* bus = nullptr;
guint32 last_id = 0;

// Standard output to a pipe is block-buffered, so without the flush a reader waiting for a line
// would not get it until the buffer filled.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings point into parameters and must not be freed. The "as" iterator and the
    // "@a{sv}" hints belong to this function and are released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints,
                  &timeout);
    nlohmann::json notice{{"app", app},     {"replaces", replaces}, {"icon", icon},
                          {"title", title}, {"body", body},         {"timeout", timeout}};
    // Set to an empty array first, so that a notice without actions prints "actions": [] instead
    // of having no such key.
    notice["actions"] = nlohmann::json::array();
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) notice["actions"].push_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    // A replacing notice keeps the id it replaces and uses up no new one. Two new notices get 1
    // and 2, one with replaces 1 is answered 1, and the next new one gets 3. Zero is never given
    // out as long as the counter does not wrap, since it means "replaces nothing".
    const guint32 id = replaces != 0 ? replaces : ++last_id;
    notice["id"] = id;
    say(notice.dump());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "stand-in", "Ferrowin tests", "1", "1.2"));
  } else {
    // A null value sends an empty reply, which fits CloseNotification, the one method of the XML
    // not handled above. Without a reply the caller would wait until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// The interface declares no properties, so the getter and setter stay null.
const GDBusInterfaceVTable VTABLE{on_call, nullptr, nullptr, {}};

// GLib calls this once connected but before it asks for the name. Registering the object here
// means it can already answer when clients see the name appear.
void on_bus(GDBusConnection* connection, const gchar*, gpointer) {
  bus = connection;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  g_dbus_connection_register_object(connection, OBJECT, info->interfaces[0], &VTABLE, nullptr, nullptr,
                                    nullptr);
  // The registration holds its own reference to the interface description, so the parsed tree can
  // be released here.
  g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  say("ready");
}

// GLib also calls this when it cannot connect to the bus at all, so a missing session bus ends the
// program instead of leaving it waiting.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
  say("lost");
  g_main_loop_quit(loop);
}

// Takes one line for each call and keeps the watch by returning G_SOURCE_CONTINUE. End of input
// and a read error both quit the loop.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A click that arrives before the bus is connected gets no "clicked" answer. For "click 7" the
  // prefix is six characters long, so substr(6) leaves "7".
  if (text.rfind("click ", 0) == 0 && bus != nullptr) {
    const auto id = static_cast<guint32>(std::stoul(text.substr(6)));
    // The null destination broadcasts the signal, so every client subscribed to it hears the
    // click, whichever of them sent the notice.
    g_dbus_connection_emit_signal(bus, nullptr, OBJECT, INTERFACE, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    // Emitting only queues the message. Flushing before the confirmation means that whoever reads
    // "clicked" knows the signal has left this process.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    say("clicked " + std::to_string(id));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  loop = g_main_loop_new(nullptr, FALSE);
  // This returns at once; on_bus, on_name and on_lost run only when the loop below does.
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, NAME, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                                     on_lost, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is watched too, so that a closed pipe with nothing left to read still wakes on_input
  // and ends the program.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_io_channel_unref(input);
  g_main_loop_unref(loop);
  return 0;
}
