#include "accounts/accounts_file.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "util/files.hpp"

namespace ferrowin::accounts {

namespace {

using nlohmann::json;

std::optional<LinkedAccount> entry(const json& e) {
  if (!e.is_object()) return std::nullopt;
  auto provider = e.find("provider");
  auto ident = e.find("ident");
  if (provider == e.end() || ident == e.end() || !provider->is_string() || !ident->is_string()) return std::nullopt;
  LinkedAccount a;
  a.provider = provider->get<std::string>();
  a.ident = ident->get<std::string>();
  // A null member counts as missing.
  if (auto scopes = e.find("scopes"); scopes != e.end() && !scopes->is_null()) {
    if (!scopes->is_array()) return std::nullopt;
    for (const auto& s : *scopes) {
      if (!s.is_string()) return std::nullopt;
      a.scopes.push_back(s.get<std::string>());
    }
  }
  if (auto added = e.find("added_at"); added != e.end() && !added->is_null()) {
    if (!added->is_string()) return std::nullopt;
    a.added_at = added->get<std::string>();
  }
  if (auto flag = e.find("needs_reconnect"); flag != e.end() && !flag->is_null()) {
    if (!flag->is_boolean()) return std::nullopt;
    a.needs_reconnect = flag->get<bool>();
  }
  return a;
}

}  // namespace

std::vector<LinkedAccount> read_accounts_file(const std::filesystem::path& path) {
  std::optional<std::string> text;
  try {
    text = util::read_file(path);
  } catch (const util::FileError&) {
    return {};
  }
  if (!text) return {};
  const json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<LinkedAccount> accounts;
  for (const auto& e : doc) {
    if (auto a = entry(e)) accounts.push_back(std::move(*a));
  }
  return accounts;
}

std::vector<std::string> idents_of(const std::vector<LinkedAccount>& accounts, std::string_view provider) {
  std::vector<std::string> out;
  for (const auto& a : accounts) {
    if (a.provider == provider) out.push_back(a.ident);
  }
  return out;
}

}  // namespace ferrowin::accounts
