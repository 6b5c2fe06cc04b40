#pragma once

// What every route shares: the options the server was started with, its status, the current settings,
// the scan lock and the relay's wake event. One Context lives as long as the server; request threads
// use it at the same time, so every member is safe to use from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounts/connect.hpp"
#include "accounts/credentials.hpp"
#include "calendar/services.hpp"
#include "calendar/view_cache.hpp"
#include "core/config.hpp"
#include "core/environment.hpp"
#include "core/scan.hpp"
#include "judgement/phrasing.hpp"
#include "platform/local_calendar.hpp"
#include "platform/notifier.hpp"
#include "platform/secret_store.hpp"
#include "web/answer_cache.hpp"
#include "web/phone_control.hpp"
#include "web/server_state.hpp"

namespace ferrowin::web {

namespace fs = std::filesystem;

using ScanFn = std::function<core::Scan()>;
// {"access": bool, "app": text}.
using StatusFn = std::function<nlohmann::ordered_json()>;
using OpenSettingsFn = std::function<void()>;
// Hands an address to the default browser; false when that failed.
using OpenUrlFn = std::function<bool(const std::string&)>;

// How `serve` is started. Empty functions and absent values mean "not given".
struct ServeOptions {
  fs::path queue_path;  // its folder is the data folder (live.json and the other state files)
  ScanFn scan_fn;
  int port = 8787;
  bool open_browser = true;
  StatusFn status_fn;
  OpenSettingsFn open_settings_fn;
  std::optional<fs::path> learn_path;
  bool defer = false;
  std::int64_t auto_check_seconds = 300;
  std::optional<core::Config> cfg;
  std::optional<fs::path> config_path;
  std::optional<core::Scan> initial;
  // How links and pages are opened in the browser; the default browser unless a test replaces it.
  OpenUrlFn open_url;
  // Ends the app from a request thread: the window's loop when the page is in the window, else the
  // server. When absent, the process ends at once with status 0.
  std::function<void()> quit;
  // Where the page's files are; found beside the program when empty.
  fs::path static_dir;
  // Whether the learner was brought in step with the queue before serving; when not, the first
  // decision does it.
  bool learner_in_step = false;
  // What the environment said at start (the contacts folder, the add-ons' data).
  core::Environment env{};
  // The services and platform layers the app picked; a missing one is replaced by its null one.
  std::shared_ptr<calendar::CalendarService> calendar{};
  std::shared_ptr<calendar::TasksService> tasks{};
  std::shared_ptr<platform::SecretStore> secrets{};
  std::shared_ptr<platform::LocalCalendar> local_calendar{};
  std::shared_ptr<platform::Notifier> notifier{};
  // Brings the app forward (its window, or the page in the browser), as a click on a notice asks.
  std::function<void()> present;
  // Whether the app's window has the keyboard focus; never, when absent.
  std::function<bool()> focused;
  // The client credentials entered in the app and built in; made over `secrets` when not given.
  std::shared_ptr<accounts::Credentials> credentials{};
};

// A one-shot signal another loop waits on: set() wakes one wait, and a set with nobody waiting is kept
// until the next wait.
class WakeEvent {
 public:
  void set();
  bool is_set() const;
  // Waits until set or until `timeout` passes; true when it was set. Clears the event.
  bool wait_for(std::chrono::milliseconds timeout);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

class Context {
 public:
  explicit Context(ServeOptions options);
  // The notifier goes first: a click it reports reaches into the rest of the context.
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const ServeOptions& options() const { return options_; }
  ServerState& state() { return state_; }
  // The settings file: the one given, else the default path.
  const fs::path& settings_path() const { return settings_path_; }
  // The folder of the queue file, where the state files live.
  fs::path data_folder() const { return options_.queue_path.parent_path(); }

  // The current settings, or null when the server was started without them. The record is immutable;
  // `reload` swaps in a new one and requests holding the old one keep it alive.
  std::shared_ptr<const core::Config> config() const;
  // Reads the settings file again (with the client credentials now in effect) when the server was
  // started with settings. Throws ConfigError when the file cannot be used, keeping the settings it had.
  void reload();

  // The port the server is bound to (the one asked for until it is bound).
  int port() const { return port_.load(); }
  void set_port(int port) { port_.store(port); }

  // One collection pass under the scan lock; a pass asked for while another runs waits for it. When it
  // queued items and notices are on, one notice says how many and names the first (none while the
  // window has the focus); a click on it brings the app forward on that item. Throws what the pass
  // throws.
  core::Scan scan();
  // One pass for the background loop: shown as checking while it runs, its result recorded in the
  // state; a failing pass is reported on standard error. Never throws.
  void background_pass();

  // The services the review actions hand items to, and the platform layers; never null.
  calendar::CalendarService& calendar() const { return *options_.calendar; }
  calendar::TasksService& tasks() const { return *options_.tasks; }
  platform::SecretStore& secrets() const { return *options_.secrets; }
  platform::LocalCalendar& local_calendar() const { return *options_.local_calendar; }
  platform::Notifier& notifier() const { return *options_.notifier; }
  // Connected accounts and the client they connect through.
  const accounts::Connect& connect() const { return connect_; }
  accounts::Credentials& credentials() const { return *options_.credentials; }

  // The calendar view's caches and the event links it has shown, for the life of the server.
  calendar::ViewCache& view_cache() { return view_cache_; }
  // What a request hands the calendar and tasks services: the current settings, the queue, the view's
  // caches and the names for handles.
  calendar::Session session();
  // The forced calendar sync after a background pass; a failure is reported on standard error as
  // "calendar sync failed: " and the reason. Never throws.
  void sync_calendar();

  // Names for handles, from the Contacts folder the environment chose.
  const judgement::ContactLookup& contacts() const { return contacts_; }

  // Opens an address in the browser (through the test's opener when one was given).
  bool open_url(const std::string& url) const;

  // Ends the app, as after an update is installed: hands the request to whoever runs the main loop
  // (see ServeOptions::quit), or ends the process at once with status 0.
  void quit() const;

  // Set after every request that may have changed what the phone's copy shows.
  WakeEvent& relay_wake() { return relay_wake_; }

  // Whether the learner is known to be in step with the queue. Cleared while a learner update is
  // under way, so one that failed is repaired by the next decision.
  std::atomic<bool>& learner_in_step() { return learner_in_step_; }

  // List answers kept until the queue changes.
  QueueAnswers& queue_answers() { return queue_answers_; }

  // The phone's listener, while one runs beside this context's (it sets itself); null otherwise.
  PhoneControl* phone() const { return phone_.load(); }
  void set_phone(PhoneControl* listener) { phone_.store(listener); }

 private:
  // The pending items' keys, when a notice may follow the pass; absent when none will.
  std::optional<std::vector<std::string>> keys_before_pass();
  void tell_new_items(const std::vector<std::string>& before);

  ServeOptions options_;
  fs::path settings_path_;
  ServerState state_;
  mutable std::mutex config_mutex_;
  std::shared_ptr<const core::Config> config_;
  std::mutex scan_lock_;
  WakeEvent relay_wake_;
  QueueAnswers queue_answers_;
  calendar::ViewCache view_cache_;
  judgement::ContactLookup contacts_;
  std::atomic<bool> learner_in_step_;
  std::atomic<int> port_;
  accounts::Connect connect_;
  std::atomic<PhoneControl*> phone_{nullptr};
};

}  // namespace ferrowin::web
