#include "collect/learner_sync.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::collect {

using judgement::Decision;
using judgement::item_features;
using judgement::ItemKey;
using judgement::Learner;

Reconciled reconcile(stores::Queue& queue, Learner& learner) {
  Reconciled out;
  std::vector<Decision> decided;
  for (const std::string_view status : {core::APPROVED, core::DISMISSED}) {
    for (auto& item : queue.list(status)) {
      decided.push_back(
          {.key = {item.source, item.guid}, .label = item.status, .features = item_features(item)});
    }
  }
  if (!learner.records_complete()) {
    out.adopted = learner.adopt(decided);
    if (out.adopted) return out;
  }

  std::map<ItemKey, std::string> held = learner.held();
  std::vector<Decision> moves;
  for (auto& decision : decided) {
    auto found = held.find(decision.key);
    const bool same = found != held.end() && found->second == decision.label;
    if (found != held.end()) held.erase(found);
    if (!same) moves.push_back(std::move(decision));
  }
  // What is left is held for items the queue does not count as decided: back in review, or gone.
  std::vector<ItemKey> gone;
  for (const auto& [key, label] : held) {
    const auto item = queue.get(key.source, key.guid);
    if (!item) {
      gone.push_back(key);
    } else if (item->status != label) {
      moves.push_back({.key = key, .label = item->status, .features = item_features(*item)});
    }
  }
  // hold reads each record again inside its transaction, so an item already in step moves nothing.
  out.moved = learner.hold(moves);
  learner.drop_records(gone);
  out.dropped = gone.size();
  return out;
}

}  // namespace ferrowin::collect
