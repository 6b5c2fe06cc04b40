#pragma once

// Writing JSON text directly, for answers too large to build as a document first. The text matches what
// nlohmann's dump() writes for the same values (no spaces, UTF-8 kept, invalid UTF-8 replaced by
// U+FFFD), so either can produce a given answer.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ferrowin::util {

// Appends `text` as a JSON string, quotes included. Never fails.
void append_json_string(std::string& out, std::string_view text);

// Appends a number: shortest round-trip form, ".0" added to whole numbers, null for NaN and infinity.
void append_json_number(std::string& out, double value);

// Appends a string or null.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

// A whole document as compact text, invalid UTF-8 in its strings replaced. Never fails.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace ferrowin::util
