/*
 * Prints the secret store's state, the path of the accounts file and a line for each linked
 * account. For a Google account that line joins the granted capabilities with the outcome of
 * asking for an access token. The same request also updates the reconnect mark in the account
 * store, so printing the report can change stored state.
 */
#include "app/accounts_report.hpp"

#include <ostream>
#include <string>
#include <vector>

#include "platform/wording.hpp"

namespace ferrowin::app {

namespace {

std::string label(std::string_view text) {
  std::string out(text);
  // Pads to 20 characters, so "Accounts" (8) gets 12 spaces; a text of 20 or more is left as it
  // is.
  if (out.size() < 20) out.append(20 - out.size(), ' ');
  return out;
}

std::string capabilities(const accounts::Account& a) {
  std::vector<std::string> can;
  if (accounts::MAIL_SCOPE(a)) can.emplace_back("mail");
  if (accounts::CALENDAR_SCOPE(a)) can.emplace_back("calendar");
  if (accounts::TASKS_SCOPE(a)) can.emplace_back("tasks");
  std::string out;
  for (const auto& c : can) out += (out.empty() ? "" : ", ") + c;
  return out.empty() ? std::string("nothing granted") : out;
}

// Whether the grant works now, as the account's line says it; the mark follows what was found.
std::string grant_state(const core::Config& cfg, const accounts::Connect& connect,
                        const accounts::Account& a) {
  try {
    connect.google_token(cfg, a.ident);
    // Shares the try with the token request, so if the mark cannot be written the line shows that
    // error instead of "grant works".
    connect.store(cfg).mark(a.provider, a.ident, false);
    return "grant works";
  } catch (const accounts::ExpiredGrant& e) {
    try {
      connect.store(cfg).mark(a.provider, a.ident, true);
    } catch (const std::exception&) {
      // The line below says what matters; the mark is set again by the next check or pass.
    }
    return std::string("needs connecting again: ") + e.what();
  } catch (const std::exception& e) {
    // Other failures, such as no answer from Google, do not prove the grant is over, so the
    // account is not marked here. ExpiredGrant is also a std::exception, so its handler has to
    // stay above this one.
    return e.what();
  }
}

}  // namespace

void print_accounts(const core::Config& cfg, const platform::SecretStore& secrets,
                    const accounts::Connect& connect, std::ostream& out) {
  if (!secrets.available()) {
    out << label("Secret store") << "none\n  " << platform::wording::CHECK_NO_SECRET_TOOL << "\n";
  } else {
    out << label("Secret store") << platform::wording::CHECK_SECRET_STORE << "\n  "
        << (secrets.answers() ? std::string_view("Answering") : platform::wording::CHECK_SECRET_STORE_SILENT)
        << "\n";
  }
  out << label("Accounts") << cfg.accounts_path.string() << "\n";
  const std::vector<accounts::Account> linked = connect.store(cfg).all();
  if (linked.empty()) out << "  None connected\n";
  for (const accounts::Account& a : linked) {
    out << "  " << a.ident << " (" << a.provider << ")";
    if (a.provider == accounts::GOOGLE)
      out << " — " << capabilities(a) << " — " << grant_state(cfg, connect, a);
    out << "\n";
  }
}

}  // namespace ferrowin::app
