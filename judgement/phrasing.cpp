/*
 * Turns one review-queue row into a task a person can read: who it concerns, a title, a due time,
 * the quoted message and a checklist. The struct overload of `from_item` only repacks its fields
 * as JSON and calls the JSON overload, so both kinds of row follow the same rules. The party's
 * name is settled first because the title is built around it, then the first intent picks both the
 * title's verb and the steps. The shared state is a set of function-local statics (patterns, a
 * locale, the checklist table), each built on first use and only read afterwards.
 */
#include "judgement/phrasing.hpp"

#include <locale.h>
#include <wctype.h>

#include <utility>

#include "judgement/prefilter.hpp"
#include "util/json_text.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {

namespace {

using util::Regex;

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view EN_DASH = "\u2013";

// ---- text helpers ----

// Every match of `pattern` in `text` replaced by `with`.
std::string replace_all(const Regex& pattern, std::string_view text, std::string_view with) {
  std::string out;
  // `from` is the end of the last match, so each round copies the untouched text before a match,
  // and the append after the loop adds the tail. With no match the whole text comes back
  // unchanged.
  std::size_t from = 0;
  for (const auto& m : pattern.find_all(text)) {
    out.append(text.substr(from, m.start() - from));
    out.append(with);
    from = m.end();
  }
  out.append(text.substr(from));
  return out;
}

// Does not trim: a leading or trailing run still leaves one space, so callers trim before or strip
// afterwards.
std::string collapse_spaces(std::string_view text) {
  static const Regex runs(R"(\s+)");
  return replace_all(runs, text, " ");
}

// Case mapping for every script, not just ASCII: glibc's built-in C.UTF-8 locale carries the Unicode
// character classes and simple case mappings. Without it (a stripped-down system) only ASCII letters
// change case.
locale_t unicode_ctype() {
  // Created once and kept for the life of the process. A failed `newlocale` leaves null here,
  // which is why each caller tests the result before using it.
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
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // `next_code_point` moves `pos` past what it read, which is why the loop header has no
    // increment.
    const char32_t cp = util::next_code_point(text, pos);
    const bool letter = is_letter(cp);
    util::append_utf8(out, letter ? (in_word ? to_lower(cp) : to_upper(cp)) : cp);
    in_word = letter;
  }
  return out;
}

// Changes the first code point alone and copies the remaining bytes, so "call NASA" becomes "Call
// NASA", where `title_case` would give "Call Nasa".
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
  // Folds an empty string into absent, so the naming code has one kind of missing value to test
  // for.
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// A contacts name, treating a failing or empty answer as none.
std::optional<std::string> contact_name(const ContactLookup& lookup, const std::string& handle) {
  try {
    // Calling an empty `std::function` would throw, so a missing lookup is answered here as no
    // name.
    return present(lookup ? lookup(handle) : std::nullopt);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Decimal digits of a handle, each as its own text.
std::vector<std::string_view> digits_of(std::string_view handle) {
  static const Regex digit(R"(\d)");
  // Holds views rather than copies, so the result must not outlive the text behind it.
  std::vector<std::string_view> out;
  for (const auto& m : digit.find_all(handle)) out.push_back(m.str());
  return out;
}

// A handle as a person would say it: a mailbox's local part in words, a phone number's last digits.
std::string shaped(const std::string& handle) {
  if (const auto at = handle.find('@'); at != std::string::npos) {
    static const Regex separators(R"([._-]+)");
    const std::string words = replace_all(separators, std::string_view(handle).substr(0, at), " ");
    const std::string_view local = util::trim(words);
    // A local part of "jane.doe" becomes "Jane Doe". One made of separators alone trims to
    // nothing, and the whole handle is then shown instead of a blank name.
    return local.empty() ? handle : title_case(local);
  }
  if (phone_shaped(handle)) {
    const auto digits = digits_of(handle);
    // `phone_shaped` also accepts strings of mostly punctuation, so four digits are not
    // guaranteed. Without this check `digits.end() - 4` would step before the start of the vector.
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
  if (intents == nullptr) return out;
  for (const auto& key : *intents) {
    // Entries that are not strings are skipped and the order is kept, since `from_item` takes the
    // first one as the primary intent.
    if (key.is_string()) out.push_back(key.get<std::string>());
  }
  return out;
}

std::string title_for(const std::string& body, bool outbound, const std::string& primary,
                      const std::string& who) {
  if (outbound) return subject(body) + " \u2014 you said you would";
  const auto& by_key = BY_KEY();
  const auto it = by_key.find(primary);
  // An intent without an entry still gets a usable title: from "Ana" with the body "Send the form.
  // Thanks" it reads "Handle Ana: Send the form."
  const std::string verb = it != by_key.end() ? std::string(it->second->verb) : std::string("Handle");
  if (primary == "ask" || primary == "invite") return verb + " " + who;
  return verb + " " + who + ": " + subject(body);
}

}  // namespace

nlohmann::ordered_json to_json(const Task& task) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["title"] = task.title;
  out["who"] = task.who;
  out["due_at"] = task.due_at ? nlohmann::ordered_json(task.due_at->iso()) : nlohmann::ordered_json(nullptr);
  out["source"] = task.source;
  out["quote"] = task.quote;
  out["intents"] = task.intents;
  out["steps"] = task.steps;
  out["note"] = task.note;
  return out;
}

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
    // The first row with a matching intent wins, and its steps are copied so the task owns its
    // list.
    if (row.intent == intent) return {row.steps.begin(), row.steps.end()};
  }
  return {"Reply"};
}

// ---- phrasing ----

bool phone_shaped(std::string_view handle) {
  // The anchors make the whole handle match: an optional plus, then at least seven digits, spaces,
  // brackets, dots or hyphens. A five-digit short code therefore does not count as a phone number,
  // and `shaped` leaves it as it is.
  static const Regex shape(R"(\A\+?[\d\s().-]{7,}\z)");
  return shape.search(handle);
}

// Tries the sources of a name from best to worst: the sender's contact name, then outside mail the
// thread's contact name or a thread name that is not itself a number or address, and last the raw
// handles.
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
    if (!phone_shaped(*thread) && thread->find('@') == std::string::npos) return *thread;
  }
  // A mail sender is shown in full, because `shaped` would drop the domain.
  if (mail && sender) return *sender;
  if (sender) return shaped(*sender);
  if (thread) return shaped(*thread);
  return "You";
}

std::string party_name(const std::optional<std::string>& sender, const std::optional<std::string>& thread,
                       bool is_group, std::string_view source, const ContactLookup& lookup) {
  // A member known only by a number or an address says less than the group's name does.
  if (const auto member = present(sender); is_group && member) {
    if (auto name = contact_name(lookup, *member)) return *name;
    if (!phone_shaped(*member) && member->find('@') == std::string::npos) return *member;
  }
  // For an unknown number in a group called "Hiking", `display_name` finds no contact for the
  // sender, moves on to the thread and returns "Hiking".
  return display_name(sender, thread, source, lookup);
}

std::string subject(std::string_view body_in) {
  // The lookbehind keeps the closing mark in the sentence and needs white space after it, so
  // "3.30" is not split.
  static const Regex cut(R"((?<=[.!?])\s|\n)");
  const std::string body = util::to_valid_utf8(body_in);
  const std::string_view text = util::trim(body);
  std::string_view first = text;
  if (const auto m = cut.find(text)) first = text.substr(0, m->start());
  std::string piece = collapse_spaces(util::trim(first));
  // Up to 58 characters pass whole. A text of 59 is cut to 55 and gains the ellipsis, so a
  // shortened subject is at most 56 characters. Trailing spaces and punctuation go first, so the
  // ellipsis follows a word directly.
  if (util::code_points(piece) > 58) {
    piece.resize(util::forward_code_points(piece, 0, 55));
    while (!piece.empty() && std::string_view(" ,;:").find(piece.back()) != std::string_view::npos)
      piece.pop_back();
    piece.append(ELLIPSIS);
  }
  if (piece.empty()) return body.substr(0, util::forward_code_points(body, 0, 55));
  return piece;
}

std::string tidy_title(std::string_view title) {
  const std::string collapsed = collapse_spaces(util::to_valid_utf8(title));
  std::string_view text = collapsed;
  // Both helpers return how many bytes to remove, so an en dash, several bytes long in UTF-8, goes
  // as a whole; zero ends the loop. The title "Handle Ana: ", left by an empty body, loses its
  // space and then its colon.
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
  if (source.empty()) source = core::IMESSAGE;
  Task task;
  // `value` throws on JSON that is not an object, hence the check first.
  const nlohmann::ordered_json group =
      row.is_object() ? row.value("is_group", nlohmann::ordered_json()) : nlohmann::ordered_json();
  const bool is_group = (group.is_boolean() && group.get<bool>()) ||
                        (group.is_number_integer() && group.get<std::int64_t>() != 0);
  task.who = party_name(sender, thread, is_group, source, lookup);
  task.intents = intents_member(row);
  // Only the title and steps use this fallback; `task.intents` stays empty for a row that named
  // none.
  const std::string primary = task.intents.empty() ? std::string("ask") : task.intents.front();
  const std::string body(util::trim(util::member_text(row, "body").value_or("")));
  // A row without a sender is the user's own message: what is owed is their own word.
  const bool outbound = !present(sender);
  task.title = tidy_title(title_for(body, outbound, primary, task.who));
  if (const auto due = util::member_text(row, "due_at"); due && !due->empty())
    task.due_at = util::parse_iso(*due);
  // Moved only now because `party_name` above still needed to read it.
  task.source = std::move(source);
  task.quote = body;
  task.steps = steps_for(primary);
  return task;
}

Task from_item(const core::ReviewItem& item, const ContactLookup& lookup) {
  using Json = nlohmann::ordered_json;
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
  };
  Json row = Json::object();
  row["source"] = item.source;
  row["body"] = item.body;
  row["sender"] = text_or_null(item.sender);
  row["thread"] = text_or_null(item.thread);
  row["due_at"] = text_or_null(item.due_at);
  row["intents"] = item.intents;
  // Written as a number, which the JSON overload accepts as well as a boolean.
  row["is_group"] = item.is_group ? 1 : 0;
  return from_item(row, lookup);
}

}  // namespace ferrowin::judgement
