#pragma once

// Keeping the learner in step with the review queue. A decision writes review.db and then learned.db;
// a process killed between the two (or a learner write that failed) leaves the learner counting an
// item under a label the queue no longer gives it. The queue is the truth: `reconcile` moves every
// example the learner holds wrongly, using the record of decisions it keeps beside its counts.

#include <cstddef>
#include <optional>

#include "judgement/learner.hpp"
#include "stores/review_queue.hpp"

namespace ferrowin::collect {

struct Reconciled {
  std::size_t moved = 0;    // items whose example changed label, was added or was withdrawn
  std::size_t dropped = 0;  // records of items no longer in the queue (their counts stay)
  std::optional<judgement::Adopted> adopted{};  // set when a store from before records was taken over
};

// Brings the learner in line with the queue's statuses: every approved or dismissed item is held
// under its status, and a pending item the learner still holds is withdrawn. Items that left the
// queue (purged for age) keep what was learned from them; only their records go. A store whose
// records are not complete is taken over first (`Learner::adopt`). Reads the queue only; safe to
// run again at any time (a second run moves nothing). Decisions made meanwhile through another
// connection are not waited for: run it where no decision is being applied (at start-up, or under
// the lock that orders decisions). Throws util::SqliteError when either store cannot be read or the
// learner cannot be written (the learner is left as it was before the failing transaction).
Reconciled reconcile(stores::Queue& queue, judgement::Learner& learner);

}  // namespace ferrowin::collect
