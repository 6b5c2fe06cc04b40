#include "judgement/learner.hpp"

namespace ferrowin::judgement {}  // namespace ferrowin::judgement
