#include "judgement/evidence.hpp"

namespace ferrowin::judgement {}  // namespace ferrowin::judgement
