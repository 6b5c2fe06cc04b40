#pragma once

#include <functional>

#include "util/time.hpp"

namespace ferrowin::util {

// Where a store takes "now" from when it stamps a write; tests install a fixed clock.
using Clock = std::function<util::Instant()>;

}  // namespace ferrowin::util
