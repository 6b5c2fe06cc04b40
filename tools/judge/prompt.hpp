#pragma once

// What the model is told: the session instructions, one request's prompt, and the shape of its answer.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/judge/protocol.hpp"

namespace ferrowin::judge {

// The instructions every request's session starts with.
extern const std::string_view INSTRUCTIONS;

// The prompt for one request: the last 8 context lines cut to 240 characters, the labelled target
// message cut to 1200 characters, and the date it seems to refer to. Characters are grapheme
// clusters. Never throws but for allocation.
std::string build_prompt(const Request& request);

// The first `n` grapheme clusters of UTF-8 `text` (all of it when it has no more); a cut never falls
// inside a cluster or a code point. Never throws but for allocation.
std::string first_graphemes(std::string_view text, std::size_t n);

// The JSON schema named "Verdict" the answer must match: reason, schedulable, confidence (an integer
// from 0 to 100) and title, in that order, all required, each with its description.
const nlohmann::ordered_json& verdict_schema();

// The text added to a prompt so that the model also reads the schema and its descriptions.
std::string schema_note();

}  // namespace ferrowin::judge
