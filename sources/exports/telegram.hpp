#pragma once

// Telegram Desktop's JSON export ("Export Telegram data", machine-readable JSON).

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sources/exports/common.hpp"
#include "util/time.hpp"

namespace ferrowin::sources::exports {

// The text of a message's `text` member: a string as it is, or an array of strings and entity objects
// (links, mentions, formatting) joined in order using each object's own `text`; anything else is
// empty. Never fails.
std::string flatten_telegram_text(const nlohmann::json& text);

// The UTC instant of a Telegram time value: a number or all-digit text is Unix seconds, other text is
// ISO 8601 (wall-clock time in `zone` when it has no offset); absent when unusable. Never fails.
std::optional<util::Instant> telegram_time(const nlohmann::json& value, const util::Zone& zone);

// Reads a Telegram Desktop export: the `.json` file at `location`, or `result.json` in the folder at
// `location` (else the first one found at any depth), one chat after another, giving each message to
// `sink` as it is read. The file is checked whole before the first message is given, so a file that
// is not well-formed JSON gives nothing; a missing location gives nothing. Throws ExportError when the
// export exists but cannot be opened or listed.
void read_telegram(const fs::path& location, const std::optional<std::string>& user_name,
                   const SignalSink& sink);

}  // namespace ferrowin::sources::exports
