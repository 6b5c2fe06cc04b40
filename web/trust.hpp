#pragma once

// Who may talk to a listener. On loopback: a page served under another name that resolves to 127.0.0.1
// (DNS rebinding) sends a foreign Host; a web page posting from elsewhere sends its own Origin or a
// Sec-Fetch-Site of cross-site. The page itself, the status companion and command-line tools pass.
// Each listener carries its own rule; every rule reads the trust headers exactly as they were sent.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "phone/phone.hpp"

namespace ferrowin::web {

// The names under which this server is reached from its own machine.
struct AllowedPeers {
  std::set<std::string> hosts;    // "127.0.0.1:{port}", "localhost:{port}"
  std::set<std::string> origins;  // the hosts with "http://" in front

  static AllowedPeers for_port(int port);
};

// The headers the decision reads, byte for byte as sent (no percent-decoding); absent when the request
// did not send one. `repeated` is set when Host or Origin came on more than one line.
struct TrustHeaders {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;
  bool repeated = false;
};

// Reads are trusted when the Host is one of ours. Writes also need an Origin that is ours or "null"
// (or none), and a Sec-Fetch-Site that is absent, "same-origin" or "none". A request that repeats Host
// or Origin is never trusted. Never throws.
bool trusted(const AllowedPeers& peers, const TrustHeaders& headers, bool writing);

// One request as a listener's trust rule sees it.
struct TrustRequest {
  TrustHeaders headers;
  bool writing = false;
  int port = 0;                         // the port the listener is bound to
  std::string client;                   // the client's address, as text
  std::string target{};                 // path and query, as sent
  std::optional<std::string> cookie{};  // the Cookie header
  bool secure = false;                  // the listener speaks TLS
};

// A rule's answer: whether the request may go on, and the cookie a granted answer carries (the phone's
// key handed over in its link is kept as a cookie from then on).
struct Verdict {
  bool trusted = false;
  std::optional<std::string> grant{};  // a Set-Cookie value

  Verdict(bool yes = false) : trusted(yes) {}  // NOLINT: a plain yes or no is a verdict
  explicit operator bool() const { return trusted; }
};

// A listener's trust rule: whether the request may go on to the route table. Never throws.
using TrustRule = std::function<Verdict(const TrustRequest&)>;

// The rule of the listener on 127.0.0.1: `trusted` with the peers of the bound port.
TrustRule loopback_trust();

// The phone setting as the phone listener's threads read it, changed whole by whoever switches it.
class PhoneKeys {
 public:
  explicit PhoneKeys(phone::PhoneState state = {}) : state_(std::move(state)) {}
  phone::PhoneState get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void set(phone::PhoneState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }

 private:
  mutable std::mutex mutex_;
  phone::PhoneState state_;
};

// On the home network a random key is the whole boundary; a private client address and a Host that
// names this machine make a key that got out usable only from inside the house. In order: the setting
// is on with a key, the client is private, the Host names this machine on the listener's port, the
// path does not act on this computer, and the key comes either as `k` in a GET's query (granted: the
// answer sets the cookie) or in the cookie. A write must also carry no Origin but our own
// ("{scheme}://{host}") and a Sec-Fetch-Site that is absent, "same-origin" or "none". A repeated Host
// or Origin is refused. Never throws.
Verdict phone_trusted(const phone::PhoneState& state, const TrustRequest& request);

// The rule of the listener on the home network, over the setting `keys` holds; without one, it refuses
// every request.
TrustRule phone_trust(std::shared_ptr<const PhoneKeys> keys = nullptr);

}  // namespace ferrowin::web
