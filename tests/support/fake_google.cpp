/*
 * Plays Google's sign-in and API host on a loopback port: consent, code exchange with a PKCE
 * check, refresh, revocation, user info, and API calls answered by canned replies or handlers a
 * test adds. Consent stores a code, the token endpoint trades it for a refresh token with a grant
 * behind it, and each access token points back to that refresh token. API calls follow this chain
 * in reverse to find the account. One non-recursive mutex guards the state: endpoints and public
 * methods take it, while the issuing and checking helpers expect it held. Clients must be
 * registered before they can sign in.
 */
#include "tests/support/fake_google.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "tests/support/fake_google_api.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace ferrowin::testing {

namespace {

using nlohmann::json;
using Form = std::map<std::string, std::string>;

// A SHA-256 digest has 32 bytes, which make 43 characters of base64url without padding, the length
// authorize demands of a challenge.
std::string s256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return unpadded_base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Every 3 bytes become 4 characters, so the 24 bytes used for codes and tokens give 32.
std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  return unpadded_base64url(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
}

// The first of several equal names wins, since emplace does not overwrite. "a=1&b&a=2" gives a as
// "1" and b as an empty string.
Form parse_form(std::string_view text) {
  Form out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no further "&" the search returns npos, which min turns into the text's length. The
    // next start is then past the end and the loop finishes.
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Without "=" the position is npos, so the whole pair is taken as the name.
      const std::string name = util::percent_decode(pair.substr(0, eq));
      const std::string value = eq == std::string_view::npos ? "" : util::percent_decode(pair.substr(eq + 1));
      out.emplace(name, value);
    }
    start = end + 1;
  }
  return out;
}

// A missing field and an empty one look the same to callers, which is why they test for emptiness
// alone.
std::string get(const Form& form, const std::string& key) {
  const auto found = form.find(key);
  return found == form.end() ? std::string() : found->second;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// The flat OAuth shape used by the sign-in endpoints; API errors use the nested one from
// error_body.
void oauth_error(httplib::Response& res, int status, const std::string& error,
                 const std::string& description) {
  send_json(res, status, {{"error", error}, {"error_description", description}});
}

// Google's consent screen refusing a malformed request is a page, not a redirect.
void error_page(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content("<!doctype html><title>Error</title><p>" + text + "</p>", "text/html; charset=utf-8");
}

}  // namespace

struct FakeGoogle::Impl {
  struct Code {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::string scope;
    std::string email;
  };
  struct Grant {
    std::string client_id;
    std::string email;
    std::string scope;
    // Ended grants are marked and kept, so revoked can tell an ended token from one that was never
    // issued.
    bool ended = false;
  };
  struct Canned {
    int status;
    std::string body;
    std::string type;
  };

  // Lets the state route call the public state method, which collects its answer from the other
  // accessors.
  FakeGoogle* owner = nullptr;
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::string> clients;  // id -> secret
  std::string account{DEFAULT_ACCOUNT};
  bool deny = false;
  bool no_refresh = false;
  // While empty, the scope asked for at consent is granted unchanged.
  std::optional<std::string> granted_scope;
  bool no_email = false;
  bool no_access_on_refresh = false;
  std::optional<FakeReply> token_stand_in;
  std::map<std::string, Code> codes;
  // The grants map is sorted by its random tokens, so the order of issue has to be kept
  // separately.
  std::vector<std::string> refresh_order;
  std::map<std::string, Grant> grants;        // by refresh token
  std::map<std::string, std::string> access;  // access token -> refresh token
  std::vector<std::string> seen_secrets;      // verifiers and client secrets that were sent
  // Keyed by method and path without the query, so one canned reply serves a path whatever its
  // parameters.
  std::map<std::pair<std::string, std::string>, Canned> canned;
  std::vector<FakeApi> apis;
  std::vector<FakeRequest> log;

  // Under the lock.
  std::string issue_access(const std::string& refresh) {
    std::string token = "ya29.fake-" + random_token(24);
    // Pointing at the refresh token, not at the account, means that ending one grant disables all
    // its access tokens without a search through this map.
    access[token] = refresh;
    return token;
  }
  std::string issue_refresh(const std::string& client_id, const std::string& email,
                            const std::string& scope) {
    std::string token = "1//fake-refresh-" + random_token(24);
    grants[token] = Grant{client_id, email, scope, false};
    refresh_order.push_back(token);
    return token;
  }
  // The grant behind a bearer token, or null when the token is unknown or its grant ended.
  const Grant* bearer(const httplib::Request& req) const {
    // The scheme must match exactly, including case, and its seven characters are cut off before
    // the lookup. The returned pointer leads into the map, so callers copy what they need before
    // releasing the lock.
    const std::string header = req.get_header_value("Authorization");
    if (!header.starts_with("Bearer ")) return nullptr;
    const auto token = access.find(header.substr(7));
    if (token == access.end()) return nullptr;
    const auto grant = grants.find(token->second);
    return grant == grants.end() || grant->second.ended ? nullptr : &grant->second;
  }
  bool client_ok(const Form& form) {
    // Noted before the comparison, so a wrong secret that was sent is also listed by secrets().
    if (!get(form, "client_secret").empty()) seen_secrets.push_back(get(form, "client_secret"));
    const auto found = clients.find(get(form, "client_id"));
    return found != clients.end() && found->second == get(form, "client_secret");
  }

  static FakeRequest seen(const httplib::Request& req) {
    FakeRequest r{req.method, req.path, req.target, {}, req.body};
    // Names are stored in lower case so that tests can look them up in one spelling; of a repeated
    // header only one value remains.
    for (const auto& [name, value] : req.headers) r.headers[util::ascii_lower(name)] = value;
    return r;
  }
  void record(const httplib::Request& req) {
    // The copy is made before locking, and the lock is released on return, because the handler
    // called next takes it again.
    FakeRequest r = seen(req);
    std::lock_guard lock(mutex);
    log.push_back(std::move(r));
  }

  void authorize(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void revoke(const httplib::Request& req, httplib::Response& res);
  void userinfo(const httplib::Request& req, httplib::Response& res);
  void api(const httplib::Request& req, httplib::Response& res);
  void routes();
};

// Client, redirect address and parameters are checked in that order and answered with a page. Only
// then is denial considered, so a malformed request gets its error page even while consent is
// being denied.
void FakeGoogle::Impl::authorize(const httplib::Request& req, httplib::Response& res) {
  const Form q = parse_form(req.target.substr(std::min(req.target.find('?'), req.target.size()) + 1));
  const std::string redirect = get(q, "redirect_uri");
  std::lock_guard lock(mutex);
  if (!clients.contains(get(q, "client_id")))
    return error_page(res, 401, "Error 401: invalid_client. The OAuth client was not found.");
  // Only loopback addresses over plain HTTP are accepted, with any port and path.
  if (!redirect.starts_with("http://127.0.0.1:") && !redirect.starts_with("http://localhost:"))
    return error_page(res, 400, "Error 400: redirect_uri_mismatch");
  if (get(q, "response_type") != "code" || get(q, "code_challenge_method") != "S256" ||
      get(q, "code_challenge").size() != 43 || get(q, "state").empty())
    return error_page(res, 400, "Error 400: invalid_request");
  const std::string back = redirect + "?state=" + httplib::detail::encode_query_param(get(q, "state"));
  if (deny) return res.set_redirect(back + "&error=access_denied", 302);
  const std::string code = "4/0fake-" + random_token(24);
  // Keeps what the exchange must match later. The account is fixed here, so a set_account between
  // consent and exchange does not change who signed in.
  codes[code] = Code{get(q, "client_id"), redirect, get(q, "code_challenge"), get(q, "scope"), account};
  res.set_redirect(back + "&code=" + httplib::detail::encode_query_param(code) + "&scope=" +
                       httplib::detail::encode_query_param(get(q, "scope")) + "&authuser=0&prompt=consent",
                   302);
}

void FakeGoogle::Impl::token(const httplib::Request& req, httplib::Response& res) {
  // The comparison is exact, so even a charset parameter after the type is refused.
  if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
    return oauth_error(res, 400, "invalid_request", "Bad Request");
  const Form form = parse_form(req.body);
  std::lock_guard lock(mutex);
  if (token_stand_in) {
    res.status = token_stand_in->status;
    res.set_content(token_stand_in->body, token_stand_in->content_type);
    return;
  }
  if (!client_ok(form)) return oauth_error(res, 401, "invalid_client", "Unauthorized");
  const std::string kind = get(form, "grant_type");
  if (kind == "authorization_code") {
    if (!get(form, "code_verifier").empty()) seen_secrets.push_back(get(form, "code_verifier"));
    const auto found = codes.find(get(form, "code"));
    if (found == codes.end()) return oauth_error(res, 400, "invalid_grant", "Malformed auth code.");
    // Copied, because erasing the entry invalidates the iterator. As the erase precedes the
    // checks, an exchange that fails on the redirect address or the verifier uses up the code as
    // well.
    const Code code = found->second;
    codes.erase(found);  // a code is good for one exchange
    if (code.client_id != get(form, "client_id") || code.redirect_uri != get(form, "redirect_uri"))
      return oauth_error(res, 400, "redirect_uri_mismatch", "Bad Request");
    // Hashing the verifier must reproduce the challenge stored at consent, which ties the exchange
    // to whoever started the sign-in.
    if (s256(get(form, "code_verifier")) != code.challenge)
      return oauth_error(res, 400, "invalid_grant", "Invalid code verifier.");
    const std::string scope = granted_scope.value_or(code.scope);
    // Issued even when the answer will leave it out, because the access token needs a grant to
    // point to. It therefore appears in refresh_tokens() either way.
    const std::string refresh = issue_refresh(code.client_id, code.email, scope);
    // The lifetime is only reported. No clock runs here; access tokens stop working when
    // expire_access_tokens clears them or their grant ends.
    json answer{{"access_token", issue_access(refresh)}, {"expires_in", 3599}};
    if (!no_refresh) answer["refresh_token"] = refresh;
    answer["scope"] = scope;
    answer["token_type"] = "Bearer";
    return send_json(res, 200, answer);
  }
  if (kind == "refresh_token") {
    const auto grant = grants.find(get(form, "refresh_token"));
    // An unknown token, an ended grant and another client's token all get the same answer, so a
    // client cannot tell them apart.
    if (grant == grants.end() || grant->second.ended || grant->second.client_id != get(form, "client_id"))
      return oauth_error(res, 400, "invalid_grant", "Token has been expired or revoked.");
    if (no_access_on_refresh) return send_json(res, 200, {{"expires_in", 3599}, {"token_type", "Bearer"}});
    // No new refresh token is sent and earlier access tokens stay valid, so one grant can have
    // several at once.
    return send_json(res, 200,
                     {{"access_token", issue_access(grant->first)},
                      {"expires_in", 3599},
                      {"scope", grant->second.scope},
                      {"token_type", "Bearer"}});
  }
  oauth_error(res, 400, "unsupported_grant_type", "Invalid grant_type: " + kind);
}

void FakeGoogle::Impl::revoke(const httplib::Request& req, httplib::Response& res) {
  const Form form = parse_form(req.body);
  std::lock_guard lock(mutex);
  const std::string token = get(form, "token");
  auto grant = grants.find(token);
  if (grant == grants.end()) {
    // An access token is accepted too and is followed to its grant, so either kind ends the whole
    // grant.
    if (const auto through = access.find(token); through != access.end())
      grant = grants.find(through->second);
  }
  // Revoking a second time lands here as well, because the grant is still present but marked as
  // ended.
  if (grant == grants.end() || grant->second.ended)
    return oauth_error(res, 400, "invalid_token", "Token expired or revoked");
  grant->second.ended = true;
  send_json(res, 200, json::object());
}

void FakeGoogle::Impl::userinfo(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex);
  const Grant* grant = bearer(req);
  if (grant == nullptr) return oauth_error(res, 401, "invalid_request", "Invalid Credentials");
  // Derived from the address, so one account keeps the same id throughout a run. The remainder
  // leaves at most eight digits after the fixed prefix.
  json answer{{"sub", "1099" + std::to_string(std::hash<std::string>{}(grant->email) % 100000000)}};
  if (!no_email) {
    answer["email"] = grant->email;
    answer["email_verified"] = true;
  }
  send_json(res, 200, answer);
}

// Whatever the reply needs is copied under the lock, which is then released before the handlers
// run. A handler may therefore call this fake's own methods, which lock the same mutex, without
// blocking itself.
void FakeGoogle::Impl::api(const httplib::Request& req, httplib::Response& res) {
  std::string holder;
  std::optional<Canned> put;
  std::vector<FakeApi> served;
  {
    std::lock_guard lock(mutex);
    const Grant* grant = bearer(req);
    if (grant == nullptr) {
      res.status = 401;
      res.set_content(
          error_body(401,
                     "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                     "login cookie or other valid authentication credential.",
                     "UNAUTHENTICATED"),
          "application/json; charset=UTF-8");
      return;
    }
    holder = grant->email;
    // A canned reply still requires a valid bearer token, and it takes precedence over the
    // handlers.
    if (const auto found = canned.find({req.method, req.path}); found != canned.end()) put = found->second;
    served = apis;
  }
  FakeReply reply{404, error_body(404, "Not Found", "NOT_FOUND")};
  if (put) {
    reply = FakeReply{put->status, put->body, put->type};
  } else {
    const FakeRequest request = seen(req);
    // Handlers are tried in the order they were added and the first to return true wins. Each
    // starts with a fresh reply, so whatever a declining handler wrote is dropped.
    for (const auto& serve : served) {
      FakeReply answered;
      if (serve(request, holder, answered)) {
        reply = std::move(answered);
        break;
      }
    }
  }
  res.status = reply.status;
  if (reply.hang_up) {
    // Announces a body and then fails to provide it, so the client sees the connection break off.
    // The minimum of one byte makes sure that something is still owed when the body is empty.
    res.set_content_provider(std::max<std::size_t>(reply.body.size(), 1), reply.content_type,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
}

void FakeGoogle::Impl::routes() {
  // Each request is recorded before it is answered (so a test that has its answer finds it counted)
  // and after its body was read.
  auto recorded = [this](void (Impl::*answer)(const httplib::Request&, httplib::Response&)) {
    return [this, answer](const httplib::Request& req, httplib::Response& res) {
      record(req);
      (this->*answer)(req, res);
    };
  };
  server.Get("/o/oauth2/v2/auth", recorded(&Impl::authorize));
  server.Post("/token", recorded(&Impl::token));
  server.Post("/revoke", recorded(&Impl::revoke));
  server.Get("/v1/userinfo", recorded(&Impl::userinfo));
  // Not recorded, so asking for the state does not change the request counts in it. It takes no
  // lock, since state() calls methods that lock for themselves.
  server.Get("/_fake/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(owner->state().dump(), "application/json");
  });
  // Routes are tried in the order of registration, so these catch-all patterns must come last or
  // they would swallow the named endpoints.
  server.Get(".*", recorded(&Impl::api));
  server.Post(".*", recorded(&Impl::api));
  server.Put(".*", recorded(&Impl::api));
  server.Patch(".*", recorded(&Impl::api));
  server.Delete(".*", recorded(&Impl::api));
}

FakeGoogle::FakeGoogle() : impl_(std::make_unique<Impl>()) {
  // The owner and the routes are in place before the server thread starts, so no request can find
  // them unset.
  impl_->owner = this;
  impl_->routes();
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake Google could not bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Stopping a server that has not begun listening does nothing, so it must be listening before
  // anyone may stop it.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGoogle::~FakeGoogle() {
  impl_->server.stop();
  // The join ends the thread that uses Impl before Impl is destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeGoogle::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Adding an id again replaces its secret, and later token requests are checked against the new
// one.
void FakeGoogle::add_client(const std::string& id, const std::string& secret) {
  std::lock_guard lock(impl_->mutex);
  impl_->clients[id] = secret;
}
void FakeGoogle::set_account(const std::string& email) {
  std::lock_guard lock(impl_->mutex);
  impl_->account = email;
}
void FakeGoogle::deny_consent(bool deny) {
  std::lock_guard lock(impl_->mutex);
  impl_->deny = deny;
}
void FakeGoogle::omit_refresh_token(bool omit) {
  std::lock_guard lock(impl_->mutex);
  impl_->no_refresh = omit;
}
void FakeGoogle::set_granted_scope(std::optional<std::string> scope) {
  std::lock_guard lock(impl_->mutex);
  impl_->granted_scope = std::move(scope);
}
void FakeGoogle::userinfo_without_email(bool without) {
  std::lock_guard lock(impl_->mutex);
  impl_->no_email = without;
}
void FakeGoogle::token_endpoint_answers(std::optional<FakeReply> reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->token_stand_in = std::move(reply);
}

void FakeGoogle::refresh_without_access_token(bool without) {
  std::lock_guard lock(impl_->mutex);
  impl_->no_access_on_refresh = without;
}
// The access tokens stay in their map but stop working, since bearer rejects those whose grant has
// ended.
void FakeGoogle::end_grants_of(const std::string& email) {
  std::lock_guard lock(impl_->mutex);
  for (auto& [token, grant] : impl_->grants) {
    if (grant.email == email) grant.ended = true;
  }
}
// The grants are untouched, so a client that gets 401 can still obtain a new access token with its
// refresh token.
void FakeGoogle::expire_access_tokens() {
  std::lock_guard lock(impl_->mutex);
  impl_->access.clear();
}

void FakeGoogle::answer(const std::string& method, const std::string& path, int status,
                        const std::string& body, const std::string& content_type) {
  std::lock_guard lock(impl_->mutex);
  // A later call for the same method and path replaces the earlier reply.
  impl_->canned[{method, path}] = Impl::Canned{status, body, content_type};
}

void FakeGoogle::add_api(FakeApi api) {
  std::lock_guard lock(impl_->mutex);
  impl_->apis.push_back(std::move(api));
}

std::string FakeGoogle::error_body(int code, const std::string& message, const std::string& status) {
  return json{{"error", {{"code", code}, {"message", message}, {"status", status}}}}.dump();
}

// Creates a grant without a consent or an exchange, so nothing is logged. The scopes are joined
// with single spaces: "a" and "b" become "a b". The client id is not checked here, but refreshing
// later needs a registered client.
std::string FakeGoogle::grant(const std::string& client_id, const std::string& email,
                              const std::vector<std::string>& scopes) {
  std::string scope;
  for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
  std::lock_guard lock(impl_->mutex);
  return impl_->issue_refresh(client_id, email, scope);
}

// Issues directly, so no token request appears in the log. An unknown or ended grant gives no
// token.
std::optional<std::string> FakeGoogle::access_token_for(const std::string& refresh) {
  std::lock_guard lock(impl_->mutex);
  const auto grant = impl_->grants.find(refresh);
  if (grant == impl_->grants.end() || grant->second.ended) return std::nullopt;
  return impl_->issue_access(refresh);
}

std::vector<FakeRequest> FakeGoogle::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// The path is compared without its query, and an empty method counts requests of every method.
std::size_t FakeGoogle::count(std::string_view path, std::string_view method) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& r : impl_->log) {
    if (r.path == path && (method.empty() || r.method == method)) ++n;
  }
  return n;
}

// Collects every kind of credential from the live state and from the logged token requests, so
// that a test can look for them where they do not belong.
std::vector<std::string> FakeGoogle::secrets() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out = impl_->seen_secrets;
  // The map's value, bound here to `client`, is the client's secret; the public id is left out.
  for (const auto& [secret, client] : impl_->clients) out.push_back(client);
  for (const auto& [code, details] : impl_->codes) out.push_back(code);
  for (const auto& [token, grant] : impl_->grants) out.push_back(token);
  for (const auto& [token, refresh] : impl_->access) out.push_back(token);
  // Codes already exchanged are in the log of the authorization redirects' answers' requests.
  for (const auto& r : impl_->log) {
    // Exchanged codes have been erased from the map, so the logged request bodies are where they
    // can still be found. Values from refused requests are included too.
    if (r.path != "/token") continue;
    const Form form = parse_form(r.body);
    for (const char* key : {"code", "code_verifier", "client_secret", "refresh_token"}) {
      if (!get(form, key).empty()) out.push_back(get(form, key));
    }
  }
  // unique only drops neighbouring duplicates, so the list has to be sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> FakeGoogle::refresh_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refresh_order;
}

// True for grants ended by end_grants_of as well as by the revoke endpoint, and false for a token
// that was never issued.
bool FakeGoogle::revoked(const std::string& refresh) const {
  std::lock_guard lock(impl_->mutex);
  const auto grant = impl_->grants.find(refresh);
  return grant != impl_->grants.end() && grant->second.ended;
}

// Must not hold the lock itself, because each accessor it calls takes it. The parts are read one
// after another, so a request arriving in between may show in one and not in another.
nlohmann::json FakeGoogle::state() const {
  json counts = json::object();
  for (const auto& r : requests())
    counts[r.method + " " + r.path] = counts.value(r.method + " " + r.path, 0) + 1;
  json refresh = json::array();
  for (const auto& token : refresh_tokens())
    refresh.push_back({{"token", token}, {"revoked", revoked(token)}});
  return {{"port", port_}, {"requests", counts}, {"refresh_tokens", refresh}, {"secrets", secrets()}};
}

// Stands in for the browser: it opens the consent address and hands back the redirect target
// without visiting it. A denied consent is a redirect too and is returned with its error
// parameter, while error pages make this throw.
std::string FakeGoogle::consent(const std::string& authorization_url) const {
  util::HttpRequest request;
  request.url = authorization_url;
  const util::HttpResponse answer = util::http_request(request);
  const auto location = answer.header("location");
  if (answer.status != 302 || !location)
    throw std::runtime_error("no redirect from the consent screen (" + std::to_string(answer.status) +
                             "): " + answer.body);
  return *location;
}

}  // namespace ferrowin::testing
