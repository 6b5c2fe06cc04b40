#include "judgement/triggers.hpp"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

namespace ferrowin::judgement {

namespace {

constexpr std::string_view PUNCTUATION = " '$/-:?";

}  // namespace

Triggers::Triggers(std::vector<std::string_view> words) : words_(std::move(words)) {
  if (words_.size() > MAX_TRIGGERS) throw std::logic_error("too many trigger words");
  // Byte classes: 0 for everything a word never contains, then letters (either case), one class for
  // all digits (so "2nite" also fires on "3nite": a gate may be wider than its pattern, never
  // narrower) and the listed punctuation. Few classes keep the table small enough for the cache.
  std::uint8_t next_class = 1;
  for (char c = 'a'; c <= 'z'; ++c) {
    class_of_[static_cast<unsigned char>(c)] = next_class;
    class_of_[static_cast<unsigned char>(c - 'a' + 'A')] = next_class++;
  }
  for (char c = '0'; c <= '9'; ++c) class_of_[static_cast<unsigned char>(c)] = next_class;
  ++next_class;
  for (char c : PUNCTUATION) class_of_[static_cast<unsigned char>(c)] = next_class++;
  static_assert(1 + 26 + 1 + PUNCTUATION.size() <= CLASSES);

  // The trie, with each state's words.
  next_.push_back({});
  out_.emplace_back();
  for (std::size_t id = 0; id < words_.size(); ++id) {
    std::size_t state = 0;
    for (char c : words_[id]) {
      std::uint8_t k = class_of_[static_cast<unsigned char>(c)];
      if (k == 0 || (c >= 'A' && c <= 'Z'))
        throw std::logic_error("bad trigger word: " + std::string(words_[id]));
      if (next_[state][k] == 0) {
        next_[state][k] = static_cast<std::uint16_t>(next_.size());
        next_.push_back({});
        out_.emplace_back();
      }
      state = next_[state][k];
    }
    out_[state].set(id);
  }
  if (next_.size() > 0xFFFF) throw std::logic_error("too many trigger states");

  // Failure links breadth first, folded into a full transition table (Aho-Corasick).
  std::vector<std::uint16_t> fail(next_.size(), 0);
  std::deque<std::uint16_t> queue;
  for (std::size_t k = 0; k < CLASSES; ++k) {
    if (next_[0][k] != 0) queue.push_back(next_[0][k]);
  }
  while (!queue.empty()) {
    std::uint16_t state = queue.front();
    queue.pop_front();
    out_[state] |= out_[fail[state]];
    for (std::size_t k = 0; k < CLASSES; ++k) {
      std::uint16_t child = next_[state][k];
      if (child != 0) {
        fail[child] = next_[fail[state]][k];
        queue.push_back(child);
      } else {
        next_[state][k] = next_[fail[state]][k];
      }
    }
  }
  if (next_.size() > OUTPUT_FLAG) throw std::logic_error("too many trigger states");
  // Mark each transition into a state that ends a word, so the scan tests one bit of the entry it
  // already holds.
  for (auto& row : next_) {
    for (auto& target : row) {
      if (out_[target].any()) target |= OUTPUT_FLAG;
    }
  }
}

TriggerScan Triggers::scan(std::string_view text) const {
  TriggerScan result;
  std::size_t state = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = bytes[i];
    if (b >= 0x80) {
      result.digit = true;
      result.beyond_ascii = true;
      // U+212A KELVIN SIGN, U+017F LATIN SMALL LETTER LONG S, U+0130 and U+0131 (dotted and dotless i).
      const unsigned char n = i + 1 < text.size() ? bytes[i + 1] : 0;
      if ((b == 0xC5 && n == 0xBF) || (b == 0xC4 && (n == 0xB0 || n == 0xB1)) ||
          (b == 0xE2 && n == 0x84 && i + 2 < text.size() && bytes[i + 2] == 0xAA)) {
        result.exact = false;
      }
    } else if (b >= '0' && b <= '9') {
      result.digit = true;
    }
    const std::uint16_t entry = next_[state][class_of_[b]];
    state = entry & ~OUTPUT_FLAG;
    if (entry & OUTPUT_FLAG) result.found |= out_[state];
  }
  return result;
}

const TriggerScan& Triggers::scan_remembered(std::string_view text) const {
  struct Remembered {
    const Triggers* owner = nullptr;
    std::string text;
    TriggerScan scan;
  };
  // Two tables are in use at a time (the prefilter's and the date finder's): one slot each.
  thread_local std::array<Remembered, 2> slots;
  thread_local std::size_t next_slot = 0;
  for (Remembered& slot : slots) {
    if (slot.owner == this && slot.text == text) return slot.scan;
  }
  Remembered* slot = nullptr;
  for (Remembered& candidate : slots) {
    if (candidate.owner == this) slot = &candidate;
  }
  if (slot == nullptr) {
    slot = &slots[next_slot];
    next_slot = (next_slot + 1) % slots.size();
  }
  slot->owner = this;
  slot->text.assign(text);
  slot->scan = scan(text);
  return slot->scan;
}

TriggerBits Triggers::bits(const std::vector<std::string_view>& words) const {
  TriggerBits result;
  for (std::string_view word : words) {
    auto it = std::find(words_.begin(), words_.end(), word);
    if (it == words_.end()) throw std::logic_error("unknown trigger word: " + std::string(word));
    result.set(static_cast<std::size_t>(it - words_.begin()));
  }
  return result;
}

TriggerBits Triggers::bits(std::string_view list) const {
  return bits(split_words(list));
}

std::vector<std::string_view> split_words(std::string_view list) {
  std::vector<std::string_view> words;
  while (!list.empty()) {
    std::size_t bar = list.find('|');
    words.push_back(list.substr(0, bar));
    list = bar == std::string_view::npos ? std::string_view{} : list.substr(bar + 1);
  }
  return words;
}

}  // namespace ferrowin::judgement
