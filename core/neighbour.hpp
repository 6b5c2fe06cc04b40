#pragma once

#include <string>

#include "core/signal.hpp"
#include "util/time.hpp"

namespace ferrowin::core {

// One message of the conversation around another: what the context, answered and follow-up rules
// look at. Every source's reader gives its thread in this form.
struct Neighbour {
  std::string body;
  Direction direction = Direction::Inbound;
  util::Instant sent_at;

  friend bool operator==(const Neighbour&, const Neighbour&) = default;
};

// The neighbour record of a collected message.
inline Neighbour neighbour_of(const Signal& signal) {
  return Neighbour{signal.body, signal.direction, signal.sent_at};
}

}  // namespace ferrowin::core
