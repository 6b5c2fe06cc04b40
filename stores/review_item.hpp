#pragma once

// The JSON forms of a review item, made from the queue's column list.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/review_item.hpp"

namespace ferrowin::stores {

// The JSON form: every column under its own name, in the order of REVIEW_COLUMNS; flags as 0 or 1,
// absent values as null, `matched` and `intents` as arrays and `scheduled` as an object. Never fails.
nlohmann::ordered_json to_json(const core::ReviewItem& item);
// Appends the same object as JSON text, written directly (a long list costs no document), with
// `extra_members` (text such as `,"who":"Ann"`) before its closing brace. Never fails.
void append_json(std::string& out, const core::ReviewItem& item, std::string_view extra_members = {});

// A stored `scheduled` text as an object; null, empty or malformed text gives an empty object.
nlohmann::ordered_json parse_scheduled(std::string_view text);

}  // namespace ferrowin::stores
