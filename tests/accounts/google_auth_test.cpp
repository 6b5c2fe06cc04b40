// Google sign-in against the fake Google on loopback: the authorization address, the PKCE exchange,
// the table of sign-ins under way, fresh access tokens, revocation and the authenticated call.
#include "accounts/google_auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/support/fake_google.hpp"
#include "tests/support/http.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace ferrowin::accounts {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// SetUp registers this client with the fake, so a test that sends any other pair is sending
// credentials the fake has never been given.
constexpr const char* CLIENT = "client-1.apps.googleusercontent.com";
constexpr const char* SECRET = "GOCSPX-client-secret";
// The port goes into the redirect address given to Google. The expected addresses below spell out
// 8787, so the two must change together.
constexpr int PORT = 8787;

// The expected addresses and scope lists rely on the first entry of each table. Reordering the
// tables changes what these tests ask for.
const std::string MAIL{MAIL_SCOPES[0]};
const std::string CALENDAR{CALENDAR_SCOPES[0]};
const std::string TASKS{TASKS_SCOPES[0]};

// The match covers the whole text, so a padding "=" or a "+" or "/" from ordinary base64 fails it.
// Empty text passes, which is why callers check the length as well.
bool url_safe(const std::string& text) {
  return std::regex_match(text, std::regex("[A-Za-z0-9_-]*"));
}

// What the consent screen sent the browser back with.
struct Returned {
  // A parameter missing from the address leaves its field empty, so an absent code and an empty
  // one look the same here.
  std::string code;
  std::string state;
  std::string error;
};
// The address is checked with EXPECT because a gtest ASSERT can't be used in a function that
// returns a value. A wrong address therefore marks the test as failed, but the fields are still
// read.
Returned returned(const std::string& location) {
  EXPECT_THAT(location, StartsWith("http://127.0.0.1:8787/oauth/callback?"));
  return {util::query_value(location, "code").value_or(""), util::query_value(location, "state").value_or(""),
          util::query_value(location, "error").value_or("")};
}

// Each test gets a new fake, clock and GoogleAuth, so attempts and grants don't carry over between
// tests. The member order matters: auth takes its base address from google and its clock reads
// now, so both must be constructed first.
class GoogleAuthTest : public ::testing::Test {
 protected:
  testing::FakeGoogle google;
  // Whole seconds, which the clock function turns into microseconds: 1'700'000'000 becomes
  // 1'700'000'000'000'000. Tests move time by adding seconds here instead of sleeping.
  std::atomic<std::int64_t> now{1'700'000'000};
  GoogleAuth auth{google.base(), [this] { return util::Instant::from_unix_micros(now.load() * 1'000'000); }};

  void SetUp() override { google.add_client(CLIENT, SECRET); }

  // Runs the browser's half of a sign-in: begin records an attempt, the fake consents to its
  // address, and the redirect is taken apart. The attempt stays open in auth until it is finished
  // or swept out.
  Returned consent(const std::vector<std::string>& scopes = {MAIL}) {
    return returned(google.consent(auth.begin(CLIENT, scopes, PORT)));
  }
  // Uses the registered client and secret. Tests that mix codes and states or send a wrong secret
  // call auth.finish directly.
  SignedIn finish(const Returned& r) { return auth.finish(CLIENT, SECRET, r.code, r.state); }

  // Returns the message of the expected error, so that one comparison checks both type and text.
  // Work that doesn't throw gives "(no error)", which matches no expected message, and an
  // exception of another type escapes and fails the test.
  template <class Error = AuthError>
  std::string failure(const std::function<void()>& work) {
    try {
      work();
    } catch (const Error& error) {
      return error.what();
    }
    return "(no error)";
  }
};

TEST_F(GoogleAuthTest, TheAuthorizationAddressAsksForOfflineConsentWithAnS256Challenge) {
  const std::string url = auth.begin(CLIENT, {MAIL, TASKS}, PORT);
  ASSERT_THAT(url, StartsWith(google.base() + "/o/oauth2/v2/auth?client_id="));
  std::vector<std::string> names;
  std::istringstream pairs(url.substr(url.find('?') + 1));
  // Keeps the part of each pair before "=", so "response_type=code" gives "response_type". This
  // pins the order of the parameters apart from their values.
  for (std::string pair; std::getline(pairs, pair, '&');) names.push_back(pair.substr(0, pair.find('=')));
  EXPECT_THAT(names, ElementsAre("client_id", "redirect_uri", "response_type", "scope", "state",
                                 "code_challenge", "code_challenge_method", "access_type", "prompt"));
  // Two scopes were asked for and four are sent: openid and email come first, since finishing also
  // has to learn which account was connected. Spaces between scopes become "+", while ":" and "/"
  // are percent-encoded.
  EXPECT_THAT(url,
              HasSubstr("&redirect_uri=http%3A%2F%2F127.0.0.1%3A8787%2Foauth%2Fcallback&response_type=code"
                        "&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.readonly+"
                        "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Ftasks&state="));
  EXPECT_THAT(url, HasSubstr("&code_challenge_method=S256&access_type=offline&prompt=consent"));
  const std::string state = util::query_value(url, "state").value();
  const std::string challenge = util::query_value(url, "code_challenge").value();
  // The values are random, so their length and alphabet are tested instead. An S256 challenge is a
  // SHA-256 digest of 32 bytes, and 256 bits at 6 per character need 43 characters without
  // padding.
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(url_safe(state) && url_safe(challenge));
  EXPECT_NE(util::query_value(auth.begin(CLIENT, {MAIL}, PORT), "state"), state)
      << "every attempt has its own state";

  // An empty client id throws before any address is returned, and the message tells the user where
  // to enter one.
  EXPECT_EQ(failure([&] { auth.begin("", {MAIL}, PORT); }),
            "This copy of Ferrowin shipped without a Google client, so there is nothing to redirect to. Use "
            "“Set up "
            "mail connection” to enter one — it takes a few minutes in Google Cloud Console.");
  EXPECT_EQ(redirect_uri(9000), "http://127.0.0.1:9000/oauth/callback");
}

TEST_F(GoogleAuthTest, FinishingExchangesTheCodeWithItsVerifierOnce) {
  const Returned back = consent({MAIL, CALENDAR});
  const SignedIn done = finish(back);
  EXPECT_EQ(done.email, testing::FakeGoogle::DEFAULT_ACCOUNT);
  // ASSERT stops the test here if the list is empty, because the next line indexes it.
  ASSERT_EQ(google.refresh_tokens().size(), 1u);
  EXPECT_EQ(done.refresh_token, google.refresh_tokens()[0]);
  // The scopes come back as granted, including the openid and email that begin added to the two
  // asked for.
  EXPECT_THAT(done.scopes, ElementsAre("openid", "email", MAIL, CALENDAR));

  // The exchange carried a verifier of 86 URL-safe characters, which the fake checked against the challenge.
  const auto token_requests = google.requests();
  // The search runs over one stored list, so both iterators and the result stay valid for the
  // checks that follow.
  const auto exchange = std::find_if(token_requests.begin(), token_requests.end(),
                                     [](const auto& r) { return r.path == "/token"; });
  ASSERT_NE(exchange, token_requests.end());
  EXPECT_EQ(exchange->headers.at("content-type"), "application/x-www-form-urlencoded");
  // A form body has the same syntax as a query string but no leading "?", which is added so that
  // query_value can read it.
  const std::string verifier = util::query_value("?" + exchange->body, "code_verifier").value();
  // PKCE allows verifiers of 43 to 128 characters, so 86 is well within the range.
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_TRUE(url_safe(verifier));
  // OAuth wants the exchange to repeat the redirect address of the authorization request, so it
  // must come out identical to the one begin sent.
  EXPECT_EQ(util::query_value("?" + exchange->body, "redirect_uri"), "http://127.0.0.1:8787/oauth/callback");

  // The same state again, and a state never issued, are expired links; neither reaches Google.
  const std::size_t exchanges = google.count("/token");
  // A used state and an unknown one give the same message. Comparing the request count before and
  // after shows that both are turned down locally, without spending a call on Google.
  const std::string expired = "That sign-in link has expired. Try connecting again.";
  EXPECT_EQ(failure([&] { finish(back); }), expired);
  EXPECT_EQ(failure([&] { auth.finish(CLIENT, SECRET, back.code, "never-issued-state"); }), expired);
  EXPECT_EQ(google.count("/token"), exchanges);
}

TEST_F(GoogleAuthTest, ACodeFinishedUnderAnotherAttemptsVerifierIsRefused) {
  // Both attempts are open at once. The state selects the stored verifier, so crossing the first
  // code with the second state pairs a code with a verifier that doesn't belong to it.
  const Returned first = consent();
  const Returned second = consent();
  // The first attempt's code with the second attempt's verifier: Google's PKCE check refuses it.
  EXPECT_EQ(failure<ExpiredGrant>([&] { auth.finish(CLIENT, SECRET, first.code, second.state); }),
            "Google has ended this account's grant. Connect it again to keep reading it.");
  // An attempt is used up even when its exchange failed.
  EXPECT_EQ(failure([&] { auth.finish(CLIENT, SECRET, second.code, second.state); }),
            "That sign-in link has expired. Try connecting again.");
}

// Each switch on the fake is set back before the next step, so that every failure has a single
// cause.
TEST_F(GoogleAuthTest, WhatTheTokenAndUserinfoAnswersLackDecidesTheOutcome) {
  // Here the answer does carry a scope, but an empty one. The result is then exactly the two
  // scopes asked for, without the openid and email that a normal answer lists.
  google.set_granted_scope("");
  EXPECT_THAT(finish(consent({MAIL, TASKS})).scopes, ElementsAre(MAIL, TASKS))
      << "an empty scope text grants what was asked for";
  google.set_granted_scope(std::nullopt);

  google.omit_refresh_token(true);
  // Without a refresh token the sign-in is refused as a whole, since access couldn't be renewed
  // later.
  EXPECT_EQ(failure([&] { finish(consent()); }),
            "Google did not return a lasting grant. Try again, and make sure you approve every box on the "
            "consent screen.");
  google.omit_refresh_token(false);

  google.userinfo_without_email(true);
  EXPECT_EQ(failure([&] { finish(consent()); }), "Google did not say which account was connected.");
  google.userinfo_without_email(false);

  // A client Google does not know: its own description.
  const Returned back = consent();
  // Code and state are good, so the secret alone causes the refusal. The text shown is the one
  // from Google's answer.
  EXPECT_EQ(failure([&] { auth.finish(CLIENT, "wrong-secret", back.code, back.state); }), "Unauthorized");
}

TEST_F(GoogleAuthTest, AttemptsOlderThanFifteenMinutesGoWhenAnotherBegins) {
  // Finishing doesn't look at an attempt's age. Old attempts are dropped when begin is called, so
  // 901 seconds alone change nothing.
  const Returned kept = consent();
  now += 901;
  EXPECT_NO_THROW(finish(kept)) << "without a new attempt an old one can still be finished";

  // Both attempts start at the same clock reading. The begin at 900 seconds keeps them, so the
  // first can still be finished; the begin at 901 removes the second. The limit is therefore "more
  // than 900", not "900 or more".
  const Returned at_limit = consent();
  const Returned old = consent();
  now += 900;
  consent();  // exactly 900 s later: not older than 900
  EXPECT_NO_THROW(finish(at_limit));
  now += 1;
  consent();  // 901 s after `old` began
  EXPECT_EQ(failure([&] { finish(old); }), "That sign-in link has expired. Try connecting again.");
}

TEST_F(GoogleAuthTest, FreshAccessTokensAndTheirEndedGrants) {
  // The grant is created directly in the fake, which skips the consent and exchange steps that
  // other tests cover.
  const std::string refresh = google.grant(CLIENT, "a@example.com", {MAIL});
  const std::string access = auth.access_token(CLIENT, SECRET, refresh);
  EXPECT_EQ(auth.identity(access), "a@example.com");

  google.refresh_without_access_token(true);
  // A readable answer that lacks an access token counts as an ended grant, so the account is to be
  // connected again.
  EXPECT_EQ(failure<ExpiredGrant>([&] { auth.access_token(CLIENT, SECRET, refresh); }),
            "This account needs to be connected again.");
  google.refresh_without_access_token(false);

  google.end_grants_of("a@example.com");
  EXPECT_EQ(failure<ExpiredGrant>([&] { auth.access_token(CLIENT, SECRET, refresh); }),
            "Google has ended this account's grant. Connect it again to keep reading it.");
  // The helper returns just the message, so the call is repeated here to look at the error's
  // status. The check above has already shown that it throws.
  try {
    auth.access_token(CLIENT, SECRET, refresh);
  } catch (const ExpiredGrant& error) {
    EXPECT_FALSE(error.status.has_value()) << "the token endpoint's refusals carry no status";
  }
}

// A page that answers in Google's place (200, HTML) is no word on the grant: a plain AuthError, never
// ExpiredGrant, which would mark the account for reconnecting.
TEST_F(GoogleAuthTest, ATokenAnswerThatIsNotGooglesJsonIsNoEndedGrant) {
  // The grant exists before the token endpoint is replaced, so the last check can show that it
  // still works.
  const std::string refresh = google.grant(CLIENT, "a@example.com", {MAIL});
  // One body isn't JSON at all, the other is valid JSON of the wrong kind. Both must end in the
  // same error.
  for (const std::string& body : {std::string("<!doctype html><title>Sign in to the Wi-Fi</title>"),
                                  std::string("[\"not an object\"]")}) {
    SCOPED_TRACE(body);
    // Each round needs a new attempt, because finishing uses one up even when the exchange fails.
    const Returned back = consent();
    google.token_endpoint_answers(testing::FakeReply{200, body, "text/html; charset=utf-8"});
    // Refreshing and finishing both go through the token endpoint, so each is tried against the
    // same answer.
    for (const auto& work : std::vector<std::function<void()>>{
             [&] { auth.access_token(CLIENT, SECRET, refresh); }, [&] { finish(back); }}) {
      try {
        work();
        ADD_FAILURE() << "no error";
      } catch (const ExpiredGrant& error) {
        ADD_FAILURE() << "taken for an ended grant: " << error.what();
      } catch (const AuthError& error) {
        EXPECT_EQ(std::string(error.what()), "Google sent an answer that could not be read.");
        // An answer did arrive, so this isn't reported as a connection problem even though it
        // couldn't be used.
        EXPECT_FALSE(error.unreachable);
      }
    }
  }
  google.token_endpoint_answers(std::nullopt);
  EXPECT_FALSE(auth.access_token(CLIENT, SECRET, refresh).empty()) << "the grant itself was never touched";
}

TEST_F(GoogleAuthTest, RevokingIsTrueOnlyWhenGoogleAccepts) {
  const std::string refresh = google.grant(CLIENT, "a@example.com", {MAIL});
  EXPECT_TRUE(auth.revoke(refresh));
  EXPECT_TRUE(google.revoked(refresh));
  // A refusal comes back as false and not as an exception, so callers have to look at the result.
  EXPECT_FALSE(auth.revoke(refresh)) << "already revoked";
  // The last request is the second, refused one, which shows that revoke asks Google again and
  // keeps no memory of its own.
  ASSERT_EQ(google.requests().back().path, "/revoke");
  EXPECT_EQ(google.requests().back().body, util::form_encode({{"token", refresh}}));
}

TEST_F(GoogleAuthTest, AnAuthenticatedCallMapsGoogleAnswers) {
  const std::string token =
      google.access_token_for(google.grant(CLIENT, "a@example.com", {CALENDAR})).value();
  // All five methods share this address, so the method alone selects which prepared answer comes
  // back.
  const std::string events = google.base() + "/calendar/v3/calendars/primary/events";
  google.answer("GET", "/calendar/v3/calendars/primary/events", 200, R"({"items":[{"id":"e1"}]})");
  google.answer(
      "POST", "/calendar/v3/calendars/primary/events", 409,
      testing::FakeGoogle::error_body(409, "The requested identifier already exists.", "ALREADY_EXISTS"));
  google.answer("DELETE", "/calendar/v3/calendars/primary/events", 204, "");
  google.answer("PATCH", "/calendar/v3/calendars/primary/events", 410,
                testing::FakeGoogle::error_body(410, "Resource has been deleted", "GONE"));
  google.answer("PUT", "/calendar/v3/calendars/primary/events", 500, "not json");

  EXPECT_EQ(auth.call("GET", events, token, std::nullopt,
                      Params{{"timeMin", "2024-05-01T00:00:00+02:00"}, {"q", "a b"}}),
            json::parse(R"({"items":[{"id":"e1"}]})"));
  // The "+" of the time offset must become %2B, since a bare "+" in a query is read as a space, as
  // in "a+b" for "a b". Unescaped, +02:00 would arrive as " 02:00".
  EXPECT_EQ(google.requests().back().target,
            "/calendar/v3/calendars/primary/events?timeMin=2024-05-01T00%3A00%3A00%2B02%3A00&q=a+b");
  EXPECT_EQ(google.requests().back().headers.at("authorization"), "Bearer " + token);
  EXPECT_EQ(auth.call("DELETE", events, token), json::object()) << "an empty 204 is an empty object";

  struct Case {
    std::string method;
    int status;
    std::string message;
  };
  // The first two messages come from Google's error body. The PUT answer isn't JSON, so the
  // message falls back to one built from the status.
  for (const Case& c : std::vector<Case>{{"POST", 409, "The requested identifier already exists."},
                                         {"PATCH", 410, "Resource has been deleted"},
                                         {"PUT", 500, "Google refused the request (500)."}}) {
    SCOPED_TRACE(c.method);
    try {
      // The tick is outside ASCII, so the body check below also shows that UTF-8 text survives the
      // trip.
      auth.call(c.method, events, token, json{{"summary", "Dentist ✓"}});
      ADD_FAILURE() << "no error";
    } catch (const ExpiredGrant&) {
      ADD_FAILURE() << "call never raises ExpiredGrant";
    } catch (const AuthError& error) {
      EXPECT_EQ(error.status, c.status);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(google.requests().back().headers.at("content-type"), "application/json");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(json::parse(google.requests().back().body), (json{{"summary", "Dentist ✓"}}));
  }

  // A rejected access token is an ordinary AuthError with Google's status.
  try {
    // A 401 here speaks about the access token, not the grant behind it, so it must not be raised
    // as an ended grant.
    auth.call("GET", events, "not-a-token");
    ADD_FAILURE() << "no error";
  } catch (const ExpiredGrant&) {
    ADD_FAILURE() << "call never raises ExpiredGrant";
  } catch (const AuthError& error) {
    EXPECT_EQ(error.status, 401);
    EXPECT_THAT(std::string(error.what()), StartsWith("Request had invalid authentication credentials."));
  }
}

TEST_F(GoogleAuthTest, AGoogleThatCannotBeReachedSaysSoWithoutAStatus) {
  // This object has its own base on a port obtained from free_port, where no fake is started, so
  // connecting fails.
  const GoogleAuth away("http://127.0.0.1:" + std::to_string(testing::free_port()));
  const std::vector<std::function<void()>> calls{
      [&] { away.access_token(CLIENT, SECRET, "1//refresh"); },
      [&] { away.identity("token"); },
      [&] { away.call("GET", away.endpoint("/gmail/v1/users/me/messages"), "token"); },
  };
  for (const auto& work : calls) {
    try {
      work();
      ADD_FAILURE() << "no error";
    } catch (const AuthError& error) {
      // The prefix alone is compared, because the rest describes the connection failure and can
      // differ between systems.
      EXPECT_THAT(std::string(error.what()), StartsWith("Could not reach Google: "));
      EXPECT_FALSE(error.status.has_value());
      // With no HTTP answer there is no status to report, so this flag is what separates an outage
      // from a refusal.
      EXPECT_TRUE(error.unreachable);
    }
  }
  // Revoking reports an outage as false, the same result as a refusal, where the calls above
  // throw.
  EXPECT_FALSE(away.revoke("1//refresh"));
}

TEST(GoogleEndpoint, IsTheBaseAndPathWhenABaseIsGivenElseGooglesOwnHost) {
  EXPECT_EQ(google_endpoint("http://127.0.0.1:9310", "/token"), "http://127.0.0.1:9310/token");
  EXPECT_EQ(google_endpoint("http://127.0.0.1:9310", "/gmail/v1/users/me/messages"),
            "http://127.0.0.1:9310/gmail/v1/users/me/messages");
  const std::pair<const char*, const char*> published[] = {
      {"/o/oauth2/v2/auth", "https://accounts.google.com/o/oauth2/v2/auth"},
      {"/token", "https://oauth2.googleapis.com/token"},
      {"/revoke", "https://oauth2.googleapis.com/revoke"},
      {"/v1/userinfo", "https://openidconnect.googleapis.com/v1/userinfo"},
      {"/gmail/v1/users/me/messages", "https://gmail.googleapis.com/gmail/v1/users/me/messages"},
      {"/calendar/v3/users/me/calendarList", "https://www.googleapis.com/calendar/v3/users/me/calendarList"},
      {"/tasks/v1/users/@me/lists", "https://tasks.googleapis.com/tasks/v1/users/@me/lists"},
  };
  for (const auto& [path, url] : published) EXPECT_EQ(google_endpoint(std::nullopt, path), url);
}

}  // namespace
}  // namespace ferrowin::accounts
