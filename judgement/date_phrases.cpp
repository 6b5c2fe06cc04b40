#include "judgement/date_phrases.hpp"

namespace ferrowin::judgement {}  // namespace ferrowin::judgement
