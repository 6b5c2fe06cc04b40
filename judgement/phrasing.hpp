#pragma once

// Phrasing: a queue row as something owed to a person: who it is from, a title, the steps that get it
// done. Names come from the contacts lookup the caller passes in.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/review_item.hpp"
#include "core/signal.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {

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
// "You". Empty texts count as absent. An empty `lookup` knows no names; a lookup that throws counts as
// no name. Never fails and never returns empty text.
std::string display_name(const std::optional<std::string>& sender, const std::optional<std::string>& thread,
                         std::string_view source = core::IMESSAGE, const ContactLookup& lookup = {});

// The other party of one message: in a group conversation, the member who wrote it (the group is
// where it was said, not who said it): their contacts name, else the sender as written when it is a
// name rather than a number or an address; otherwise display_name of sender and thread. Never fails
// and never returns empty text.
std::string party_name(const std::optional<std::string>& sender, const std::optional<std::string>& thread,
                       bool is_group, std::string_view source = core::IMESSAGE,
                       const ContactLookup& lookup = {});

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
// The same for a typed row, read from the same fields.
Task from_item(const core::ReviewItem& item, const ContactLookup& lookup = {});

}  // namespace ferrowin::judgement
