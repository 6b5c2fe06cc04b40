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

// The deepest nesting of arrays and objects accepted in JSON read from outside (request bodies,
// exports, the judge helper's lines, state files). Real documents stay far below it; a deeper one
// could only exhaust the stack of whatever walks it.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// Whether `text` nests arrays and objects no deeper than `max_depth` (brackets inside strings do not
// count). Never fails.
bool json_depth_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// `text` parsed as one JSON document, or a discarded value (is_discarded()) when it is not well formed
// or nests deeper than `max_depth`. Never throws.
nlohmann::json parse_json(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);
// The same, keeping member order.
nlohmann::ordered_json parse_ordered_json(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

}  // namespace ferrowin::util
