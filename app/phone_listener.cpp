/*
 * Serves the app to the phone through a second web server on its own thread, and replaces that
 * server when a TLS certificate arrives or is renewed. Switches come in through change(), which
 * saves the setting, updates the shared keys and opens or closes the listener. A certificate
 * thread runs beside it while the setting is on and ends by itself once it sees the setting off.
 * listen_mutex_ guards the open listener and certify_mutex_ the thread's flags; the two are never
 * held together, and change_mutex_ is taken before either.
 */
#include "app/phone_listener.hpp"

#include <iostream>
#include <variant>

#include "phone/phone.hpp"
#include "phone/relay.hpp"
#include "phone/tailscale.hpp"
#include "web/api_support.hpp"

namespace ferrowin::app {

using web::Listener;
using web::PhoneKeys;
using web::ServeError;
using web::Server;
using web::TlsFiles;

// One running listener: the server, the thread its loop runs on, and the name its certificate is for.
struct PhoneListener::Open {
  std::unique_ptr<Server> server;
  std::thread loop;
  std::optional<std::string> secure;

  // The loop must return before the server it runs on is destroyed, and a std::thread destroyed
  // while joinable ends the process. The checks cover a half-built object, left when making the
  // Server throws.
  ~Open() {
    if (server) server->stop();
    if (loop.joinable()) loop.join();
  }
};

std::vector<int> PhoneListenerOptions::default_ports() {
  std::vector<int> ports;
  for (int port = phone::PORT; port <= phone::LAST_PORT; ++port) ports.push_back(port);
  return ports;
}

// keys_ and relay_ are built from ctx_, not from the moved-from parameter, so ctx_ must stay
// declared before them.
PhoneListener::PhoneListener(std::shared_ptr<web::Context> ctx, PhoneListenerOptions options,
                             std::shared_ptr<RelayLoop> relay)
    : ctx_(std::move(ctx)),
      options_(std::move(options)),
      keys_(std::make_shared<PhoneKeys>(phone::load(ctx_->data_folder()))),
      relay_(relay ? std::move(relay) : std::make_shared<RelayLoop>(ctx_)) {
  ctx_->set_phone(this);
}

// The certificate thread is joined before the listener closes, since it could otherwise open it
// again. listen_mutex_ is not held during the join because the thread may need it to finish its
// round.
PhoneListener::~PhoneListener() {
  ctx_->set_phone(nullptr);
  {
    // Set under the mutex the thread waits with, so the flag cannot change between its check and
    // its sleep and leave the wake-up unheard.
    std::lock_guard lock(certify_mutex_);
    stopping_ = true;
  }
  certify_wake_.notify_all();
  if (certifier_.joinable()) certifier_.join();
  std::lock_guard lock(listen_mutex_);
  close();
}

// The two steps fail separately: without a mailbox the phone can still be served on the home
// network.
void PhoneListener::start_up() {
  if (!keys_->get().enabled) return;
  try {
    relay_->ensure_mailbox();
  } catch (const std::exception& error) {
    std::cerr << "relay mailbox not made: " << error.what() << std::endl;
  }
  try {
    start();
  } catch (const std::exception& error) {
    std::cerr << DID_NOT_START << error.what() << std::endl;
  }
}

// When listen() throws, no certificate thread is started.
void PhoneListener::start() {
  {
    std::lock_guard lock(listen_mutex_);
    listen();
  }
  start_certifier();
}

// Leaves the certificate thread alone; while open_ is empty that thread does not open a listener.
void PhoneListener::stop() {
  std::lock_guard lock(listen_mutex_);
  close();
}

// Uses only a certificate already in the cache, so opening never waits for one to be issued;
// without one the listener speaks plain HTTP until certify_loop() reopens it.
void PhoneListener::listen() {
  if (open_) return;
  const auto name = phone::tailscale_name();
  std::optional<phone::CertPair> cert;
  if (name) cert = phone::cached_cert(ctx_->data_folder(), *name);
  Listener listener;
  listener.address = options_.address;
  listener.ports = options_.ports;
  listener.remote = true;
  listener.trust = web::phone_trust(keys_);
  if (cert) listener.tls = TlsFiles{cert->first, cert->second};
  // Built aside and stored last, so a Server that throws leaves open_ empty and openings_
  // unchanged.
  auto open = std::make_unique<Open>();
  open->server = std::make_unique<Server>(ctx_, std::move(listener));
  if (cert) open->secure = name;
  Server& server = *open->server;
  ++openings_;
  open->loop = std::thread([&server] { server.run(); });
  open_ = std::move(open);
}

// Blocks until the server's loop has ended, through ~Open.
void PhoneListener::close() {
  open_.reset();
}

void PhoneListener::start_certifier() {
  std::lock_guard lock(certify_mutex_);
  // certifying_ stays true until the thread itself sees the setting off, so a quick off and on
  // keeps the same thread.
  if (stopping_ || certifying_) return;
  // A thread that saw the setting go off has nothing left to do but end.
  if (certifier_.joinable()) certifier_.join();
  certifying_ = true;
  certifier_ = std::thread([this] { certify_loop(); });
}

// Each round checks the certificate, reopens the listener if needed, then sleeps. An empty
// `status` means a certificate is in place; otherwise it holds the reason shown in the panel.
void PhoneListener::certify_loop() {
  while (true) {
    {
      std::lock_guard lock(certify_mutex_);
      if (stopping_) return;
      if (!keys_->get().enabled) {
        certifying_ = false;  // a later switch on starts a new thread
        return;
      }
    }
    const auto folder = ctx_->data_folder();
    std::optional<std::string> status;
    bool fetched = false;
    // No mutex is held while Tailscale is asked, so info() and the switches are not kept waiting.
    asking_ = true;
    const auto name = phone::tailscale_name();
    if (!phone::tailscale_cli()) {
      status = std::string(NO_TAILSCALE);
    } else if (!name) {
      status = std::string(TAILSCALE_OFFLINE);
    } else if (!phone::cached_cert(folder, *name)) {
      auto got = phone::fetch_cert(folder, *name);
      if (auto* reason = std::get_if<std::string>(&got)) status = std::string(NO_CERTIFICATE) + *reason;
      // Marks a renewal under the same name, which comparing `secure` with `name` alone would
      // miss.
      fetched = !status;
    }
    asking_ = false;
    {
      std::lock_guard lock(listen_mutex_);
      tailscale_ = status;
      // A certificate is ready: a listener still speaking plain HTTP opens again with TLS, and one
      // speaking it with a certificate just renewed opens again with the new one before the old ends.
      if (!status && open_ && (open_->secure != name || fetched)) {
        // listen() does nothing while open_ is set, so the old listener has to go first.
        close();
        try {
          listen();
        } catch (const std::exception& error) {
          std::cerr << DID_NOT_START << error.what() << std::endl;
        }
      }
    }
    std::unique_lock lock(certify_mutex_);
    const auto pause = status ? options_.retry_after : options_.renew_after;
    // Switching off also ends the wait; the next pass then clears certifying_ and returns. With
    // the defaults the pause is 300 seconds after a failure and 21600 (six hours) otherwise.
    certify_wake_.wait_for(lock, pause, [this] { return stopping_ || !keys_->get().enabled; });
    if (stopping_) return;
  }
}

int PhoneListener::port() const {
  std::lock_guard lock(listen_mutex_);
  return open_ ? open_->server->port() : phone::PORT;
}

std::optional<std::string> PhoneListener::secure() const {
  std::lock_guard lock(listen_mutex_);
  return open_ ? open_->secure : std::nullopt;
}

std::size_t PhoneListener::openings() const {
  std::lock_guard lock(listen_mutex_);
  return openings_;
}

bool PhoneListener::running() const {
  std::lock_guard lock(listen_mutex_);
  return open_ != nullptr;
}

// `enabled` needs both the setting and a running listener, while the links need only the setting
// and a key, and fall back to the first port.
nlohmann::ordered_json PhoneListener::info() const {
  const auto state = keys_->get();
  std::lock_guard lock(listen_mutex_);
  const bool on = state.enabled;
  const std::optional<std::string> secure = open_ ? open_->secure : std::nullopt;
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  if (on && state.key) {
    const int port = open_ ? open_->server->port() : phone::PORT;
    for (auto& link : phone::links(*state.key, port, secure, phone::local_name(), phone::lan_address()))
      links.push_back(std::move(link));
  }
  nlohmann::ordered_json tailscale = nullptr;
  if (on && tailscale_) tailscale = *tailscale_;
  auto relay = relay_->status(on);
  nlohmann::ordered_json out{{"enabled", on && open_ != nullptr},
                             {"anywhere", std::move(relay["anywhere"])},
                             {"synced", std::move(relay["synced"])},
                             {"sync_error", std::move(relay["sync_error"])},
                             {"links", std::move(links)},
                             {"offline", on && secure.has_value()},
                             {"tailscale", std::move(tailscale)}};
  if (relay.contains("relay")) out["relay"] = std::move(relay["relay"]);
  return out;
}

// `reset` wins when both members are given; a body with neither changes nothing and gets the
// current record.
nlohmann::ordered_json PhoneListener::change(const nlohmann::json& body) {
  // Two switches at once would each save the setting they read.
  std::lock_guard switching(change_mutex_);
  const auto folder = ctx_->data_folder();
  try {
    if (web::api::support::flag_member(body, "reset", false)) {
      // Every phone holding the old link or cookie is refused from the next request on.
      const auto state = keys_->get();
      // The listener's trust rule holds this same keys_ object, so the new key counts without
      // reopening the listener.
      keys_->set(phone::save(folder, state.enabled, phone::new_key()));
      relay_->reset();
      return info();
    }
    if (body.is_object() && body.contains("enabled")) {
      const bool enable = web::api::support::flag_member(body, "enabled", false);
      relay_->switch_on(enable);
      const auto state = keys_->get();
      // An existing key is kept, so links handed out before a switch off work again after a switch
      // on.
      const auto key = state.key ? state.key : std::optional<std::string>(phone::new_key());
      // Saved before start(), because the certificate thread ends at once if it reads the setting
      // as off.
      keys_->set(phone::save(folder, enable, key));
      if (!enable) {
        stop();
        {
          // Taken so the certificate thread is either before its check or already waiting.
          std::lock_guard lock(certify_mutex_);
        }
        certify_wake_.notify_all();
        return info();
      }
      try {
        start();
      } catch (const ServeError& error) {
        keys_->set(phone::save(folder, false, key));
        return {{"error", std::string(NO_PORT) + error.what()}};
      }
    }
  } catch (const std::exception& error) {
    return {{"error", error.what()}};
  }
  return info();
}

}  // namespace ferrowin::app
