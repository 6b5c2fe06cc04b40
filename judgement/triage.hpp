#pragma once

// Triage: the rules judge every candidate, the on-device model is asked about the ones the rules are
// unsure of (closest to the keep line first, within a time budget), and the kept ones become review
// queue rows. Task phrasing turns a queue row back into something owed to a person.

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
#include "util/time.hpp"
#include "judgement/dates.hpp"
#include "judgement/evidence.hpp"
#include "judgement/learner.hpp"
#include "judgement/on_device.hpp"
#include "stores/review_item.hpp"
#include "stores/review_queue.hpp"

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

// An approved item phrased as a task.
struct Task {
  std::string title;
  std::string who;
  std::optional<util::Instant> due_at;
  std::string source;
  std::string quote;
  std::vector<std::string> intents;
  std::vector<std::string> steps;
  std::string note;
};

// The JSON form: title, who, due_at (ISO 8601 text or null), source, quote, intents, steps, note, in
// that order. Never fails.
nlohmann::ordered_json to_json(const Task& task);

// One row of the checklist table: the primary intent and its steps.
struct Checklist {
  std::string_view intent;
  std::vector<std::string_view> steps;
};

// The checklist for each intent, in intent order.
const std::vector<Checklist>& STEPS();

// The checklist of a primary intent; {"Reply"} for a key the table does not name. Never fails.
std::vector<std::string> steps_for(std::string_view intent);

// A contacts name for a handle, or absent.
using ContactLookup = std::function<std::optional<std::string>(std::string_view handle)>;

// An optional "+" followed by at least 7 characters, each a digit, white space, "(", ")", "." or "-".
// Never fails.
bool phone_shaped(std::string_view handle);

// The best name for the other party: a contacts name of the sender (or, outside mail, of the thread
// name), a non-mail thread name that is not a handle, a mail sender as is, a tidied handle, else
// "You". Empty texts count as absent. `lookup` defaults to the Contacts index; a lookup that throws
// counts as no name. Never fails and never returns empty text.
std::string display_name(const std::optional<std::string>& sender, const std::optional<std::string>& thread,
                         std::string_view source = core::IMESSAGE, const ContactLookup& lookup = {});

// The first sentence or line of a body, white space collapsed, cut to 55 characters plus "…" when it
// is longer than 58; the body's first 55 characters when that leaves nothing. Never fails.
std::string subject(std::string_view body);

// White space runs collapsed, spaces, ":", en dashes and hyphens stripped from both ends, the first
// character upper-cased. Never fails.
std::string tidy_title(std::string_view title);

// The task for a review-queue row in its JSON form (stores::to_json), read from its sender, thread,
// source, intents, body and due_at; missing, null or mistyped members count as absent, and a due_at
// that is not ISO 8601 text gives no due time. Never fails.
Task from_item(const nlohmann::ordered_json& row, const ContactLookup& lookup = {});
// The same for a typed row.
Task from_item(const stores::ReviewItem& item, const ContactLookup& lookup = {});

// The outside parts `assess` calls; an empty member means the real one (the Contacts index, the judge
// helper's availability probe and its `ask`).
struct AssessOptions {
  ContactLookup lookup{};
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

// Adds every kept item to the queue and returns how many rows were created (a key the queue already
// holds or purged creates none). Throws util::SqliteError from the queue; rows added before the
// failure stay.
std::size_t enqueue(stores::Queue& queue, const std::vector<Assessed>& items);

}  // namespace ferrowin::judgement
