#include "judgement/context.hpp"

namespace ferrowin::judgement {}  // namespace ferrowin::judgement
