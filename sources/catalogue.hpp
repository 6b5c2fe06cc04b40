#pragma once

// The list of message sources the sidebar shows, the switch that decides which platforms this build
// offers, and where an export lies on disk.

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/source_table.hpp"

namespace ferrowin::sources {

// One source as the sidebar lists it: whether it is usable and, when not, what to do about it.
// `broken` marks a source that is set up to be read but cannot be: its note then says why.
struct Source {
  std::string key;
  std::string label;
  bool ready = false;
  std::string note;
  bool broken = false;

  friend bool operator==(const Source&, const Source&) = default;
};

// The JSON object of a source: key, label, ready, note, broken.
nlohmann::ordered_json to_json(const Source& source);

// An export platform: its source key and what to do to get an export. Its label, its settings field
// and whether this build offers it are in its row of core::SOURCES.
struct ExportPlatform {
  std::string_view key;
  std::string_view instructions;

  std::string_view field() const { return core::field_of(key); }
  std::string_view label() const { return core::label_of(key); }
};

// The export platforms, in the order they are listed and read.
inline constexpr std::array<ExportPlatform, 5> EXPORTS{{
    {"instagram", "Instagram → Settings → Your activity → Download your information (JSON)"},
    {"messenger", "Accounts Center → Your information → Download your information (JSON)"},
    {"whatsapp", "In WhatsApp: Chat → Export chat → Without media"},
    {"android",
     "In SMS Backup & Restore on the phone: Back up → Messages, then copy the sms-….xml file to this "
     "computer"},
    {"telegram", "Telegram Desktop → Settings → Advanced → Export Telegram data (JSON)"},
}};

// Whether a platform is offered, as its row of core::SOURCES says (true for a key no row has).
using core::offered;

// The location named by a `Config` path field ("whatsapp_export", ...), with "~" expanded; absent when
// the field is unset or empty, when nothing exists there, or when `field` names no such field. Never
// fails.
std::optional<std::filesystem::path> path_for(const core::Config& cfg, std::string_view field);

// Where a set export field points at nothing: the field's location as written (with "~" expanded);
// absent when the field is unset or empty, or something exists there. Never fails.
std::optional<std::filesystem::path> missing_export(const core::Config& cfg, std::string_view field);

// The words for an export location that holds nothing, naming the settings key to correct.
std::string missing_export_note(const std::filesystem::path& path, std::string_view field);

// Whether Messages is set up, or has been: its database is named somewhere other than the default
// place, or a file is at the place named. A database never set up is no fault to report. Never fails.
bool messages_set_up(const core::Config& cfg);

// The words for a Messages database that is not where the settings say.
std::string missing_messages_note(const std::filesystem::path& db_path);

// Every offered source in sidebar order (iMessage, Gmail, Canvas, then the offered exports), each
// with whether it is ready and what its note says. iMessage, switched on, is broken when its
// database is not there; an export whose field names a place that holds nothing is broken. Reads the account
// index at `cfg.accounts_path`; an index that cannot be read counts as no accounts. Never fails.
std::vector<Source> catalogue(const core::Config& cfg);

}  // namespace ferrowin::sources
