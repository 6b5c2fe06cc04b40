#include "collect/enqueue.hpp"

namespace ferrowin::collect {

std::size_t enqueue(stores::Queue& queue, const std::vector<judgement::Assessed>& items) {
  std::vector<stores::Queue::NewItem> kept;
  for (const auto& item : items) {
    if (!item.ruling.keep) continue;
    const judgement::Found& found = item.found;
    std::optional<util::Instant> end;
    // A source that states its due time also owns its length; a range read from the text is a guess.
    if (found.read && found.read->end && !found.signal.stated_due) end = found.read->end;
    const stores::AddOptions options{
        .due_at = item.due(),
        .intent_keys = item.keys,
        .plan_score = item.plan_score,
        .score = item.verdict.confident ? std::optional<double>(item.verdict.score) : std::nullopt,
        .time_known = item.time_known(),
        .why = item.ruling.why(),
        .date_kind = judgement::date_kind(found),
        .all_day = item.all_day(),
        .end_at = end,
        .certainty = item.ruling.certainty(),
        .title = item.title(),
    };
    kept.push_back({&found.signal, options});
  }
  return queue.add_all(kept);
}

}  // namespace ferrowin::collect
