#pragma once

// How much the exchange around a message looks like people arranging something, condensed into a
// few counts and one number.

#include <chrono>
#include <span>

#include "core/neighbour.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {

// Only messages within this span before or after the candidate count.
inline constexpr std::chrono::hours WINDOW{3};

struct Context {
  int replies = 0;         // messages inside the window (the candidate too, when among them)
  bool both_ways = false;  // both directions occur inside the window
  int proposals = 0;       // messages that propose something
  int confirmations = 0;   // messages that agree to something
  int questions = 0;       // messages whose stored body holds a "?"

  // 0 to 1, three decimals: how much the exchange resembles a negotiation.
  double plan_score() const;

  friend bool operator==(const Context&, const Context&) = default;
};

// The context of a message sent at `sent_at` among `neighbours` (both window ends included).
// Never fails.
Context context_for(const util::Instant& sent_at, std::span<const core::Neighbour> neighbours);

}  // namespace ferrowin::judgement
