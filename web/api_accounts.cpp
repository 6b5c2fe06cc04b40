// The routes of connected accounts. Tokens stay inside the connect layer: these bodies only ever see
// addresses, flags and the authorization address.

#include <iostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/connect.hpp"
#include "sources/catalogue.hpp"
#include "util/text.hpp"
#include "web/api.hpp"
#include "web/api_support.hpp"
#include "web/message_page.hpp"

namespace ferrowin::web::api {

namespace {

using support::Json;

constexpr std::string_view NO_CONFIGURATION = "No configuration loaded.";
constexpr std::string_view BOTH_GOOGLE = "Both the client ID and the client secret are needed.";
constexpr std::string_view BOTH_TELEGRAM = "Both the api_id and the api_hash are needed.";
constexpr std::string_view NOT_LINKED = "That account is not linked.";

// Telegram counts as ready only when the catalogue offers it, both halves of its client are set
// and the client itself is available. An api_hash that is present but empty counts as missing,
// while the api_id only has to be present.
bool telegram_ready(const core::Config& cfg) {
  return sources::offered(accounts::TELEGRAM) && cfg.telegram_api_id.has_value() &&
         !cfg.telegram_api_hash.value_or("").empty() && accounts::telegram_client_available();
}

// The values a setup request enters, or the error to answer.
std::variant<std::vector<std::pair<std::string, std::string>>, std::string_view> setup_values(
    const nlohmann::json& body) {
  // Used for the test alone: a value that is only whitespace is refused, but an accepted one is
  // passed on exactly as entered, surrounding spaces included.
  const auto blank = [](const std::string& text) { return util::trim(text).empty(); };
  // A request that names no provider is taken as Google, and any name other than "google" falls
  // through to the Telegram fields below.
  if (support::text_member(body, "provider", "google") == "google") {
    const std::string id = support::text_member(body, "client_id", "");
    const std::string secret = support::text_member(body, "client_secret", "");
    // The error travels as a view, which is sound because it points at a constant that lives as
    // long as the program.
    if (blank(id) || blank(secret)) return BOTH_GOOGLE;
    return std::vector<std::pair<std::string, std::string>>{{"google_id", id}, {"google_secret", secret}};
  }
  const std::string id = support::text_member(body, "api_id", "");
  const std::string hash = support::text_member(body, "api_hash", "");
  if (blank(id) || blank(hash)) return BOTH_TELEGRAM;
  return std::vector<std::pair<std::string, std::string>>{{"telegram_id", id}, {"telegram_hash", hash}};
}

// What Google's error codes on the way back from its consent screen mean, for the person who was
// there; a code not listed is quoted as Google gave it.
struct SignInRefusal {
  std::string_view code;
  std::string_view meaning;
};
constexpr SignInRefusal SIGN_IN_REFUSALS[] = {
    {"access_denied", "You did not allow Ferrowin at Google's screen, so nothing was linked."},
    {"admin_policy_enforced", "Your Google organisation does not allow Ferrowin, so nothing was linked."},
    {"org_internal",
     "This Google client is open only to its own organisation's accounts, so nothing was linked."},
    {"temporarily_unavailable",
     "Google could not finish the sign-in just now, so nothing was linked. Try again in a "
     "moment."},
    {"server_error",
     "Google could not finish the sign-in just now, so nothing was linked. Try again in a moment."},
};

// Looks the code up in the table by exact match. A code outside it, say "invalid_scope", gives
// "Google reported: invalid_scope. Nothing was linked."
std::string refused_at_google(const std::string& code) {
  for (const SignInRefusal& refusal : SIGN_IN_REFUSALS) {
    if (refusal.code == code) return std::string(refusal.meaning);
  }
  return "Google reported: " + code + ". Nothing was linked.";
}

constexpr std::string_view UNREACHABLE =
    "Could not reach Google: check that this computer is online, then try connecting again.";

// The callback opens in the browser; the review page is one click away from it.
constexpr PageLink BACK{"Back to Ferrowin", "/"};

Json ok() {
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

}  // namespace

// Without settings this still answers: an empty list and both flags false, since each `cfg &&`
// stops before the settings are touched.
Json accounts(Context& ctx, const Call&) {
  return support::guarded([&] {
    const auto cfg = ctx.config();
    Json out = Json::object();
    out["accounts"] = cfg ? ctx.connect().listing(*cfg) : Json::array();
    out["google_ready"] = cfg && accounts::Connect::google_ready(*cfg);
    out["telegram_ready"] = cfg && telegram_ready(*cfg);
    return out;
  });
}

// Only starts the sign-in: it obtains the authorization address and hands it to the browser. The
// account is linked later, when the browser comes back through oauth_callback.
Json connect(Context& ctx, const Call&) {
  return support::guarded([&] {
    const auto cfg = ctx.config();
    if (!cfg) return support::error(NO_CONFIGURATION);
    std::string url;
    try {
      url = ctx.connect().google_url(*cfg, ctx.port(), true);
    } catch (const accounts::AuthError& error) {
      return support::error(error.what());
    }
    // The desktop's browser, never the app's own window: the consent screen must show its real address.
    const bool opened = ctx.open_url(url);
    // `ok` means the address was made, not that a browser appeared. `opened` tells that apart, and
    // `url` goes along either way so the client still has the address.
    Json out = ok();
    out["url"] = url;
    out["opened"] = opened;
    return out;
  });
}

Json connect_setup(Context& ctx, const Call& call) {
  return support::guarded([&] {
    if (!ctx.config()) return support::error(NO_CONFIGURATION);
    auto values = setup_values(call.body);
    // Returning here is what makes the std::get<0> below sure to find the list of values.
    if (const auto* problem = std::get_if<std::string_view>(&values)) return support::error(*problem);
    try {
      // Storing comes before the reload, so a failed store leaves the running settings as they
      // were. The reason goes to the terminal and the exception's own message to the page.
      ctx.credentials().remember(std::get<0>(values));
    } catch (const accounts::SecretNotKept& error) {
      std::cerr << "secret store: " << error.reason << std::endl;
      return support::error(error.what());
    }
    ctx.reload();  // the new client applies at once
    return ok();
  });
}

// A missing provider or ident is passed on as empty text; unlike in setup, Google is not assumed.
Json disconnect(Context& ctx, const Call& call) {
  return support::guarded([&] {
    const auto cfg = ctx.config();
    if (!cfg) return support::error(NO_CONFIGURATION);
    const bool gone = ctx.connect().forget(*cfg, support::text_member(call.body, "provider", ""),
                                           support::text_member(call.body, "ident", ""));
    Json out = Json::object();
    // Both members are present in either outcome: {true, null} when the account was forgotten,
    // {false, text} when there was none to forget.
    out["ok"] = gone;
    out["error"] = gone ? Json(nullptr) : Json(std::string(NOT_LINKED));
    return out;
  });
}

// Handles the return in order: a refusal, then an incomplete link or absent settings, then the
// exchange of the code. Each outcome, good or bad, is a page with a link back.
std::string oauth_callback(Context& ctx, const Call& call) {
  constexpr std::string_view CLOSE = " You can close this tab.";
  // Asked before the code, because a refusal comes back without one and would otherwise be shown
  // as an incomplete link.
  if (const auto error = util::query_value(call.target, "error"))
    return message_page("Not connected", refused_at_google(*error) + std::string(CLOSE), BACK);
  const auto code = util::query_value(call.target, "code");
  const auto cfg = ctx.config();
  if (!code || !cfg)
    return message_page("Nothing to do", "That link was incomplete." + std::string(CLOSE), BACK);
  try {
    // An absent state is handed over as empty text, leaving google_finish to judge it.
    const accounts::Account linked =
        ctx.connect().google_finish(*cfg, *code, util::query_value(call.target, "state").value_or(""));
    return message_page("Connected",
                        linked.ident + " is linked. Ferrowin will read the last " +
                            std::to_string(cfg->lookback_days) + " days on the next check." +
                            std::string(CLOSE),
                        BACK);
  } catch (const accounts::SecretNotKept& error) {
    std::cerr << "secret store: " << error.reason << std::endl;
    return message_page("Not connected", error.what(), BACK);
  } catch (const accounts::AuthError& error) {
    // The transport's own words are for the terminal; the page says what to do.
    std::cerr << "Google sign-in: " << error.what() << std::endl;
    // The view of the exception's text is used up inside this handler, while the exception still
    // exists.
    return message_page("Not connected", error.unreachable ? UNREACHABLE : std::string_view(error.what()),
                        BACK);
  } catch (const std::exception& error) {
    std::cerr << "Google sign-in: " << error.what() << std::endl;
    return message_page("Not connected", error.what(), BACK);
  } catch (...) {
    // Catches what is thrown without deriving from std::exception, so that the browser gets a page
    // then too.
    return message_page("Not connected", "Something went wrong.", BACK);
  }
}

}  // namespace ferrowin::web::api
