#include "judgement/prefilter.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/signal.hpp"
#include "judgement/date_phrases.hpp"
#include "judgement/dates.hpp"
#include "judgement/triggers.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {

namespace {

using util::CheckedText;
using util::Regex;

// These run on every message of every source, so each tag and intent is as few searches as the
// engine handles well: one `\b(?:...)\b` group of words wherever the words share their boundaries
// (the engine then jumps between possible first letters instead of trying every position).
//
// A literal space stands for exactly one space; `\s+` is written only where any run of white space
// is allowed. Apostrophes are optional wherever people drop them ("ill", "dont", "well").
//
// A digit is ASCII or lies beyond it; the `(?=(?-i:[0-9\x{80}-\x{10FFFF}]))` in front of the number
// patterns says so, which lets the engine skip letters rather than test `\b\d` at each of them.
// It is case-sensitive: a caseless class spanning all of Unicode takes milliseconds to compile.

// Each pattern comes with its gate: words at least one of which every match contains ("a|b|c"), a
// word every match contains, and whether every match holds a digit. A pattern whose gate is shut for
// a text is not searched (see triggers.hpp); the gates must never be narrower than their patterns.
struct Rule {
  std::string_view key;
  std::string_view pattern;
  std::string_view gate;
  bool digit = false;
  std::string_view also = {};  // a second search, where one group would slow the first down
  std::string_view also_gate = {};
  std::string_view also_needs = {};
};

constexpr std::array<Rule, 10> TAG_RULES{{
    {"relative_day",
     R"(\b(?:today|tonight|tomorrow|tmrw|yesterday|this (?:morning|afternoon|evening|week|weekend))"
     R"(|next (?:week|month|monday|tuesday|wednesday|thursday|friday|saturday|sunday))\b)",
     "today|tonight|tomorrow|tmrw|yesterday|this |next ", false},
    {"weekday", R"(\b(?:(?:mon|tues?|weds?|thu|thurs?|fri|sat|sun)(?:day)?|wednesday|saturday)\b)",
     "mon|tue|wed|thu|fri|sat|sun", false},
    {"month_date", R"(\b(?:jan|feb|mar|apr|may|jun|jul|aug|sept?|oct|nov|dec)[a-z]*\.?\s+\d{1,2}\b)",
     "jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec", true},
    {"numeric_date", R"((?=(?-i:[0-9\x{80}-\x{10FFFF}]))\b\d{1,2}[/-]\d{1,2}(?:[/-]\d{2,4})?\b)", "/|-",
     true},
    {"clock_time", R"((?=(?-i:[0-9\x{80}-\x{10FFFF}]))\b\d{1,2}(?:\s?(?:am|pm)|:\d{2}(?:\s?(?:am|pm))?)\b)",
     "am|pm|:", true},
    {"deadline", R"(\b(?:deadline|due|by end of|eod|eow|asap|no later than|cut ?off|expires?|last day)\b)",
     "deadline|due|by end of|eod|eow|asap|no later than|cut|expire|last day", false},
    {"scheduling",
     R"(\b(?:meeting|call|zoom|appointment|reschedul\w*|confirm|book(?:ing|ed)?|availability|calendar)"
     R"(|invite)\b)",
     "meeting|call|zoom|appointment|reschedul|confirm|book|availability|calendar|invite", false},
    {"request",
     R"(\b(?:can you|could you|would you|are you able|need you to|please|don'?t forget|remember to)"
     R"(|make sure|following up|reminder)\b)",
     "can you|could you|would you|are you able|need you to|please|forget|remember to|make sure|following "
     "up|reminder",
     false},
    {"commitment",
     R"(\b(?:i'll|i will|we'll|we will|promise|on it|send(?:ing)? (?:it|you|over)|get back to you)\b)",
     "i'll|i will|we'll|we will|promise|on it|send it|send you|send over|sending it|sending you|sending over|"
     "get back to you",
     false},
    {"money", R"(\b(?:invoice|quote|deposit|payment|paid|refund|contract|proposal|estimate)\b|\$\s?\d)",
     "invoice|quote|deposit|payment|paid|refund|contract|proposal|estimate|$", false},
}};

constexpr std::array<Rule, 7> INTENT_RULES{{
    {"plan",
     R"(\b(?:let'?s|wanna|want to|down to|free|available|flexible|meet up|hang|grab|come over|swing by)"
     R"(|meeting|call|zoom|facetime|appointment|dinner|lunch|coffee|practice|session|shift)"
     R"(|(?:are|r) (?:you|u) (?:free|around|available|down|going|coming))"
     R"(|what time|when (?:are|is|do|does|can))\b)",
     "let's|lets|wanna|want to|down to|free|available|flexible|meet up|hang|grab|come over|swing "
     "by|meeting|call|zoom|facetime|appointment|dinner|lunch|coffee|practice|session|shift|u around|u down|"
     "u going|u coming|what time|when ",
     false,
     // A day word followed closely by a question asks about a plan, even inside a longer word.
     R"((?:mon|tue|wed|thu|fri|sat|sun|tomorrow|tonight)\w*[^?]{0,24}\?)",
     "mon|tue|wed|thu|fri|sat|sun|tomorrow|tonight", "?"},
    {"deadline",
     R"(\b(?:deadline|due|by end of|eod|eow|no later than|cut ?off|last day)"
     R"(|by (?:mon|tue|wed|thu|fri|sat|sun|tomorrow|today|tonight|next|noon|\d{1,2})\w*)"
     R"(|need (?:it|them|this|that|those))"
     R"(|(?:needs to be|need to be|has to be|must be) (?:done|in|sent|ready))"
     R"(|before (?:the|our|your|this|next))\b)",
     "deadline|due|by end of|eod|eow|no later than|cutoff|cut off|last day|by |need it|need them|need this|"
     "need that|need those|need to be|needs to be|has to be|must be|before ",
     false},
    {"payment",
     R"(\b(?:invoice|deposit|payment|pay|paid|refund|owe|venmo|zelle|billing)"
     R"(|quote|estimate|contract|proposal|retainer)\b|\$\s?\d)",
     "invoice|deposit|pay|paid|refund|owe|venmo|zelle|billing|quote|estimate|contract|proposal|retainer|$",
     false},
    {"ask",
     R"(\b(?:can you|could you|would you|are you able|mind if|need you to|please|pls|plz)"
     R"(|(?:send|share|bring|pick up|drop off|remind|check|look at) (?:me|us|it|the|your))\b)",
     "can you|could you|would you|are you able|mind if|need you to|please|pls|plz|send |share |bring |pick "
     "up|drop off|remind |check |look at",
     false},
    {"promise",
     R"(\b(?:i'll|i will|we'll|we will|imma|gonna|on it|got it|will do|i got you)"
     R"(|get back to you|let you know|send it|send you|send over)\b)",
     "i'll|i will|we'll|we will|imma|gonna|on it|got it|will do|i got you|get back to you|let you "
     "know|send it|send you|send over",
     false},
    // Split in two searches, each behind its own gate: the boolean is the same as one pattern's.
    {"reschedule",
     R"(\b(?:reschedul\w*|push (?:back|to|it back|it to|this back|this to)|move (?:it|our|the))"
     R"(|(?:can'?t|won'?t|not gonna|not going to)\s+(?:make|make it|be there|come|go|attend|show))"
     R"(|rain ?check|gotta cancel|have to cancel|calling it off)"
     R"(|instead of|change of plan|different day|another time)\b)",
     "reschedul|push back|push to|push it|push this|move it|move our|move the|can't|cant|won't|wont|not "
     "gonna|not going to|rain check|raincheck|gotta cancel|have to cancel|calling it off|instead of|change "
     "of "
     "plan|different day|another time",
     false, R"(\bactually\b[^?]{0,30}\?)", "actually", "?"},
    {"invite",
     R"(\b(?:invit\w*|you'?re invited|come through|you coming|join us)"
     R"(|party|house ?party|birthday|wedding|housewarming|game night|kickback|function|pregame|show)"
     R"(|concert|bbq|potluck|rsvp)\b)",
     "invit|come through|you coming|join us|party|birthday|wedding|housewarming|game "
     "night|kickback|function|pregame|show|concert|bbq|potluck|rsvp",
     false},
}};

// The day and time tags, each with the reader's own test for its form: whatever the date reader can
// read must reach it, so where the word lists above miss a phrase the reader sees ("June 3rd",
// "tonite", "next weekend"), that test tags it.
constexpr std::array<std::pair<std::size_t, PhraseForm>, 4> DAY_TAGS{{
    {0, PhraseForm::RelativeDay},
    {1, PhraseForm::Weekday},
    {2, PhraseForm::MonthDate},
    {3, PhraseForm::NumericDate},
}};
constexpr std::size_t CLOCK_TIME = 4;
static_assert(TAG_RULES[0].key == "relative_day" && TAG_RULES[1].key == "weekday" &&
              TAG_RULES[2].key == "month_date" && TAG_RULES[3].key == "numeric_date" &&
              TAG_RULES[CLOCK_TIME].key == "clock_time");

constexpr std::size_t PLAN = 0;
constexpr std::size_t RESCHEDULE = 5;
static_assert(INTENT_RULES[PLAN].key == "plan" && INTENT_RULES[RESCHEDULE].key == "reschedule");

// Every gate word of both tables, for the one scan a call makes.
const Triggers& triggers() {
  static const Triggers table = [] {
    std::vector<std::string_view> words;
    auto add = [&](std::string_view list) {
      for (std::string_view word : split_words(list)) {
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end())
          words.push_back(word);
      }
    };
    for (const Rule& rule : TAG_RULES) add(rule.gate), add(rule.also_gate), add(rule.also_needs);
    for (const Rule& rule : INTENT_RULES) add(rule.gate), add(rule.also_gate), add(rule.also_needs);
    return Triggers(std::move(words));
  }();
  return table;
}

class CompiledRule {
 public:
  explicit CompiledRule(const Rule& rule) : pattern_(rule.pattern, Regex::CASELESS) {
    gate_.any_of = triggers().bits(rule.gate);
    gate_.digit = rule.digit;
    if (!rule.also.empty()) {
      also_.emplace(rule.also, Regex::CASELESS);
      also_gate_.any_of = triggers().bits(rule.also_gate);
      if (!rule.also_needs.empty()) also_gate_.all_of = triggers().bits(rule.also_needs);
    }
  }
  bool fires(const CheckedText& text, const TriggerScan& scan) const {
    return (gate_.open(scan) && pattern_.search(text)) ||
           (also_ && also_gate_.open(scan) && also_->search(text));
  }

 private:
  Regex pattern_;
  Gate gate_;
  std::optional<Regex> also_;
  Gate also_gate_;
};

template <std::size_t N>
std::array<CompiledRule, N> compile(const std::array<Rule, N>& rules) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CompiledRule, N>{CompiledRule(rules[I])...};
  }
  (std::make_index_sequence<N>{});
}

const std::array<CompiledRule, TAG_RULES.size()>& tag_rules() {
  static const auto compiled = compile(TAG_RULES);
  return compiled;
}

const std::array<CompiledRule, INTENT_RULES.size()>& intent_rules() {
  static const auto compiled = compile(INTENT_RULES);
  return compiled;
}

// Whether the body, trimmed of white space, is shorter than MIN_LENGTH code points. It stops at the
// first non-space code point far enough in, so a long message costs a few bytes, not a full walk.
bool too_short(std::string_view body) {
  std::size_t pos = 0;
  std::size_t counted = 0;
  while (pos < body.size()) {
    char32_t cp = util::next_code_point(body, pos);
    bool space = util::is_space(cp);
    if (counted == 0 && space) continue;  // still in the leading white space
    if (++counted >= MIN_LENGTH && !space) return false;
  }
  return true;
}

// The keys of the rules that fired, in rule order; the one allocation a call makes.
template <std::size_t N>
std::vector<std::string> keys_of(const std::bitset<N>& hits, const std::array<Rule, N>& rules) {
  std::vector<std::string> out;
  out.reserve(hits.count());
  for (std::size_t i = 0; i < N; ++i) {
    if (hits[i]) out.emplace_back(rules[i].key);
  }
  return out;
}

}  // namespace

const std::vector<Intent>& INTENTS() {
  static const std::vector<Intent> intents{
      {"plan", "Plan", "Meet", 1.0},
      {"deadline", "Deadline", "Deliver", 1.2},
      {"payment", "Payment", "Settle", 1.2},
      {"ask", "Ask", "Reply to", 0.8},
      {"promise", "Promise", "Follow up", 0.9},
      {"reschedule", "Reschedule", "Confirm", 1.1},
      {"invite", "Invite", "Respond to", 0.7},
  };
  return intents;
}

const std::map<std::string_view, const Intent*, std::less<>>& BY_KEY() {
  static const auto by_key = [] {
    std::map<std::string_view, const Intent*, std::less<>> out;
    for (const Intent& intent : INTENTS()) out.emplace(intent.key, &intent);
    return out;
  }();
  return by_key;
}

std::vector<std::string> match(std::string_view body) {
  if (too_short(body)) return {};
  // The body as the patterns see it: broken UTF-8 is replaced, or the pattern engine would match
  // nothing at all and the message would be dropped unseen.
  std::string copy;
  const CheckedText text = core::checked_for_matching(body, copy);
  const auto& rules = tag_rules();
  const TriggerScan& scan = triggers().scan_remembered(text.text());
  std::bitset<TAG_RULES.size()> hits;
  for (std::size_t i = 0; i < hits.size(); ++i) hits[i] = rules[i].fires(text, scan);
  PhraseForms missed;
  for (const auto& [tag, form] : DAY_TAGS) missed[static_cast<std::size_t>(form)] = !hits[tag];
  const PhraseForms seen = phrase_forms(text, missed);
  for (const auto& [tag, form] : DAY_TAGS) hits[tag] = hits[tag] || seen[static_cast<std::size_t>(form)];
  if (!hits[CLOCK_TIME]) hits[CLOCK_TIME] = states_a_clock_time(text);
  return keys_of(hits, TAG_RULES);
}

std::vector<std::string> classify(std::string_view body) {
  if (too_short(body)) return {};
  std::string copy;
  const CheckedText text = core::checked_for_matching(body, copy);
  const auto& rules = intent_rules();
  const TriggerScan& scan = triggers().scan_remembered(text.text());
  std::bitset<INTENT_RULES.size()> hits;
  // A changed plan is not a new plan, so once a change is found the plan need not be looked for.
  hits[RESCHEDULE] = rules[RESCHEDULE].fires(text, scan);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i == RESCHEDULE || (i == PLAN && hits[RESCHEDULE])) continue;
    hits[i] = rules[i].fires(text, scan);
  }
  return keys_of(hits, INTENT_RULES);
}

bool reschedules(std::string_view body) {
  if (too_short(body)) return false;
  std::string copy;
  const CheckedText text = core::checked_for_matching(body, copy);
  return intent_rules()[RESCHEDULE].fires(text, triggers().scan_remembered(text.text()));
}

}  // namespace ferrowin::judgement
