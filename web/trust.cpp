/*
 * Decides for each request whether it may reach the routes. Two factories return the rule a
 * listener calls: the loopback one compares the headers with names built from the bound port, the
 * phone one also demands a private client and a key. Both refuse at the first failed check, and
 * look at Origin and Sec-Fetch-Site for writes only.
 */
#include "web/trust.hpp"

#include "util/text.hpp"

namespace ferrowin::web {

AllowedPeers AllowedPeers::for_port(int port) {
  AllowedPeers peers;
  for (const char* name : {"127.0.0.1", "localhost"}) {
    std::string host = std::string(name) + ":" + std::to_string(port);
    // The origin goes in first because the next line moves host away.
    peers.origins.insert("http://" + host);
    peers.hosts.insert(std::move(host));
  }
  return peers;
}

bool trusted(const AllowedPeers& peers, const TrustHeaders& headers, bool writing) {
  // Two lines leave it to each reader which one counts; no reader may be the one that guessed wrong.
  if (headers.repeated) return false;
  // A missing Host becomes an empty string, which for_port never puts in the set, so it is
  // refused.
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

Verdict phone_trusted(const phone::PhoneState& state, const TrustRequest& request) {
  if (!state.enabled || !state.key || state.key->empty()) return false;
  const auto& headers = request.headers;
  if (headers.repeated) return false;
  if (!phone::private_client(request.client)) return false;
  const std::string host = util::ascii_lower(headers.host.value_or(""));
  if (!phone::host_allowed(host, request.port)) return false;
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  if (phone::computer_only(path) || phone::computer_only(request.target)) return false;

  Verdict verdict;
  if (!request.writing) {
    // A wrong or absent key in the query is no refusal yet: the cookie is tried next. Only a key
    // from the query sets a grant.
    const auto offered = util::query_value(request.target, "k");
    if (offered && phone::key_matches(*offered, *state.key)) {
      verdict.trusted = true;
      verdict.grant = phone::grant_cookie(*state.key, request.secure);
    }
  }
  if (!verdict.trusted) {
    const auto kept = request.cookie ? phone::cookie_value(*request.cookie) : std::nullopt;
    if (!kept || !phone::key_matches(*kept, *state.key)) return false;
    verdict.trusted = true;
  }
  if (!request.writing) return verdict;

  if (headers.origin) {
    // Unlike on loopback, an Origin of "null" fails here, as it never equals this text.
    const std::string own = std::string(request.secure ? "https://" : "http://") + host;
    if (util::ascii_lower(*headers.origin) != own) return false;
  }
  const auto& site = headers.fetch_site;
  if (site && *site != "same-origin" && *site != "none") return false;
  return verdict;
}

TrustRule phone_trust(std::shared_ptr<const PhoneKeys> keys) {
  return [keys = std::move(keys)](const TrustRequest& request) -> Verdict {
    if (!keys) return false;
    // get() returns a copy, so the whole check sees one setting even if set() runs meanwhile.
    return phone_trusted(keys->get(), request);
  };
}

}  // namespace ferrowin::web
