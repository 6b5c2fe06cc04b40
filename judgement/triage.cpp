#include "judgement/triage.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "judgement/context.hpp"
#include "judgement/date_phrases.hpp"
#include "judgement/prefilter.hpp"

namespace ferrowin::judgement {

namespace {

// ---- assessing ----

// Absent without a sender or a lookup, or when the lookup fails.
std::optional<bool> sender_known(const std::optional<std::string>& sender, const ContactLookup& lookup) {
  if (!sender) return std::nullopt;
  try {
    if (!lookup) return std::nullopt;
    return lookup(*sender).has_value();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Assessed first_reading(const Found& found, Learner& learner, bool include_undated,
                       const ContactLookup& lookup) {
  const core::Signal& signal = found.signal;
  Assessed out;
  out.found = found;
  out.keys = classify(signal.body);
  out.plan_score = context_for(signal.sent_at, found.near).plan_score();
  const std::string direction(core::to_text(signal.direction));
  const std::string when_kind = date_kind(found);
  out.verdict = learner.score(features({.body = signal.body,
                                        .intent_keys = out.keys,
                                        .plan_score = out.plan_score,
                                        .is_group = signal.is_group,
                                        .direction = direction,
                                        .sender = signal.sender,
                                        .date_kind = when_kind,
                                        .source = signal.source}));
  Evidence& e = out.evidence;
  e.body = signal.body;
  e.is_group = signal.is_group;
  e.direction = direction;
  e.sent_at = signal.sent_at;
  e.due = found.due();
  e.intent_keys = out.keys;
  e.time_stated = signal.stated_due.has_value() || (found.read && found.read->time_known);
  e.plan_score = out.plan_score;
  e.neighbours = found.near;
  if (out.verdict.confident) e.learned = out.verdict.score;
  e.date = found.read;
  e.sender = signal.sender;
  e.sender_known = sender_known(signal.sender, lookup);
  out.ruling = judge(e, include_undated);
  return out;
}

Query query_for(const Assessed& item, std::size_t position, const ContactLookup& lookup) {
  const core::Signal& signal = item.signal();
  const core::Neighbour self = core::neighbour_of(signal);
  std::vector<core::Neighbour> context;
  for (const auto& n : item.found.near) {
    if (n != self) context.push_back(n);
  }
  return Query{.id = std::to_string(position),
               .text = signal.body,
               .sent_at = signal.sent_at,
               .outbound = signal.direction == core::Direction::Outbound,
               .who = display_name(signal.sender, signal.thread_name, signal.source, lookup),
               .date = item.due(),
               .all_day = item.all_day(),
               .context = std::move(context)};
}

// The model is slow, so it only hears about the items the rules could not settle, nearest the line
// first, so that a budget running out leaves the least certain ones answered.
void second_reading(std::vector<Assessed>& items, bool include_undated, double budget_seconds,
                    const AssessOptions& options) {
  std::vector<std::size_t> unsure;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].ruling.borderline() && (items[i].due() || include_undated)) unsure.push_back(i);
  }
  if (unsure.empty() || !(budget_seconds > 0.0)) return;
  // Finding out whether the model can be used counts against the same budget as asking it.
  const auto started = std::chrono::steady_clock::now();
  if (!(options.available ? options.available() : available_within(budget_seconds, options.judge))) return;
  budget_seconds -= std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!(budget_seconds > 0.0)) return;
  std::stable_sort(unsure.begin(), unsure.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(items[a].ruling.score) < std::fabs(items[b].ruling.score);
  });
  std::vector<Query> queries;
  queries.reserve(unsure.size());
  for (std::size_t pos = 0; pos < unsure.size(); ++pos)
    queries.push_back(query_for(items[unsure[pos]], pos, options.lookup));
  const auto readings =
      options.ask ? options.ask(queries, budget_seconds) : ask(queries, budget_seconds, options.judge);
  for (std::size_t pos = 0; pos < unsure.size(); ++pos) {
    const auto reading = readings.find(queries[pos].id);
    if (reading == readings.end()) continue;
    Assessed& item = items[unsure[pos]];
    item.model = reading->second;
    item.evidence.model = reading->second;
    item.ruling = judge(item.evidence, include_undated);
  }
}

}  // namespace

// ---- records ----

std::optional<util::Instant> Found::due() const {
  if (signal.stated_due) return signal.stated_due;
  if (read) return read->when;
  return std::nullopt;
}

bool Assessed::time_known() const {
  if (found.signal.stated_due) return true;
  return found.read && found.read->time_known;
}

bool Assessed::all_day() const {
  if (found.signal.stated_due) return false;
  return found.read && found.read->all_day;
}

std::string Assessed::title() const {
  if (model && model->schedulable && !model->title.empty()) return model->title;
  return {};
}

std::string date_kind(const Found& found) {
  if (found.read) return found.read->kind;
  if (found.due()) return std::string(kind::STATED);
  return {};
}

// ---- triage ----

std::vector<Assessed> assess(const std::vector<Found>& found, Learner& learner, bool include_undated,
                             bool consult, double budget_seconds, const AssessOptions& options) {
  std::vector<Assessed> items;
  items.reserve(found.size());
  for (const auto& f : found) items.push_back(first_reading(f, learner, include_undated, options.lookup));
  if (consult) second_reading(items, include_undated, budget_seconds, options);
  return items;
}

}  // namespace ferrowin::judgement
