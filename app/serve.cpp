#include "app/serve.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "addons/registry.hpp"
#include "app/instance.hpp"
#include "app/phone_listener.hpp"
#include "core/build_info.hpp"
#include "updates/check.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/periodic.hpp"
#include "web/api.hpp"
#include "web/server.hpp"

namespace ferrowin::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* LIVE_FILE = "live.json";
constexpr auto BROWSER_DELAY = std::chrono::milliseconds(400);
constexpr auto UPDATE_CHECK_PERIOD = std::chrono::seconds(86400);

// The folder whose live.json this process wrote, so it can be withdrawn at exit by any path.
std::mutex announced_mutex;
std::optional<fs::path> announced_folder;

void withdraw_at_exit() {
  std::optional<fs::path> folder;
  {
    std::lock_guard lock(announced_mutex);
    folder = announced_folder;
  }
  if (folder) withdraw_announcement(*folder);
}

// The write end of the pipe a signal wakes the watch through (written from the handler, which may run
// on any thread).
std::atomic<int> interrupt_pipe{-1};

extern "C" void note_interrupt(int signal) {
  const int fd = interrupt_pipe.load();
  const auto byte = static_cast<char>(signal);
  if (fd >= 0) [[maybe_unused]]
    auto written = ::write(fd, &byte, 1);
}

// Waits for Control-C (or a termination request) on its own thread and calls `on_interrupt`. The signal
// is caught by a handler rather than waited for: libraries loaded with the program (the web view's
// script engine) start threads before main() that no signal mask of ours covers, and the signal may
// land on any of them.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> on_interrupt) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    interrupt_pipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_int_);
    ::sigaction(SIGTERM, &action, &previous_term_);
    thread_ = std::thread([this, on_interrupt = std::move(on_interrupt)] {
      char byte = 0;
      while (pipe_[0] >= 0 && ::read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (done_) return;
      interrupted_ = true;
      on_interrupt();
    });
  }
  ~InterruptWatch() {
    done_ = true;
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    interrupt_pipe = -1;
    if (!interrupted_ && pipe_[1] >= 0) [[maybe_unused]]
      auto written = ::write(pipe_[1], "", 1);
    thread_.join();
    for (int fd : pipe_)
      if (fd >= 0) ::close(fd);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool interrupted() const { return interrupted_; }

 private:
  int pipe_[2] = {-1, -1};
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  std::atomic<bool> done_{false};
  std::atomic<bool> interrupted_{false};
  std::thread thread_;
};

// The background rescans: the pass holds its own share of the context, so one still reading when the
// loop is dropped finishes on its own.
std::unique_ptr<util::Periodic> start_rescans(const std::shared_ptr<web::Context>& ctx) {
  const auto period = std::chrono::seconds(std::max<std::int64_t>(0, ctx->options().auto_check_seconds));
  return std::make_unique<util::Periodic>(period, [ctx] { ctx->background_pass(); });
}

// What brings the page forward, set once the server's address is known.
class Bring {
 public:
  void set(std::function<void()> how) {
    std::lock_guard lock(mutex_);
    how_ = std::move(how);
  }
  void run() {
    std::function<void()> how;
    {
      std::lock_guard lock(mutex_);
      how = how_;
    }
    if (how) how();
  }

 private:
  std::mutex mutex_;
  std::function<void()> how_;
};

// Every connection waiting for its request holds a descriptor; the usual soft limit of 1,024 would
// let a crowd of slow clients keep the page's own requests from being accepted at all.
void raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

void announce(const fs::path& folder, int port, const std::string& url) {
  const nlohmann::ordered_json live{{"port", port},
                                    {"url", url},
                                    {"pid", static_cast<long>(::getpid())},
                                    {"version", updates::current_version()}};
  try {
    fs::create_directories(folder);
    util::write_file_atomic(folder / LIVE_FILE, live.dump());
  } catch (const std::exception&) {
    return;  // other programs simply will not find us; the app itself is unaffected
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(withdraw_at_exit); });
  std::lock_guard lock(announced_mutex);
  announced_folder = folder;
}

void withdraw_announcement(const fs::path& folder) {
  try {
    const auto text = util::read_file(folder / LIVE_FILE);
    if (!text) return;
    const auto live = util::parse_json(*text);
    if (!live.is_object() || !live.contains("pid") || live["pid"] != static_cast<long>(::getpid())) return;
    std::error_code ec;
    fs::remove(folder / LIVE_FILE, ec);
  } catch (const std::exception&) {
    // A stale file is harmless: readers check the process id.
  }
}

void serve(web::ServeOptions options, const Launch& launch) {
  raise_open_file_limit();
  const bool windowed = launch.window && launch.window->available();
  // In the window, its loop takes Control-C and termination requests itself.
  auto to_stop = std::make_shared<std::atomic<web::Server*>>(nullptr);
  std::optional<InterruptWatch> watch;
  if (!windowed) {
    watch.emplace([to_stop] {
      if (web::Server* server = to_stop->load()) server->stop();
    });
  }
  // The server's own quit ends whichever loop runs the app: the window's, on its thread, or serving.
  if (windowed) {
    options.quit = [window = launch.window] { window->quit(); };
  } else {
    options.quit = [to_stop] {
      if (web::Server* server = to_stop->load()) server->stop();
    };
  }
  // A click on a notice brings the app forward: the window, or the page in the browser once its
  // address is known.
  auto bring = std::make_shared<Bring>();
  if (windowed) {
    options.present = [window = launch.window] { window->present(); };
    options.focused = [window = launch.window] { return window->focused(); };
  } else {
    options.present = [bring] { bring->run(); };
  }
  // One context for every listener: the page's on loopback now, the phone's beside it when it is on.
  const web::Listener loopback = web::Listener::loopback(options.port);
  const std::shared_ptr<web::Context> ctx = web::make_context(std::move(options));
  auto server = std::make_unique<web::Server>(ctx, loopback);
  *to_stop = server.get();
  const fs::path data_folder = ctx->data_folder();
  addons::carry_over(ctx->settings_path(),
                     launch.hub_state.empty() ? data_folder / "hub.json" : launch.hub_state);
  if (watch && watch->interrupted()) server->stop();  // interrupted while it was starting
  const std::string url = server->url();
  // Another start on this folder hands over to us from now on: the window comes forward, or, without
  // one, the page opens in the browser.
  if (windowed) {
    on_hand_over([window = launch.window] { window->present(); });
  } else {
    on_hand_over([ctx = server->shared_context(), url] { ctx->open_url(url); });
    // Held weakly: the context keeps this function itself.
    bring->set([weak = std::weak_ptr<web::Context>(ctx), url] {
      if (const auto held = weak.lock()) held->open_url(url);
    });
  }
  announce(data_folder, server->port(), url);
  auto rescans = start_rescans(ctx);
  // The update check: at once, then daily. A check under way when the app ends is simply dropped.
  auto update_checks =
      std::make_unique<util::Periodic>(UPDATE_CHECK_PERIOD, [ctx] { web::api::check_for_update(*ctx); });
  // The phone's listener comes last: a port it cannot bind is reported and the app runs on without it.
  auto relay = std::make_shared<RelayLoop>(ctx);
  auto phone = std::make_unique<PhoneListener>(ctx, PhoneListenerOptions{}, relay);
  phone->start_up();
  relay->start();

  if (windowed) {
    web::Server& running = *server;
    launch.window->run(
        url, [&running] { running.run(); }, [&running] { running.stop(); });
  } else {
    std::cout << "Ferrowin is open at " << url << "\nPress Control-C to stop." << std::endl;
    if (launch.open_browser) {
      std::thread([ctx, url] {
        std::this_thread::sleep_for(BROWSER_DELAY);
        ctx->open_url(url);
      }).detach();
    }
    server->run();
  }
  on_hand_over({});
  const bool interrupted = watch && watch->interrupted();
  watch.reset();
  if (interrupted) std::cout << "\nStopped." << std::endl;
  if (rescans->running() || phone->asking_tailscale() || update_checks->running() || relay->busy()) {
    // A background pass is still reading, Tailscale is still asked for a certificate, an update
    // check or a relay cycle is under way; none may outlive the program's own teardown, nor hold it up, and
    // each is safely redone by the next run.
    withdraw_announcement(data_folder);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
  }
  rescans.reset();
  update_checks.reset();
  *to_stop = nullptr;
  server.reset();  // no request of the page's listener still switches the phone's
  phone.reset();
  relay.reset();
  withdraw_announcement(data_folder);
}

}  // namespace ferrowin::app
