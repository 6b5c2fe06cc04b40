#include "judgement/on_device.hpp"

#include <algorithm>

namespace ferrowin::judgement {

double ModelRead::lean() const {
  const double sure = 0.5 + 0.35 * std::clamp(confidence, 0.0, 1.0);
  return schedulable ? sure : 1.0 - sure;
}

}  // namespace ferrowin::judgement
