#pragma once

// Storing what triage kept: the one step that turns assessed messages into review-queue rows.

#include <cstddef>
#include <vector>

#include "judgement/triage.hpp"
#include "stores/review_queue.hpp"

namespace ferrowin::collect {

// Adds every kept item to the queue and returns how many rows were created (a key the queue already
// holds or purged creates none). Throws util::SqliteError from the queue; rows added before the
// failure stay.
std::size_t enqueue(stores::Queue& queue, const std::vector<judgement::Assessed>& items);

}  // namespace ferrowin::collect
