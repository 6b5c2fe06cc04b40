#pragma once

// What a collection pass did: items added, messages it did not look at and why, and what failed.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::core {

// Skip reasons that have words of their own in the summary; other reasons are shown by their key.
struct SkipLabel {
  std::string_view key;
  std::string_view words;
};
inline constexpr std::array<SkipLabel, 3> SKIP_LABELS{{
    {"groups", "in group chats"},
    {"outbound", "you sent yourself"},
    {"thread", "in threads you excluded"},
}};

// The result of a pass, or of one source's part of it. Both maps keep the order their keys were
// first met, which is the order the summary uses for ties and for problems.
struct Scan {
  std::int64_t added = 0;
  std::vector<std::pair<std::string, std::int64_t>> skipped;
  bool rescanned = false;
  std::vector<std::pair<std::string, std::string>> problems;
  // The labels whose problems entry is a note about a source that was read (what filing did, dates
  // that moved) rather than a failure to read it. Not part of the JSON form.
  std::vector<std::string> notes;
  // The part of `skipped` counted in sources that are read whole on every pass (exports), where the
  // same messages are skipped again each time. Not part of the JSON form.
  std::vector<std::pair<std::string, std::int64_t>> reread;

  // Counts one more message under `reason`.
  void skip(std::string_view reason, std::int64_t count = 1);
  // Records what went wrong with a source; a later entry for the same label replaces the text.
  void problem(std::string_view label, std::string_view text);
  // Records a note about a source that was read, in the same place as its problems; a later problem
  // or note for the label replaces it.
  void note(std::string_view label, std::string_view text);
  // Whether the label's entry is a note.
  bool is_note(std::string_view label) const;
  // The count under `reason`, 0 when none.
  std::int64_t skipped_for(std::string_view reason) const;
  // The problem text of a label, or nullptr.
  const std::string* problem_for(std::string_view label) const;

  // Adds `other` into this scan: counts (and their reread parts) summed, rescanned when either was, problems
  // and notes united with `other` winning on the same label.
  Scan& merge(const Scan& other);

  friend bool operator==(const Scan&, const Scan&) = default;
};

// {"added", "skipped", "rescanned", "problems"}. Never fails.
nlohmann::ordered_json to_json(const Scan& scan);

// A scan holding one problem and nothing else.
Scan failed(std::string_view label, std::string_view text);

// The summary shown after a pass, lines joined by "\n". Never fails.
std::string describe(const Scan& scan);

}  // namespace ferrowin::core
