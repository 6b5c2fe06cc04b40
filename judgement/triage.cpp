/*
 * Judges candidate messages, hands the kept ones to the queue, and turns stored rows into tasks
 * people can read. assess gives each candidate a first reading: intents, plan score and the
 * learner's verdict are gathered into Evidence, and judge rules on it. When consulting is on, a
 * second reading puts the borderline items to the model, adds its answer to the same Evidence and
 * judges again, so the evidence must stay with the item. enqueue then passes on the items whose
 * latest ruling says keep. In the other direction, from_item builds a Task from a stored row,
 * using display_name, subject and steps_for for its wording.
 */
#include "judgement/triage.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "util/json_text.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "judgement/context.hpp"
#include "judgement/date_phrases.hpp"
#include "judgement/prefilter.hpp"
#include "sources/contacts/contacts.hpp"

namespace ferrowin::judgement {

namespace {

using util::Regex;

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view EN_DASH = "\u2013";

// ---- text helpers ----

// Every match of `pattern` in `text` replaced by `with`.
std::string replace_all(const Regex& pattern, std::string_view text, std::string_view with) {
  std::string out;
  // End of the previous match. The text between it and the next match is copied unchanged, so a
  // text without matches comes back whole through the final append.
  std::size_t from = 0;
  for (const auto& m : pattern.find_all(text)) {
    out.append(text.substr(from, m.start() - from));
    out.append(with);
    from = m.end();
  }
  out.append(text.substr(from));
  return out;
}

// Line breaks and tabs count as space too. Leading and trailing runs shrink to one space but stay,
// so callers that need clean ends trim as well.
std::string collapse_spaces(std::string_view text) {
  static const Regex runs(R"(\s+)");
  return replace_all(runs, text, " ");
}

// Case mapping for every script, not just ASCII: glibc's built-in C.UTF-8 locale carries the Unicode
// character classes and simple case mappings. Without it (a stripped-down system) only ASCII letters
// change case.
locale_t unicode_ctype() {
  // Created once and kept for the life of the process. A failed newlocale leaves it null, which is
  // what sends the three functions below to their ASCII branches.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return loc;
}

bool is_letter(char32_t cp) {
  if (const locale_t loc = unicode_ctype()) return iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
}

char32_t to_upper(char32_t cp) {
  if (const locale_t loc = unicode_ctype())
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
  return cp >= U'a' && cp <= U'z' ? cp - U'a' + U'A' : cp;
}

char32_t to_lower(char32_t cp) {
  if (const locale_t loc = unicode_ctype())
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
  return cp >= U'A' && cp <= U'Z' ? cp - U'A' + U'a' : cp;
}

// Each word's first letter upper case and the rest lower case; a letter after any non-letter starts
// a word ("o'neil2x" becomes "O'Neil2X").
std::string title_case(std::string_view text) {
  std::string out;
  // True while the previous character was a letter. Decoding whole code points keeps multi-byte
  // letters intact, and the mapping gives one character for one.
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = util::next_code_point(text, pos);
    const bool letter = is_letter(cp);
    util::append_utf8(out, letter ? (in_word ? to_lower(cp) : to_upper(cp)) : cp);
    in_word = letter;
  }
  return out;
}

// Unlike title_case, leaves everything after the first character as it was, so names and acronyms
// inside a title keep their capitals.
std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  const char32_t first = util::next_code_point(text, pos);
  std::string out;
  util::append_utf8(out, to_upper(first));
  out.append(text.substr(pos));
  return out;
}

// ---- names ----

std::optional<std::string> present(const std::optional<std::string>& value) {
  // Folds empty text into absence, so callers need a single test for "has a value".
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// A contacts name, treating a failing or empty answer as none.
std::optional<std::string> contact_name(const ContactLookup& lookup, const std::string& handle) {
  try {
    // An empty `lookup` function falls back to the contacts source itself. The call sits inside
    // the try because a name is a nicety: without one, display_name still has other answers.
    return present(lookup ? lookup(handle) : sources::contacts::lookup(handle));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Decimal digits of a handle, each as its own text.
std::vector<std::string_view> digits_of(std::string_view handle) {
  // Pieces of text rather than chars, so a digit that takes several bytes would stay whole. They
  // are views and depend on the handle's storage.
  static const Regex digit(R"(\d)");
  std::vector<std::string_view> out;
  for (const auto& m : digit.find_all(handle)) out.push_back(m.str());
  return out;
}

// A handle as a person would say it: a mailbox's local part in words, a phone number's last digits.
std::string shaped(const std::string& handle) {
  if (const auto at = handle.find('@'); at != std::string::npos) {
    static const Regex separators(R"([._-]+)");
    // Held in a named string because `local` below is a view into it. A local part
    // "front.desk__two" becomes "front desk two" and then "Front Desk Two"; one made of separators
    // alone trims to nothing, and the full handle is returned instead.
    const std::string words = replace_all(separators, std::string_view(handle).substr(0, at), " ");
    const std::string_view local = util::trim(words);
    return local.empty() ? handle : title_case(local);
  }
  if (phone_shaped(handle)) {
    const auto digits = digits_of(handle);
    // phone_shaped counts characters, not digits, so "(1) - - 2" passes with two digits. This test
    // also keeps `end() - 4` below inside the list.
    if (digits.size() < 4) return handle;
    std::string out(ELLIPSIS);
    for (auto it = digits.end() - 4; it != digits.end(); ++it) out.append(*it);
    return out;
  }
  return handle;
}

// ---- rows ----

std::vector<std::string> intents_member(const nlohmann::ordered_json& row) {
  std::vector<std::string> out;
  const auto* intents = util::member_array(row, "intents");
  // A missing list reads as no intents, and entries that are not strings are skipped, so a
  // malformed row cannot make get throw.
  if (intents == nullptr) return out;
  for (const auto& key : *intents) {
    if (key.is_string()) out.push_back(key.get<std::string>());
  }
  return out;
}

std::string title_for(const std::string& body, bool outbound, const std::string& primary,
                      const std::string& who) {
  // The user's own message is quoted as a promise, whatever its intents are.
  if (outbound) return subject(body) + " \u2014 you said you would";
  const auto& by_key = BY_KEY();
  const auto it = by_key.find(primary);
  const std::string verb = it != by_key.end() ? std::string(it->second->verb) : std::string("Handle");
  // These two kinds name just the person; the others add what it is about. An unknown key gives,
  // for example, "Handle Mum: send the form".
  if (primary == "ask" || primary == "invite") return verb + " " + who;
  return verb + " " + who + ": " + subject(body);
}

// ---- assessing ----

// The learner and the queue both see this kind, so it is worked out in one place.
std::string date_kind(const Found& found) {
  if (found.read) return found.read->kind;
  // Reached without a read, so a due time here can only be the one the source stated.
  if (found.due()) return std::string(kind::STATED);
  return {};
}

// Absent without a sender, or when the lookup fails.
std::optional<bool> sender_known(const std::optional<std::string>& sender, const ContactLookup& lookup) {
  if (!sender) return std::nullopt;
  try {
    // A lookup that answers without a name gives false, which stays distinct from absent: judge
    // can tell an unknown sender from contacts that could not be read.
    return (lookup ? lookup(*sender) : sources::contacts::lookup(*sender)).has_value();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The order matters: intents and plan score feed both the learner and the evidence, the verdict
// must exist before the evidence takes its score, and judge comes last because it reads the
// finished evidence.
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
  // The same rule as Assessed::time_known: a due time from the source counts as having a clock
  // time, a read one just when the read says so.
  e.time_stated = signal.stated_due.has_value() || (found.read && found.read->time_known);
  e.plan_score = out.plan_score;
  e.neighbours = found.near;
  // A score the learner is not confident in is withheld here, so it does not reach judge as
  // evidence. enqueue applies the same test before storing it.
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
    // The message's own text goes in `text`, so it is left out of the context. The comparison is
    // by value, so a neighbour equal to it in every compared respect is dropped as well.
    if (n != self) context.push_back(n);
  }
  // The id is the place in the query list, not in `items`. second_reading finds the answer again
  // through this same text.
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
  // Indices rather than items, so sorting them by urgency leaves the order of the results
  // untouched.
  std::vector<std::size_t> unsure;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].ruling.borderline() && (items[i].due() || include_undated)) unsure.push_back(i);
  }
  // Written as a negation so that a NaN budget also stops here.
  if (unsure.empty() || !(budget_seconds > 0.0)) return;
  // Finding out whether the model can be used counts against the same budget as asking it.
  const auto started = std::chrono::steady_clock::now();
  if (!(options.available ? options.available() : available_within(budget_seconds))) return;
  // With a budget of 10 seconds and a probe that took 3, asking gets 7. If nothing is left, the
  // first rulings stand.
  budget_seconds -= std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!(budget_seconds > 0.0)) return;
  // The keep line is at zero, so the distance is the absolute score: 0.4, -0.1, 0.2 are asked in
  // the order -0.1, 0.2, 0.4. Equal distances keep their input order.
  std::stable_sort(unsure.begin(), unsure.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(items[a].ruling.score) < std::fabs(items[b].ruling.score);
  });
  std::vector<Query> queries;
  queries.reserve(unsure.size());
  for (std::size_t pos = 0; pos < unsure.size(); ++pos)
    queries.push_back(query_for(items[unsure[pos]], pos, options.lookup));
  const auto readings = options.ask ? options.ask(queries, budget_seconds) : ask(queries, budget_seconds);
  for (std::size_t pos = 0; pos < unsure.size(); ++pos) {
    const auto reading = readings.find(queries[pos].id);
    // An item without an answer, for instance because time ran out, keeps the ruling from the
    // first reading.
    if (reading == readings.end()) continue;
    Assessed& item = items[unsure[pos]];
    item.model = reading->second;
    // The reading is stored twice for two uses: the copy in the item supplies title(), the one in
    // the evidence must be in place before judge runs again.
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
  // A reading can be present without being schedulable, so its title is not used on presence
  // alone.
  if (model && model->schedulable && !model->title.empty()) return model->title;
  return {};
}

nlohmann::ordered_json to_json(const Task& task) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["title"] = task.title;
  out["who"] = task.who;
  // An absent due time is written as null rather than left out, so the set of members is the same
  // for each task.
  out["due_at"] = task.due_at ? nlohmann::ordered_json(task.due_at->iso()) : nlohmann::ordered_json(nullptr);
  out["source"] = task.source;
  out["quote"] = task.quote;
  out["intents"] = task.intents;
  out["steps"] = task.steps;
  out["note"] = task.note;
  return out;
}

// Keyed by the same texts as the intents, so a renamed intent key must change here too or its
// tasks fall back to the single step in steps_for.
const std::vector<Checklist>& STEPS() {
  static const std::vector<Checklist> table{
      {"plan", {"Confirm the time", "Add it to your calendar", "Tell them you're in"}},
      {"reschedule", {"Pick a new time", "Send it to them", "Update your calendar"}},
      {"deadline", {"Check what's actually needed", "Do it", "Send it over"}},
      {"payment", {"Check the amount", "Send or request payment", "Confirm it landed"}},
      {"ask", {"Work out what they need", "Reply"}},
      {"promise", {"Do the thing you said", "Tell them it's done"}},
      {"invite", {"Decide if you're going", "Reply either way"}},
  };
  return table;
}

std::vector<std::string> steps_for(std::string_view intent) {
  for (const auto& row : STEPS()) {
    if (row.intent == intent) return {row.steps.begin(), row.steps.end()};
  }
  return {"Reply"};
}

// ---- phrasing ----

bool phone_shaped(std::string_view handle) {
  // The anchors make the whole text count: an optional plus, then at least seven digits, spaces,
  // brackets, dots or dashes. A six-digit short code is therefore not phone-shaped.
  static const Regex shape(R"(\A\+?[\d\s().-]{7,}\z)");
  return shape.search(handle);
}

// Tries the best name first: the sender in contacts, the thread in contacts, the thread's own
// name, and then the bare handles. Reordering these steps changes who a task is said to be for.
std::string display_name(const std::optional<std::string>& sender_in,
                         const std::optional<std::string>& thread_in, std::string_view source,
                         const ContactLookup& lookup) {
  const auto sender = present(sender_in);
  const auto thread = present(thread_in);
  const bool mail = core::is_mail_source(source);
  if (sender) {
    if (auto name = contact_name(lookup, *sender)) return *name;
  }
  // A mail thread name is the subject line, never a person.
  if (thread && !mail) {
    if (auto name = contact_name(lookup, *thread)) return *name;
    // A thread may be named by a bare number or mailbox. Those fall through to be shaped below,
    // after the sender has had its turn.
    if (!phone_shaped(*thread) && thread->find('@') == std::string::npos) return *thread;
  }
  // A mail sender is shown exactly as given; shaping sender handles is for the other sources.
  if (mail && sender) return *sender;
  if (sender) return shaped(*sender);
  if (thread) return shaped(*thread);
  return "You";
}

std::string subject(std::string_view body_in) {
  // Cuts at whitespace that follows a sentence end, or at a line break. The lookbehind keeps the
  // mark itself: "Lunch at 1? Bring cash" gives "Lunch at 1?", while "v1.2" is not split.
  static const Regex cut(R"((?<=[.!?])\s|\n)");
  const std::string body = util::to_valid_utf8(body_in);
  const std::string_view text = util::trim(body);
  std::string_view first = text;
  if (const auto m = cut.find(text)) first = text.substr(0, m->start());
  std::string piece = collapse_spaces(util::trim(first));
  // Cutting to 55 plus the ellipsis makes at most 56 characters, so 59 shrink to 56, while 57 or
  // 58 are left whole because little would be gained.
  if (util::code_points(piece) > 58) {
    piece.resize(util::forward_code_points(piece, 0, 55));
    // Removes separators left at the cut so the ellipsis follows a word. They are all single-byte
    // characters, so pop_back cannot split a longer one.
    while (!piece.empty() && std::string_view(" ,;:").find(piece.back()) != std::string_view::npos)
      piece.pop_back();
    piece.append(ELLIPSIS);
  }
  // A blank body leaves no piece; its untrimmed start is returned, which is empty for an empty
  // body.
  if (piece.empty()) return body.substr(0, util::forward_code_points(body, 0, 55));
  return piece;
}

std::string tidy_title(std::string_view title) {
  const std::string collapsed = collapse_spaces(util::to_valid_utf8(title));
  std::string_view text = collapsed;
  // Both helpers return how many bytes to strip, since the en dash takes more than one; zero ends
  // the loop. Repeating clears mixed runs, so "Handle Mum: " from an empty body becomes "Handle
  // Mum".
  const auto strippable_front = [](std::string_view t) -> std::size_t {
    if (t.starts_with(EN_DASH)) return EN_DASH.size();
    return !t.empty() && (t.front() == ' ' || t.front() == ':' || t.front() == '-') ? 1 : 0;
  };
  const auto strippable_back = [](std::string_view t) -> std::size_t {
    if (t.ends_with(EN_DASH)) return EN_DASH.size();
    return !t.empty() && (t.back() == ' ' || t.back() == ':' || t.back() == '-') ? 1 : 0;
  };
  while (const std::size_t n = strippable_front(text)) text.remove_prefix(n);
  while (const std::size_t n = strippable_back(text)) text.remove_suffix(n);
  return upper_first(text);
}

Task from_item(const nlohmann::ordered_json& row, const ContactLookup& lookup) {
  const auto sender = util::member_text(row, "sender");
  const auto thread = util::member_text(row, "thread");
  std::string source = util::member_text(row, "source").value_or("");
  // An absent and an empty source are treated alike, before display_name needs it to tell mail
  // from chat.
  if (source.empty()) source = core::IMESSAGE;
  Task task;
  task.who = display_name(sender, thread, source, lookup);
  task.intents = intents_member(row);
  // The first stored intent decides both the title's verb and the steps. A row without intents is
  // handled as an ask.
  const std::string primary = task.intents.empty() ? std::string("ask") : task.intents.front();
  const std::string body(util::trim(util::member_text(row, "body").value_or("")));
  // A row without a sender is the user's own message: what is owed is their own word.
  const bool outbound = !present(sender);
  task.title = tidy_title(title_for(body, outbound, primary, task.who));
  if (const auto due = util::member_text(row, "due_at"); due && !due->empty()) task.due_at = util::parse_iso(*due);
  // Moved only now, because display_name above still had to read it.
  task.source = std::move(source);
  task.quote = body;
  task.steps = steps_for(primary);
  return task;
}

Task from_item(const stores::ReviewItem& item, const ContactLookup& lookup) {
  // Goes through JSON so that both overloads share one set of rules. It relies on stores::to_json
  // using the member names read above.
  return from_item(stores::to_json(item), lookup);
}

// ---- triage ----

std::vector<Assessed> assess(const std::vector<Found>& found, Learner& learner, bool include_undated,
                             bool consult, double budget_seconds, const AssessOptions& options) {
  std::vector<Assessed> items;
  items.reserve(found.size());
  // One result per candidate in input order, which second_reading then updates in place.
  for (const auto& f : found) items.push_back(first_reading(f, learner, include_undated, options.lookup));
  if (consult) second_reading(items, include_undated, budget_seconds, options);
  return items;
}

std::size_t enqueue(stores::Queue& queue, const std::vector<Assessed>& items) {
  std::vector<stores::Queue::NewItem> kept;
  for (const auto& item : items) {
    if (!item.ruling.keep) continue;
    const Found& found = item.found;
    std::optional<util::Instant> end;
    // A source that states its due time also owns its length; a range read from the text is a guess.
    if (found.read && found.read->end && !found.signal.stated_due) end = found.read->end;
    // An unconfident score is stored as absent rather than as a number, so it cannot be mistaken
    // for a real one.
    const stores::AddOptions options{
        .due_at = item.due(),
        .intent_keys = item.keys,
        .plan_score = item.plan_score,
        .score = item.verdict.confident ? std::optional<double>(item.verdict.score) : std::nullopt,
        .time_known = item.time_known(),
        .why = item.ruling.why(),
        .date_kind = date_kind(found),
        .all_day = item.all_day(),
        .end_at = end,
        .certainty = item.ruling.certainty(),
        .title = item.title(),
    };
    // Holds a pointer to the signal inside `items`, not a copy, so `items` must stay unchanged
    // until add_all returns.
    kept.push_back({&found.signal, options});
  }
  return queue.add_all(kept);
}

}  // namespace ferrowin::judgement
