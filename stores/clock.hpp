#pragma once

#include <functional>

#include "core/util/time.hpp"

namespace ferrowin::stores {

// Where a store takes "now" from when it stamps a write; tests install a fixed clock.
using Clock = std::function<util::Instant()>;

}  // namespace ferrowin::stores
