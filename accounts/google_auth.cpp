/*
 * Runs Google's OAuth sign-in with PKCE and the authorized calls that follow. begin files an
 * Attempt under a random state in a process-wide table and returns the address to open; finish
 * takes that attempt back out by its state, trades the code for tokens and asks Google which
 * account it was. Later, access_token turns the kept refresh token into an access token, and
 * revoke ends the grant. Requests go through form_post or call, and both use exchange, which turns
 * transport failures into AuthError.
 */
#include "accounts/google_auth.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <sstream>

#include "util/http_client.hpp"
#include "util/json_text.hpp"

namespace ferrowin::accounts {

namespace {

using nlohmann::json;

constexpr std::string_view NO_CLIENT =
    "This copy of Ferrowin shipped without a Google client, so there is nothing to redirect to. Use “Set up "
    "mail "
    "connection” to enter one — it takes a few minutes in Google Cloud Console.";
constexpr std::string_view LINK_EXPIRED = "That sign-in link has expired. Try connecting again.";
constexpr std::string_view NO_LASTING_GRANT =
    "Google did not return a lasting grant. Try again, and make sure you approve every box on the consent "
    "screen.";
constexpr std::string_view NO_ADDRESS = "Google did not say which account was connected.";
constexpr std::string_view GRANT_ENDED =
    "Google has ended this account's grant. Connect it again to keep reading it.";
constexpr std::string_view NEEDS_CONNECTING = "This account needs to be connected again.";
constexpr std::string_view UNREADABLE_ANSWER = "Google sent an answer that could not be read.";

// One started sign-in, kept in memory only: a restart forgets it.
struct Attempt {
  // Leaves the process only in finish's token request; the address from begin carries its hash, so
  // the code alone cannot be exchanged.
  std::string verifier;
  int port = 0;
  std::int64_t began = 0;  // seconds since the Unix epoch
  std::vector<std::string> scopes;
};

// Sign-ins under way, by state. Request threads start and finish them at once, so every insertion,
// sweep and take-out is one step under the lock.
class PendingTable {
 public:
  // The sweep runs after the insertion, and the new entry stays because its age is zero. An age of
  // exactly PENDING_SECONDS also stays, as the test is strictly greater.
  void put(const std::string& state, Attempt attempt, std::int64_t now) {
    std::lock_guard lock(mutex_);
    attempts_[state] = std::move(attempt);
    std::erase_if(attempts_, [now](const auto& entry) { return now - entry.second.began > PENDING_SECONDS; });
  }
  // Finding and erasing share one lock hold, so when two callbacks bring the same state, one gets
  // the attempt and the other nothing.
  std::optional<Attempt> take(const std::string& state) {
    std::lock_guard lock(mutex_);
    auto found = attempts_.find(state);
    if (found == attempts_.end()) return std::nullopt;
    Attempt attempt = std::move(found->second);
    attempts_.erase(found);
    return attempt;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Attempt> attempts_;
};

// Shared by the whole process because begin and finish run on different GoogleAuth objects:
// Connect::google makes a new one per call.
PendingTable& pending() {
  static PendingTable table;
  return table;
}

// Three bytes become four characters of six bits each; a tail of one byte gives two and a tail of
// two gives three. So 24 bytes give 32 characters, and 64 give 84 + 2 = 86.
std::string base64url(const unsigned char* bytes, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for a size of 0 or 1.
  for (; i + 2 < size; i += 3) {
    const unsigned v = (bytes[i] << 16u) | (bytes[i + 1] << 8u) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += ALPHABET[(v >> shift) & 63u];
  }
  if (size - i == 1) {
    // The single byte 0x4D becomes 0x4D0000, whose top two groups are 19 and 16: "TQ".
    const unsigned v = bytes[i] << 16u;
    out += ALPHABET[(v >> 18) & 63u];
    out += ALPHABET[(v >> 12) & 63u];
  } else if (size - i == 2) {
    const unsigned v = (bytes[i] << 16u) | (bytes[i + 1] << 8u);
    for (int shift : {18, 12, 6}) out += ALPHABET[(v >> shift) & 63u];
  }
  return out;  // never padded: the verifier, challenge and state are sent without "="
}

// Throws instead of going on with an unfilled buffer, since the verifier and the state must be
// unpredictable.
std::string random_text(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    throw AuthError("The system's random source failed, so no sign-in could be started.");
  return base64url(buffer.data(), buffer.size());
}

// Hashes the verifier's text, not the random bytes behind it, because Google repeats the hash on
// the code_verifier string it receives. The 32 digest bytes come out as 43 characters.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw AuthError("The sign-in could not be prepared.");
  return base64url(digest, length);
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Runs of white space act as one separator, so an empty or blank text gives no words, which finish
// tests for.
std::vector<std::string> split_space(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

std::string refused(int status) {
  return "Google refused the request (" + std::to_string(status) + ").";
}

util::HttpResponse exchange(util::HttpRequest request) {
  request.timeout = TIMEOUT;
  request.connect_timeout = std::min<std::chrono::milliseconds>(request.connect_timeout, TIMEOUT);
  try {
    return util::http_request(request);
  } catch (const util::HttpError& error) {
    if (error.kind() == util::HttpError::Kind::too_large) {
      AuthError oversized(std::string("Google's answer was too large to take: ") + error.what());
      oversized.too_large = true;
      throw oversized;
    }
    AuthError unreachable(std::string("Could not reach Google: ") + error.what());
    unreachable.unreachable = true;
    throw unreachable;
  }
}

// An answer's body as JSON; empty text reads as an empty object, anything unreadable as discarded.
json body_json(const std::string& body) {
  // A success without a body thus still passes the object check in form_post.
  if (body.empty()) return json::object();
  return util::parse_json(body);
}

std::string text_member(const json& doc, const char* key) {
  return util::member_text(doc, key).value_or("");
}

}  // namespace

// A base replaces the host for all paths and is joined as it is, so it should not end in a slash.
// Without one, the first matching prefix decides, and the last return serves paths that match
// none.
std::string google_endpoint(const std::optional<std::string>& base, std::string_view path) {
  if (base) return *base + std::string(path);
  struct Host {
    std::string_view prefix;
    std::string_view host;
  };
  static constexpr Host HOSTS[] = {
      {"/o/oauth2/", "https://accounts.google.com"}, {"/token", "https://oauth2.googleapis.com"},
      {"/revoke", "https://oauth2.googleapis.com"},  {"/v1/userinfo", "https://openidconnect.googleapis.com"},
      {"/gmail/", "https://gmail.googleapis.com"},   {"/calendar/", "https://www.googleapis.com"},
      {"/tasks/", "https://tasks.googleapis.com"},
  };
  for (const Host& h : HOSTS) {
    if (path.starts_with(h.prefix)) return std::string(h.host) + std::string(path);
  }
  return "https://www.googleapis.com" + std::string(path);
}

// begin and finish both build the address here, port included, since Google refuses the exchange
// when the two differ.
std::string redirect_uri(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/oauth/callback";
}

GoogleAuth::GoogleAuth(std::optional<std::string> base, util::Clock clock)
    : base_(std::move(base)), clock_(std::move(clock)) {}

std::string GoogleAuth::endpoint(std::string_view path) const {
  return google_endpoint(base_, path);
}

std::string GoogleAuth::begin(std::string_view client_id, const std::vector<std::string>& scopes,
                              int port) const {
  if (client_id.empty()) throw AuthError(std::string(NO_CLIENT));
  Attempt attempt;
  attempt.verifier = random_text(64);
  attempt.port = port;
  const std::int64_t now = clock_().unix_micros() / 1'000'000;
  attempt.began = now;
  attempt.scopes = scopes;
  // Computed before put, which moves the attempt and its verifier away.
  const std::string challenge = challenge_of(attempt.verifier);
  const std::string state = random_text(24);
  pending().put(state, std::move(attempt), now);

  // The identity scopes are added to the request alone, not to attempt.scopes; identity needs them
  // to learn the address.
  std::vector<std::string> asked(IDENTITY_SCOPES.begin(), IDENTITY_SCOPES.end());
  asked.insert(asked.end(), scopes.begin(), scopes.end());
  // Offline access together with the consent prompt makes Google issue a refresh token even to a
  // user who approved before; finish fails without one.
  return endpoint("/o/oauth2/v2/auth") + "?" +
         util::form_encode({{"client_id", std::string(client_id)},
                            {"redirect_uri", redirect_uri(port)},
                            {"response_type", "code"},
                            {"scope", joined(asked)},
                            {"state", state},
                            {"code_challenge", challenge},
                            {"code_challenge_method", "S256"},
                            {"access_type", "offline"},
                            {"prompt", "consent"}});
}

SignedIn GoogleAuth::finish(std::string_view client_id, std::string_view client_secret, std::string_view code,
                            std::string_view state) const {
  // Taken out before the exchange: a link can be used once, whatever the exchange's outcome.
  const std::optional<Attempt> attempt = pending().take(std::string(state));
  // An unknown state, one already used and one swept or lost in a restart all end here.
  if (!attempt) throw AuthError(std::string(LINK_EXPIRED));
  const json answer = form_post("/token", {{"client_id", std::string(client_id)},
                                           {"client_secret", std::string(client_secret)},
                                           {"code", std::string(code)},
                                           {"code_verifier", attempt->verifier},
                                           {"grant_type", "authorization_code"},
                                           {"redirect_uri", redirect_uri(attempt->port)}});
  const std::string access = text_member(answer, "access_token");
  const std::string refresh = text_member(answer, "refresh_token");
  if (access.empty() || refresh.empty()) throw AuthError(std::string(NO_LASTING_GRANT));
  SignedIn done;
  done.email = identity(access);
  done.refresh_token = refresh;
  done.scopes = split_space(text_member(answer, "scope"));
  // Used when Google names no scopes; otherwise the granted list wins, as the user may have left
  // boxes unticked.
  if (done.scopes.empty()) done.scopes = attempt->scopes;
  return done;
}

std::string GoogleAuth::identity(std::string_view access_token) const {
  const json answer = call("GET", endpoint("/v1/userinfo"), access_token);
  const std::string email = text_member(answer, "email");
  if (email.empty()) throw AuthError(std::string(NO_ADDRESS));
  return email;
}

std::string GoogleAuth::access_token(std::string_view client_id, std::string_view client_secret,
                                     std::string_view refresh) const {
  const json answer = form_post("/token", {{"client_id", std::string(client_id)},
                                           {"client_secret", std::string(client_secret)},
                                           {"refresh_token", std::string(refresh)},
                                           {"grant_type", "refresh_token"}});
  const std::string access = text_member(answer, "access_token");
  // A success answer without a token is reported as an ended grant, not as a plain failure, so
  // callers can ask for reconnecting.
  if (access.empty()) throw ExpiredGrant(std::string(NEEDS_CONNECTING));
  return access;
}

// Failures become false so that a caller already handling an error or unlinking can carry on.
bool GoogleAuth::revoke(std::string_view refresh) const {
  try {
    form_post("/revoke", {{"token", std::string(refresh)}});
    return true;
  } catch (const AuthError&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

json GoogleAuth::form_post(std::string_view path, const Params& fields) const {
  util::HttpRequest request;
  request.method = "POST";
  request.url = endpoint(path);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = util::form_encode(fields);
  const util::HttpResponse answer = exchange(std::move(request));
  const json doc = body_json(answer.body);
  if (answer.status >= 200 && answer.status < 300) {
    // Something between here and Google (a hotel's sign-in page, a proxy) may answer in its place: an
    // answer that is not Google's JSON says nothing about the grant.
    if (!doc.is_object()) throw AuthError(std::string(UNREADABLE_ANSWER));
    return doc;
  }
  const std::string error = text_member(doc, "error");
  const std::string description = text_member(doc, "error_description");
  // Checked before the description so that this case keeps its own type. It can arise in finish as
  // well, for a code Google no longer accepts.
  if (error == "invalid_grant") throw ExpiredGrant(std::string(GRANT_ENDED));
  // Without a description the status speaks: 503 gives "Google refused the request (503)."
  throw AuthError(description.empty() ? refused(answer.status) : description);
}

json GoogleAuth::call(std::string_view method, const std::string& url, std::string_view token,
                      const std::optional<json>& body, const std::optional<Params>& params) const {
  util::HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  // Parameters join an existing query with "&": a url ending in ?a=1 with b=2 added ends in
  // ?a=1&b=2.
  if (params && !params->empty())
    request.url += (url.find('?') == std::string::npos ? "?" : "&") + util::form_encode(*params);
  request.headers = {{"Authorization", "Bearer " + std::string(token)}, {"Accept", "application/json"}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  const util::HttpResponse answer = exchange(std::move(request));
  const json doc = body_json(answer.body);
  if (answer.status < 200 || answer.status >= 300) {
    // Here the error is an object with a message, unlike the plain text error that form_post
    // reads. The status goes along so callers can act on it.
    const json* error = util::member(doc, "error");
    const std::string message = error != nullptr ? text_member(*error, "message") : "";
    throw AuthError(message.empty() ? refused(answer.status) : message, answer.status);
  }
  // Looser than form_post: arrays and an empty body, read as {}, are accepted, and text that does
  // not parse is refused.
  if (doc.is_discarded()) throw AuthError(std::string(UNREADABLE_ANSWER), answer.status);
  return doc;
}

}  // namespace ferrowin::accounts
