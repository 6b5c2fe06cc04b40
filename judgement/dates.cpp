#include "judgement/dates.hpp"

namespace ferrowin::judgement {}  // namespace ferrowin::judgement
