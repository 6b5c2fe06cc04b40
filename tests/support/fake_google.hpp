#pragma once

// A small stand-in for Google on 127.0.0.1, speaking Google's wire formats: the OAuth 2.0 authorization
// endpoint (a redirect back with a code, or with error=access_denied), the token endpoint (authorization
// codes checked against their PKCE S256 challenge, refresh tokens, invalid_grant answers), OpenID
// userinfo, revocation, and Google's JSON error bodies for every API path. Any other API path answers
// what a test put there with `answer`, after the same bearer-token check Google makes, so the Gmail,
// Calendar and Tasks tests grow it by adding answers. Every request is recorded.
//
// Point the program at it with FERROWIN_GOOGLE_BASE = base(). The same fixture runs as the program
// ferrowin-fake-google for tests that are not C++ (the page tests).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::testing {

// One request as the fake received it.
struct FakeRequest {
  std::string method;
  std::string path;                            // without the query
  std::string target;                          // as sent, query included
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// An API answer of the fake.
struct FakeReply {
  int status = 200;
  std::string body;  // none is sent when empty
  std::string content_type = "application/json; charset=UTF-8";
  bool hang_up = false;  // the connection is closed after the headers, before any of the body
};

// One of Google's APIs served by the fake (Calendar, Tasks, ...): given a request that carries a valid
// access token and the address of the account it belongs to, it fills the reply and answers true, or
// answers false when the request is not its own.
using FakeApi = std::function<bool(const FakeRequest& request, const std::string& account, FakeReply& reply)>;

class FakeGoogle {
 public:
  // The consenting user's address unless set_account says otherwise.
  static constexpr std::string_view DEFAULT_ACCOUNT = "person@example.com";

  // Starts serving on an ephemeral loopback port at once.
  FakeGoogle();
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the value for FERROWIN_GOOGLE_BASE.
  std::string base() const;

  // ---- how the fake behaves -------------------------------------------------------------------
  // Registers an OAuth client; requests naming another client id or secret are refused as Google does.
  void add_client(const std::string& id, const std::string& secret);
  // The account that approves the next consent screens.
  void set_account(const std::string& email);
  // The next consent screens are declined (the redirect carries error=access_denied).
  void deny_consent(bool deny);
  // Code exchanges answer without a refresh token (as Google does when consent was not asked again).
  void omit_refresh_token(bool omit);
  // The `scope` text of token answers instead of the scopes asked for (empty text is allowed).
  void set_granted_scope(std::optional<std::string> scope);
  // Refresh-token exchanges succeed but carry no access token.
  void refresh_without_access_token(bool without);
  // The token endpoint answers `reply` to everything instead of speaking OAuth (as a captive portal or
  // a proxy's sign-in page does, 200 with HTML); none gives Google's own answers back.
  void token_endpoint_answers(std::optional<FakeReply> reply);
  // Userinfo answers without an e-mail address.
  void userinfo_without_email(bool without);
  // Ends every grant of `email` as if the user revoked access in their Google account.
  void end_grants_of(const std::string& email);
  // Makes every access token handed out so far invalid (as when they expire).
  void expire_access_tokens();

  // Answers `method` `path` (without its query) with `status` and `body` for a holder of a valid access
  // token; later answers for the same method and path replace earlier ones.
  void answer(const std::string& method, const std::string& path, int status, const std::string& body,
              const std::string& content_type = "application/json");
  // Serves one more API. APIs are asked in the order added, after the answers put there with `answer`,
  // and outside the fake's own lock, so one may take its time over a request.
  void add_api(FakeApi api);

  // Google's JSON error body: {"error": {"code", "message", "status"}}.
  static std::string error_body(int code, const std::string& message, const std::string& status);

  // A grant made without a consent screen, for tests that start from a linked account: the refresh token.
  std::string grant(const std::string& client_id, const std::string& email,
                    const std::vector<std::string>& scopes);
  // A fresh access token for a refresh token, absent when the grant has ended.
  std::optional<std::string> access_token_for(const std::string& refresh);

  // ---- what happened --------------------------------------------------------------------------
  std::vector<FakeRequest> requests() const;
  // How many requests asked for `path` (without query), with `method` when given.
  std::size_t count(std::string_view path, std::string_view method = {}) const;
  // Every secret value the fake handed out or received: codes, verifiers, refresh and access tokens,
  // client secrets. A test looks for each of them where no secret may appear.
  std::vector<std::string> secrets() const;
  // Refresh tokens handed out, in order, and whether each was revoked.
  std::vector<std::string> refresh_tokens() const;
  bool revoked(const std::string& refresh) const;
  // The state as JSON (for the program's /_fake/state): requests per path, tokens, secrets.
  nlohmann::json state() const;

  // Plays the browser at the consent screen: asks the authorization address and returns where Google
  // sent the browser back to (the Location of its redirect). Throws std::runtime_error when the fake
  // did not redirect (a refused request), with the page's text.
  std::string consent(const std::string& authorization_url) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace ferrowin::testing
