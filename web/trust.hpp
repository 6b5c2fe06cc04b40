#pragma once

// Who may talk to a listener. On loopback: a page served under another name that resolves to 127.0.0.1
// (DNS rebinding) sends a foreign Host; a web page posting from elsewhere sends its own Origin or a
// Sec-Fetch-Site of cross-site. The page itself, the status companion and command-line tools pass.
// Each listener carries its own rule; every rule reads the trust headers exactly as they were sent.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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
  int port = 0;        // the port the listener is bound to
  std::string client;  // the client's address, as text
};

// A listener's trust rule: whether the request may go on to the route table. Never throws.
using TrustRule = std::function<bool(const TrustRequest&)>;

// The rule of the listener on 127.0.0.1: `trusted` with the peers of the bound port.
TrustRule loopback_trust();
// The rule of the listener on the home network. Until phone access exists it refuses every request,
// so a listener given it answers nothing but refusals.
TrustRule phone_trust();

}  // namespace ferrowin::web
