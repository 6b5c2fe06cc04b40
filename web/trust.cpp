#include "web/trust.hpp"

#include "util/text.hpp"

namespace ferrowin::web {

AllowedPeers AllowedPeers::for_port(int port) {
  AllowedPeers peers;
  for (const char* name : {"127.0.0.1", "localhost"}) {
    std::string host = std::string(name) + ":" + std::to_string(port);
    peers.origins.insert("http://" + host);
    peers.hosts.insert(std::move(host));
  }
  return peers;
}

bool trusted(const AllowedPeers& peers, const TrustHeaders& headers, bool writing) {
  // Two lines leave it to each reader which one counts; no reader may be the one that guessed wrong.
  if (headers.repeated) return false;
  if (!peers.hosts.contains(util::ascii_lower(headers.host.value_or("")))) return false;
  if (!writing) return true;
  if (headers.origin) {
    std::string origin = util::ascii_lower(*headers.origin);
    if (origin != "null" && !peers.origins.contains(origin)) return false;
  }
  return !headers.fetch_site || *headers.fetch_site == "same-origin" || *headers.fetch_site == "none";
}

TrustRule loopback_trust() {
  return [](const TrustRequest& request) {
    return trusted(AllowedPeers::for_port(request.port), request.headers, request.writing);
  };
}

TrustRule phone_trust() {
  return [](const TrustRequest&) { return false; };
}

}  // namespace ferrowin::web
