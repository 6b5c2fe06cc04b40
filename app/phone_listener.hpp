#pragma once

// The phone's listener on the home network: a second Server over the app's one Context, on 0.0.0.0,
// remote, behind the phone's trust rule, speaking TLS once Tailscale has issued a certificate for this
// machine's name. It owns the phone setting (`phone.json`), the listener's record and the thread that
// keeps the certificate, and answers the Phone panel's questions and switches.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/relay_loop.hpp"
#include "web/context.hpp"
#include "web/phone_control.hpp"
#include "web/server.hpp"
#include "web/trust.hpp"

namespace ferrowin::app {

// How the listener is opened. The app uses the defaults; tests give their own ports.
struct PhoneListenerOptions {
  std::string address = "0.0.0.0";
  std::vector<int> ports = default_ports();
  std::chrono::seconds renew_after{21600};  // while a certificate is in use
  std::chrono::seconds retry_after{300};    // while none can be had

  static std::vector<int> default_ports();
};

inline constexpr std::string_view NOT_CHECKED = "Not checked yet.";
inline constexpr std::string_view NO_TAILSCALE = "Tailscale is not installed.";
inline constexpr std::string_view TAILSCALE_OFFLINE =
    "Tailscale is installed but not signed in or not connected.";
inline constexpr std::string_view NO_CERTIFICATE = "Tailscale could not issue a certificate: ";
inline constexpr std::string_view NO_PORT = "Could not open a port for the phone: ";
inline constexpr std::string_view DID_NOT_START = "phone listener did not start: ";

class PhoneListener final : public web::PhoneControl {
 public:
  // Reads the setting from the context's data folder and makes itself the context's phone listener.
  // Opens nothing yet. The relay's switch goes through `relay` (one of its own, not started, when none
  // is given).
  explicit PhoneListener(std::shared_ptr<web::Context> ctx, PhoneListenerOptions options = {},
                         std::shared_ptr<RelayLoop> relay = {});
  // Stops the listener and the certificate thread, and leaves the context.
  ~PhoneListener() override;
  PhoneListener(const PhoneListener&) = delete;
  PhoneListener& operator=(const PhoneListener&) = delete;

  // At start-up: with the setting on, gives the relay a mailbox when it has none, then opens the
  // listener and keeps its certificate; a port that cannot be bound is reported on standard error as
  // "phone listener did not start: " and the reason, and the rest of the app runs on. Never throws.
  void start_up();

  // Opens the listener (nothing when it runs) and starts the certificate thread. Throws web::ServeError when
  // no port binds.
  void start();
  // Closes the listener when it runs.
  void stop();

  // The Phone panel's record: enabled, anywhere, synced, sync_error, links, offline, tailscale, and
  // `relay` when phone access is on but the relay has no site to speak to.
  nlohmann::ordered_json info() const override;
  // POST /api/phone: `reset` makes a new key at once; otherwise `enabled` switches access. Answers
  // info(), or {error} when no port could be opened (the setting is then saved as off).
  nlohmann::ordered_json change(const nlohmann::json& body) override;

  // The port in use, else the first of the range.
  int port() const;
  // The Tailscale name the listener speaks TLS for, when it does.
  std::optional<std::string> secure() const;
  // Whether the listener runs.
  bool running() const;
  // How many times the listener has been opened (again after a certificate arrived or was renewed).
  std::size_t openings() const;
  // Whether the certificate thread is waiting on Tailscale now (up to two minutes for a certificate):
  // a process ending then need not wait for it.
  bool asking_tailscale() const { return asking_; }

 private:
  struct Open;
  void listen();  // under listen_mutex_
  void close();   // under listen_mutex_
  void certify_loop();
  void start_certifier();

  std::shared_ptr<web::Context> ctx_;
  PhoneListenerOptions options_;
  std::shared_ptr<web::PhoneKeys> keys_;
  std::shared_ptr<RelayLoop> relay_;

  std::mutex change_mutex_;          // one switch at a time
  mutable std::mutex listen_mutex_;  // held while the listener is opened or closed
  std::unique_ptr<Open> open_;
  std::optional<std::string> tailscale_{std::string(NOT_CHECKED)};
  std::size_t openings_ = 0;
  std::atomic<bool> asking_{false};

  std::mutex certify_mutex_;
  std::condition_variable certify_wake_;
  bool stopping_ = false;
  bool certifying_ = false;
  std::thread certifier_;
};

}  // namespace ferrowin::app
