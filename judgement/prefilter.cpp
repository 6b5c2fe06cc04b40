#include "judgement/prefilter.hpp"

namespace ferrowin::judgement {}  // namespace ferrowin::judgement
