#pragma once

// Who may talk to the loopback server. A page served under another name that resolves to 127.0.0.1
// (DNS rebinding) sends a foreign Host; a web page posting from elsewhere sends its own Origin or a
// Sec-Fetch-Site of cross-site. The page itself, the status companion and command-line tools pass.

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

// The headers the decision reads; absent when the request did not send one.
struct TrustHeaders {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;
};

// Reads are trusted when the Host is one of ours. Writes also need an Origin that is ours or "null"
// (or none), and a Sec-Fetch-Site that is absent, "same-origin" or "none". Never throws.
bool trusted(const AllowedPeers& peers, const TrustHeaders& headers, bool writing);

}  // namespace ferrowin::web
