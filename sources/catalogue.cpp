#include "sources/catalogue.hpp"

#include <algorithm>

#include "accounts/accounts_file.hpp"
#include "platform/wording.hpp"
#include "util/files.hpp"

namespace ferrowin::sources {

namespace {

using core::Config;

constexpr std::string_view SWITCHED_OFF = "Switched off under What gets read.";
constexpr std::string_view CONNECT_GOOGLE =
    "Connect a Google account under Accounts — one click, no password.";
constexpr std::string_view CANVAS_HOWTO =
    "In Canvas: Calendar → Calendar Feed — paste the link into canvas_feed in config.toml.";
constexpr std::string_view OR_CONNECT_TELEGRAM = " — or connect the account under Accounts.";

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// A source as its row names it, with whether it is ready and what its note says.
Source listed(std::string_view key, bool ready, std::string note, bool broken = false) {
  return {std::string(key), std::string(core::label_of(key)), ready, std::move(note), broken};
}

Source gmail(const Config& cfg, const std::vector<std::string>& addresses) {
  if (!cfg.reads(core::GMAIL)) return listed(core::GMAIL, false, std::string(SWITCHED_OFF));
  if (addresses.empty()) return listed(core::GMAIL, false, std::string(CONNECT_GOOGLE));
  return listed(core::GMAIL, true, joined(addresses));
}

Source canvas(const Config& cfg) {
  if (!cfg.reads(core::CANVAS)) return listed(core::CANVAS, false, std::string(SWITCHED_OFF));
  const bool set = cfg.canvas_feed && !cfg.canvas_feed->empty();
  return listed(core::CANVAS, set, set ? std::string() : std::string(CANVAS_HOWTO));
}

Source imessage(const Config& cfg) {
  if (!cfg.reads(core::IMESSAGE)) return listed(core::IMESSAGE, false, std::string(SWITCHED_OFF));
  // Only a database that was named, or that once was at its place, can be missing: Messages never set
  // up is a source still to give, with the words for giving it.
  if (!messages_set_up(cfg))
    return listed(core::IMESSAGE, false, std::string(platform::wording::MESSAGES_HOWTO));
  std::error_code ec;
  if (!std::filesystem::exists(cfg.db_path, ec)) {
    return listed(core::IMESSAGE, false, missing_messages_note(cfg.db_path), true);
  }
  return listed(core::IMESSAGE, true, "");
}

Source export_source(const Config& cfg, const ExportPlatform& p,
                     const std::vector<std::string>& telegram_numbers) {
  const std::string_view field = p.field();
  Source s = listed(p.key, path_for(cfg, field).has_value(), {});
  if (p.key == core::TELEGRAM && !telegram_numbers.empty()) {
    s.ready = true;
    s.note = joined(telegram_numbers);
  } else if (auto missing = missing_export(cfg, field)) {
    s.broken = true;
    s.note = missing_export_note(*missing, field);
  } else if (!s.ready) {
    s.note = std::string(p.instructions);
    if (p.key == core::TELEGRAM) s.note += OR_CONNECT_TELEGRAM;
  }
  return s;
}

}  // namespace

// ordered_json keeps insertion order, so the keys are written in the order assigned here.
nlohmann::ordered_json to_json(const Source& source) {
  nlohmann::ordered_json j;
  j["key"] = source.key;
  j["label"] = source.label;
  j["ready"] = source.ready;
  j["note"] = source.note;
  j["broken"] = source.broken;
  return j;
}

namespace {

// The location an export field names, with "~" expanded; absent when the field is unknown or unset.
std::optional<std::filesystem::path> configured_path(const Config& cfg, std::string_view field) {
  const core::Setting* setting = core::find_setting(field);
  if (setting == nullptr || setting->type != core::SettingType::optional_path) return std::nullopt;
  const auto& value = cfg.*std::get<std::optional<std::filesystem::path> Config::*>(setting->field);
  if (!value || value->empty()) return std::nullopt;
  return util::expand_user(value->string());
}

}  // namespace

std::optional<std::filesystem::path> path_for(const Config& cfg, std::string_view field) {
  auto path = configured_path(cfg, field);
  std::error_code ec;
  // A location whose check fails is treated like one that does not exist.
  if (!path || !std::filesystem::exists(*path, ec)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> missing_export(const Config& cfg, std::string_view field) {
  auto path = configured_path(cfg, field);
  std::error_code ec;
  // A path that is simply not there leaves `ec` clear, so a set `ec` means the check itself
  // failed. That proves nothing about the place, and it is not reported as missing.
  if (!path || std::filesystem::exists(*path, ec) || ec) return std::nullopt;
  return path;
}

std::string missing_export_note(const std::filesystem::path& path, std::string_view field) {
  return "Nothing at " + path.string() + " — check " + std::string(field) + " in config.toml.";
}

bool messages_set_up(const Config& cfg) {
  std::error_code ec;
  return cfg.db_path != core::DEFAULT_DB() || std::filesystem::exists(cfg.db_path, ec);
}

std::string missing_messages_note(const std::filesystem::path& db_path) {
  return "No Messages database at " + db_path.string() + ".";
}

std::vector<Source> catalogue(const Config& cfg) {
  // A broken index must never take the sidebar down, so it reads as no accounts at all.
  const auto accounts = accounts::read_accounts_file(cfg.accounts_path);
  std::vector<Source> out;
  out.push_back(imessage(cfg));
  out.push_back(gmail(cfg, accounts::idents_of(accounts, "google")));
  out.push_back(canvas(cfg));
  const auto telegram_numbers = accounts::idents_of(accounts, "telegram");
  for (const auto& p : EXPORTS) {
    // With DEFERRED holding telegram, instagram and messenger, whatsapp is the one export that
    // passes.
    if (offered(p.key)) out.push_back(export_source(cfg, p, telegram_numbers));
  }
  return out;
}

}  // namespace ferrowin::sources
