#pragma once

// One run of the judge helper: the availability line, then one answer per request line.

#include <istream>

#include "tools/judge/model.hpp"

namespace ferrowin::judge {

// Connects to the model and writes the availability line to `out_fd`; when available, answers each
// decodable line of `in` in order, flushing each answer as it is written. Returns when input ends,
// when the model is unavailable (without reading input), or when `out_fd` can no longer be written.
// Never throws but for allocation.
void run(std::istream& in, int out_fd, ModelServer& model);

}  // namespace ferrowin::judge
