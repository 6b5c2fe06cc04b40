/*
 * Weighs how much the messages around a candidate look like people arranging something.
 * context_for makes one pass over the neighbours, in any order, and fills a Context with counts;
 * plan_score later works from those counts alone. The two pattern readings go through body_fact,
 * which remembers them per thread.
 */
#include "judgement/context.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "core/signal.hpp"
#include "judgement/body_facts.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {

namespace {

using util::Regex;

// "works for me?" reads as a counter-offer, so it proposes even though it also agrees.
const Regex& proposal_pattern() {
  static const Regex pattern(
      R"(\b(?:how about|what about|does.{0,12}work|maybe|or we could|i'?m free|im free|thoughts)\b)"
      R"(|\bworks for me\?)",
      Regex::CASELESS);
  return pattern;
}

const Regex& confirmation_pattern() {
  // The two emoji stand outside the \b group because they are not word characters: after a space
  // or at the start, \b would fail.
  static const Regex pattern(
      R"(\b(?:sounds good|works for me|see you|see ya|i'?m down|im down|perfect|cool|bet|ok|okay|yes|yep)"
      R"(|yup|sure|deal|confirmed)\b|\x{1F44D}|\x{1F64C})",
      Regex::CASELESS);
  return pattern;
}

// Rounds the exact binary value, ties to even, as the decimal text of the score would read.
double round3(double value) {
  std::array<char, 32> text{};
  auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 3);
  double rounded = value;
  std::from_chars(text.data(), written.ptr, rounded);
  return rounded;
}

// Must depend on the body alone, since body_fact may return an earlier answer instead of calling
// this.
bool proposes(std::string_view body) {
  return proposal_pattern().search(core::normalize_for_matching(body));
}

bool confirms(std::string_view body) {
  return confirmation_pattern().search(core::normalize_for_matching(body));
}

}  // namespace

double Context::plan_score() const {
  if (replies <= 1) return 0.0;
  double score = both_ways ? 0.35 : 0.0;
  // The double factor comes first, so no division is between integers. Four replies both ways with
  // one proposal, confirmation and question give 0.35 + 0.133 + 0.083 + 0.075 + 0.017, so 0.658.
  score += 0.2 * std::min(replies, 6) / 6;
  score += 0.25 * std::min(proposals, 3) / 3;
  score += 0.15 * std::min(confirmations, 2) / 2;
  score += 0.05 * std::min(questions, 3) / 3;
  return round3(std::min(score, 1.0));
}

Context context_for(const util::Instant& sent_at, std::span<const core::Neighbour> neighbours) {
  const util::Instant from = sent_at - WINDOW;
  const util::Instant to = sent_at + WINDOW;
  Context context;
  bool inbound = false;
  bool outbound = false;
  for (const core::Neighbour& neighbour : neighbours) {
    if (neighbour.sent_at < from || neighbour.sent_at > to) continue;
    ++context.replies;
    (neighbour.direction == core::Direction::Inbound ? inbound : outbound) = true;
    // One body may raise several counts: "works for me?" proposes, confirms and asks.
    if (body_fact(neighbour.body, BodyFact::Proposes, proposes)) ++context.proposals;
    if (body_fact(neighbour.body, BodyFact::Confirms, confirms)) ++context.confirmations;
    if (neighbour.body.find('?') != std::string::npos) ++context.questions;
  }
  context.both_ways = inbound && outbound;
  return context;
}

}  // namespace ferrowin::judgement
