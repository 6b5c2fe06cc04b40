#pragma once

// JSON text: writing it directly, for answers too large to build as a document first, and reading the
// members of a parsed document. The written text matches what nlohmann's dump() writes for the same
// values (no spaces, UTF-8 kept, invalid UTF-8 replaced by U+FFFD), so either can produce a given
// answer.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::util {

// Which characters a written string keeps as they are.
enum class JsonChars {
  utf8,   // all but the quote, the backslash and controls, as UTF-8: what dump() writes
  ascii,  // printable ASCII only; everything else as a \u escape, astral characters as surrogate pairs
};

// Appends `text` as a JSON string, quotes included; invalid UTF-8 becomes U+FFFD, one for each
// broken sequence. Never fails.
void append_json_string(std::string& out, std::string_view text, JsonChars chars = JsonChars::utf8);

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

// ---- reading members ----
//
// Each reader looks `key` up in `object` and gives the value only when `object` is a JSON object with
// that member and the value is of the reader's type. A missing member, null, a value of another type
// and an `object` that is not an object all read as absent. None of them throws. They take either
// document type (nlohmann::json or nlohmann::ordered_json).

template <class Json>
concept JsonDocument = nlohmann::detail::is_basic_json<Json>::value;

// The member whatever its type (null included), or nullptr.
template <JsonDocument Json>
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A string member's text.
template <JsonDocument Json>
std::optional<std::string> member_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->template get<std::string>();
}

// A number member, whole or not, as a double.
template <JsonDocument Json>
std::optional<double> member_number(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->template get<double>();
}

// A member that is true or false; no other value counts as either.
template <JsonDocument Json>
std::optional<bool> member_bool(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->template get<bool>();
}

// An object member, or nullptr.
template <JsonDocument Json>
const Json* member_object(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

// An array member, or nullptr.
template <JsonDocument Json>
const Json* member_array(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

// A value that may be written either as a string or as a number, as identifiers are: a string's
// text, or a number's JSON form ("12", "-3", "1.5"). Absent for nullptr and any other type.
template <JsonDocument Json>
std::optional<std::string> text_or_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->template get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

}  // namespace ferrowin::util
