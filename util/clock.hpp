#pragma once

#include <chrono>
#include <functional>

#include "util/time.hpp"

namespace ferrowin::util {

// Where a store takes "now" from when it stamps a write; tests install a fixed clock.
using Clock = std::function<util::Instant()>;

// Where ages are measured from: a clock that never goes back, whatever happens to the wall clock;
// tests install one they move by hand.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace ferrowin::util
