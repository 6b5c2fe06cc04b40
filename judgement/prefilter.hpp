#pragma once

// Two cheap classifiers every message meets first: the prefilter tags (is this worth a closer
// look at all?) and the intents (what kind of obligation does it create?). Both are pure functions
// of the text; their patterns are compiled once, on first use, and shared by all threads.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::judgement {

// Texts shorter than this (trimmed, in characters) get neither tags nor intents.
inline constexpr std::size_t MIN_LENGTH = 4;

// One kind of obligation: its stored key, the label people see, the verb that opens a task title
// and its prior worth.
struct Intent {
  std::string_view key;
  std::string_view label;
  std::string_view verb;
  double weight;
};

// The seven intents in their fixed order; every list of intent keys follows this order.
const std::vector<Intent>& INTENTS();

// Each intent by its key.
const std::map<std::string_view, const Intent*, std::less<>>& BY_KEY();

// The prefilter tags that fire on the body, in their fixed order; empty means drop the message.
// Never fails.
std::vector<std::string> match(std::string_view body);

// The intent keys present in the body, in table order ("plan" removed when "reschedule" is
// present). Never fails.
std::vector<std::string> classify(std::string_view body);

// Whether classify(body) holds "reschedule", looking for that intent alone. Never fails.
bool reschedules(std::string_view body);

}  // namespace ferrowin::judgement
