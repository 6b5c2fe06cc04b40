#pragma once

// A one-pass look at which of a fixed set of short words occur anywhere in a text, so that the
// rules of a message need not each search it: a pattern whose every match contains one of its
// trigger words cannot match a text where none of them occurs. Most messages then cost one scan
// instead of dozens of searches.

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::judgement {

inline constexpr std::size_t MAX_TRIGGERS = 192;
using TriggerBits = std::bitset<MAX_TRIGGERS>;

// What one scan found.
struct TriggerScan {
  TriggerBits found;   // the words that occur, ignoring ASCII case, anywhere in the text
  bool digit = false;  // an ASCII digit, or a non-ASCII character (which may be a digit of another script)
  bool beyond_ascii = false;  // a non-ASCII character
  // False when the text holds a character that case-insensitive matching takes for an ASCII letter
  // (the Kelvin sign, the long s, the dotted and dotless i): then no rule may be skipped.
  bool exact = true;
};

namespace detail {
// Set only by tests, to check that the rules give the same answers with every gate open.
inline std::atomic<bool> all_gates_open{false};
}  // namespace detail

// Which words a rule needs: at least one of `any_of` (when not empty), all of `all_of`, and a digit
// when `digit`. With `or_beyond_ascii`, any non-ASCII character stands for `any_of` too (a word
// holding a digit, such as "0th", stands for ASCII digits only; other scripts have digits of their own).
struct Gate {
  TriggerBits any_of;
  TriggerBits all_of;
  bool digit = false;
  bool or_beyond_ascii = false;

  // Whether the rule can match a text with this scan; always true for an inexact scan.
  bool open(const TriggerScan& scan) const {
    if (!scan.exact || detail::all_gates_open.load(std::memory_order_relaxed)) return true;
    if (digit && !scan.digit) return false;
    if ((scan.found & all_of) != all_of) return false;
    return any_of.none() || (scan.found & any_of).any() || (or_beyond_ascii && scan.beyond_ascii);
  }
};

class Triggers {
 public:
  // Builds the matcher over lower-case words of ASCII letters, digits and the characters
  // " '$/-:?" (any digit stands for every digit). Throws std::logic_error for any other character or too many
  // words: a programming error, found the first time the table is built.
  explicit Triggers(std::vector<std::string_view> words);

  // One pass over the text. Never fails.
  TriggerScan scan(std::string_view text) const;

  // The same, remembered per thread for the last texts scanned, so that rules called one after the
  // other on one message (tags, then intents; the date gate, then the phrase finder) scan it once.
  // The reference stays valid until the thread's next call.
  const TriggerScan& scan_remembered(std::string_view text) const;

  // The bits of the given words; throws std::logic_error for a word not in the table.
  TriggerBits bits(const std::vector<std::string_view>& words) const;
  // The bits of the words of a list written "word|word|...".
  TriggerBits bits(std::string_view list) const;

 private:
  static constexpr std::size_t CLASSES = 36;
  static constexpr std::uint16_t OUTPUT_FLAG = 0x8000;
  std::vector<std::string_view> words_;
  std::array<std::uint8_t, 256> class_of_{};
  std::vector<std::array<std::uint16_t, CLASSES>> next_;
  std::vector<TriggerBits> out_;
};

// The words of a list written "word|word|...", in order.
std::vector<std::string_view> split_words(std::string_view list);

}  // namespace ferrowin::judgement
