/*
 * Converts the account index between the JSON text on disk and Account values. Reading parses the
 * file whole and then converts element by element, so a bad entry costs that entry alone while a
 * bad file yields an empty list. Writing builds the full text first and hands it to an atomic
 * replace, so entries skipped on reading are gone once a caller writes that list back.
 */
#include "accounts/accounts_file.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "util/files.hpp"
#include "util/json_text.hpp"

namespace ferrowin::accounts {

namespace {

using nlohmann::json;

std::optional<Account> entry(const json& e) {
  auto provider = util::member_text(e, "provider");
  auto ident = util::member_text(e, "ident");
  // Both members are needed because together they identify the account and form its secret key; an
  // entry lacking one could not be looked up.
  if (!provider || !ident) return std::nullopt;
  Account a;
  a.provider = std::move(*provider);
  a.ident = std::move(*ident);
  // A null member counts as missing; a value of another type makes the entry unreadable.
  if (const json* scopes = util::member(e, "scopes"); scopes != nullptr && !scopes->is_null()) {
    if (!scopes->is_array()) return std::nullopt;
    for (const auto& s : *scopes) {
      if (!s.is_string()) return std::nullopt;
      a.scopes.push_back(s.get<std::string>());
    }
  }
  if (const json* added = util::member(e, "added_at"); added != nullptr && !added->is_null()) {
    if (!added->is_string()) return std::nullopt;
    a.added_at = added->get<std::string>();
  }
  if (const json* flag = util::member(e, "needs_reconnect"); flag != nullptr && !flag->is_null()) {
    if (!flag->is_boolean()) return std::nullopt;
    a.needs_reconnect = flag->get<bool>();
  }
  return a;
}

}  // namespace

std::vector<Account> read_accounts_file(const std::filesystem::path& path) {
  std::optional<std::string> text;
  try {
    text = util::read_file(path);
  } catch (const util::FileError&) {
    return {};
  }
  if (!text) return {};
  const json doc = util::parse_json(*text);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<Account> accounts;
  for (const auto& e : doc) {
    if (auto a = entry(e)) accounts.push_back(std::move(*a));
  }
  return accounts;
}

std::vector<std::string> idents_of(const std::vector<Account>& accounts, std::string_view provider) {
  std::vector<std::string> out;
  for (const auto& a : accounts) {
    if (a.provider == provider) out.push_back(a.ident);
  }
  return out;
}

std::string accounts_text(const std::vector<Account>& accounts) {
  // Keys keep their insertion order in ordered_json; plain json would sort them and put added_at
  // first.
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const auto& a : accounts) {
    nlohmann::ordered_json entry;
    entry["provider"] = a.provider;
    entry["ident"] = a.ident;
    entry["scopes"] = a.scopes;
    entry["added_at"] = a.added_at;
    entry["needs_reconnect"] = a.needs_reconnect;
    doc.push_back(std::move(entry));
  }
  // Invalid UTF-8 in an ident or scope is written as the replacement character; the default
  // handler would throw and the index could not be saved.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void write_accounts_file(const std::filesystem::path& path, const std::vector<Account>& accounts) {
  util::write_file_atomic(path, accounts_text(accounts));
}

}  // namespace ferrowin::accounts
