#pragma once

// Triage: the rules judge every candidate and the on-device model is asked about the ones the rules are
// unsure of (closest to the keep line first, within a time budget). Nothing here writes the queue: the
// collection driver stores what is kept.

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/neighbour.hpp"
#include "core/signal.hpp"
#include "judgement/dates.hpp"
#include "judgement/evidence.hpp"
#include "judgement/learner.hpp"
#include "judgement/on_device.hpp"
#include "judgement/phrasing.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {

// A message worth judging, with its date reading and the conversation around it.
struct Found {
  core::Signal signal;
  std::optional<DateRead> read;         // absent when the source stated the due time or none was read
  std::vector<core::Neighbour> near{};  // may include the message itself

  // The source's stated due time, else the read's `when`, else absent. Never fails.
  std::optional<util::Instant> due() const;
};

// The outcome for one message.
struct Assessed {
  Found found;
  std::vector<std::string> keys;  // intents of the body
  double plan_score = 0.0;
  Verdict verdict;
  Evidence evidence;
  Judgement ruling;  // replaced after an on-device reading
  std::optional<ModelRead> model{};

  const core::Signal& signal() const { return found.signal; }
  std::optional<util::Instant> due() const { return found.due(); }
  // True with a stated due time, else the read's `time_known` (false without a read).
  bool time_known() const;
  // False with a stated due time, else the read's `all_day` (false without a read).
  bool all_day() const;
  // The model's title when its reading is schedulable and titled, else empty text.
  std::string title() const;
};

// The outside parts `assess` calls: the contacts lookup (empty: no names), and the judge helper's
// availability probe and `ask` (empty: the real helper, found and switched as `judge` says).
struct AssessOptions {
  ContactLookup lookup{};
  JudgeSetup judge{};
  std::function<bool()> available{};
  std::function<std::map<std::string, ModelRead>(const std::vector<Query>&, double budget_seconds)> ask{};
};

// Judges every candidate by the rules, then (when `consult`, the budget is above 0 and the model is
// available) asks the model about the borderline ones that have a due time or `include_undated`,
// closest to the keep line first, and judges those with a reading again. Results keep input order.
// Throws util::SqliteError when the learner's store cannot be read; a failing contacts lookup or
// model only means less evidence.
std::vector<Assessed> assess(const std::vector<Found>& found, Learner& learner, bool include_undated,
                             bool consult = true, double budget_seconds = DEFAULT_BUDGET_SECONDS,
                             const AssessOptions& options = {});

// What kind of due time a candidate carries: its read's kind, "stated" for a due time the source gave,
// else empty text. The learner and the queue both see this kind.
std::string date_kind(const Found& found);

}  // namespace ferrowin::judgement
