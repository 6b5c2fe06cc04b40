#pragma once

// Everyday message texts for synthetic conversations: plans, questions, payments, deadlines,
// invitations and small talk, some of them naming a day or a time.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace ferrowin::bench {

// A small deterministic random source: the same seed gives the same sequence on every machine.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  // A whole number in [0, n); 0 when n is 0.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  // A number in [0, 1).
  double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <typename Table>
  const auto& pick(const Table& table) {
    return table[below(std::size(table))];
  }

 private:
  std::mt19937_64 engine_;
};

enum class PhraseKind {
  Opening,  // starts an exchange, without naming a day or time
  Dated,    // names a day or a time ("tomorrow at 3", "Friday", "by the 12th", "next week")
  Reply,    // answers what came before
};

// A message text of that kind with its blanks filled in from the built-in tables. Never fails.
std::string phrase(Dice& dice, PhraseKind kind);

// One everyday message: with probability `dated_share` one that names a day or a time, else an
// opening or a reply, half and half.
std::string everyday_text(Dice& dice, double dated_share);

// A first and last name from the built-in tables.
std::string person_name(Dice& dice);

// A group chat's name from the built-in table.
std::string_view group_name(Dice& dice);

// The text Messages stores for a reaction of `type` (2000 to 2005) to a message with `quoted` text.
std::string tapback_text(int type, std::string_view quoted);

}  // namespace ferrowin::bench
