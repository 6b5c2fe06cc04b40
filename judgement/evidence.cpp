#include "judgement/evidence.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/signal.hpp"
#include "judgement/body_facts.hpp"
#include "judgement/prefilter.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::judgement {

namespace {

using util::Regex;

// Intents that stay owed after the other side replies: a reply settles a question, not a debt.
constexpr std::string_view STILL_OWED[] = {"payment", "promise", "deadline"};
constexpr std::string_view STRONG[] = {"payment", "deadline", "reschedule"};

// How far into a group message we look for the user being addressed: a greeting or a name comes
// first, so the rest of a long message says little about who it is for.
constexpr std::size_t ADDRESS_WINDOW = 120;
constexpr double PLAN_CONTEXT_FLOOR = 0.4;
constexpr double PLAN_CONTEXT_FULL = 0.7;
constexpr auto SOON = std::chrono::hours(48);
constexpr double MODEL_FOR_ABOVE = 0.55;
constexpr double MODEL_AGAINST_BELOW = 0.45;
constexpr double DATE_SHARP_FROM = 0.9;
constexpr double DATE_VAGUE_BELOW = 0.5;
constexpr double LEARNED_NO_UP_TO = 0.3;
constexpr double LEARNED_YES_FROM = 0.7;
constexpr double CERTAINTY_SLOPE = 1.4;

const Regex& addressed_rule() {
  static const Regex rule(R"(\b(?:you|u|ur|your)\b)", Regex::CASELESS);
  return rule;
}

const Regex& code_rule() {
  static const Regex rule(
      R"(\b(?:verification code|security code|one-time code|one time code|one-time passcode|)"
      R"(one time passcode|your code is|login code|sign-in code|sign in code|otp|2fa|)"
      R"(do not share this code|do not share your code)\b)",
      Regex::CASELESS);
  return rule;
}

const Regex& marketing_rule() {
  static const Regex rule(
      R"(\b(?:\d{1,2}% off|flash sale|on sale|sale ends|promo|promotion|promo code|promotion code|)"
      R"(coupon|discount|deal ends|limited time|offer ends|offer expires|shop now|unsubscribe|)"
      R"(reply stop|text stop|txt stop|msg ?(?:&|and) ?data|free shipping|order now|last chance|)"
      R"(don'?t miss|exclusive offer|opt-out|opt out)\b)",
      Regex::CASELESS);
  return rule;
}

const Regex& booking_rule() {
  static const Regex rule(
      R"(\b(?:appointment|reservation|booking|booked|check-in|checkin|confirmed for|scheduled for|)"
      R"(is scheduled|your (?:flight|visit|table|session|class|interview|exam|test|consultation|)"
      R"(lesson|pickup)|interview|see you on|rsvp)\b|\breminder:)",
      Regex::CASELESS);
  return rule;
}

const Regex& settled_reply_rule() {
  static const Regex rule(
      R"(\b(?:sounds good|works for me|see you|see ya|i'?m down|im down|perfect|ok|okay|yes|yep|)"
      R"(yup|sure|deal|confirmed|done|got it|will do|on it)\b)",
      Regex::CASELESS);
  return rule;
}

// Deliberately case-sensitive: a capitalised "Done" is as often a label or a name as a report.
const Regex& delivery_rule() {
  static const Regex rule(R"(\b(?:sent|done|attached|here you go|just did|finished|uploaded)\b)");
  return rule;
}

const Regex& short_number_rule() {
  static const Regex rule(R"(\+?\d{4,6})");
  return rule;
}

// The readings of a later message, each remembered for its body (see body_facts.hpp).
bool settles(std::string_view body) {
  return settled_reply_rule().search(core::normalize(body));
}

bool delivers(std::string_view body) {
  return delivery_rule().search(core::normalize(body));
}

bool changes_plan(std::string_view body) {
  return reschedules(body);
}

bool has_key(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

template <std::size_t N>
bool has_any(const std::vector<std::string>& keys, const std::string_view (&wanted)[N]) {
  return std::any_of(std::begin(wanted), std::end(wanted),
                     [&](std::string_view k) { return has_key(keys, k); });
}

// The neighbours written after the message itself; an equal time is the same moment, not a reply.
template <typename Pred>
bool any_later(const Evidence& e, Pred pred) {
  return std::any_of(e.neighbours.begin(), e.neighbours.end(),
                     [&](const core::Neighbour& n) { return n.sent_at > e.sent_at && pred(n); });
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Weights are summed as whole millionths: in binary floating point -0.8 + 0.6 + 0.2 is a hair below
// zero, and a message whose weights balance exactly would be dropped. The weights of the table are
// hundredths, so their sums are exact; the scaled weights (thread, model) are rounded to millionths.
constexpr double UNITS_PER_POINT = 1e6;

long long units(double weight) {
  return std::llround(weight * UNITS_PER_POINT);
}

// Collects the weights and their reasons in the order the steps run.
struct Tally {
  long long score = 0;
  std::vector<std::string> for_;
  std::vector<std::string> against;

  void add(double weight) { score += units(weight); }
  void pro(double weight, std::string reason) {
    add(weight);
    for_.push_back(std::move(reason));
  }
  void con(double weight, std::string reason) {
    add(weight);
    against.push_back(std::move(reason));
  }
  double points() const { return static_cast<double>(score) / UNITS_PER_POINT; }
};

void weigh_intent(const Evidence& e, Tally& t) {
  // A list from the classifier is already in table order; the reason names the alphabetically
  // first key so that it does not depend on that order.
  std::vector<std::string> strong;
  for (const auto& key : e.intent_keys) {
    if (std::find(std::begin(STRONG), std::end(STRONG), key) != std::end(STRONG)) strong.push_back(key);
  }
  if (!strong.empty()) {
    t.pro(W_INTENT_STRONG, "it names a " + *std::min_element(strong.begin(), strong.end()));
  } else if (!e.intent_keys.empty()) {
    const std::string& first = *std::min_element(e.intent_keys.begin(), e.intent_keys.end());
    const bool vowel = !first.empty() && (first[0] == 'a' || first[0] == 'i');
    t.pro(W_INTENT_SOFT, (vowel ? "it is an " : "it is a ") + first);
  } else {
    t.con(P_NO_INTENT, "it names a day but asks nothing");
  }
}

void weigh_group(const Evidence& e, std::string_view text, Tally& t) {
  if (!e.is_group) return;
  const std::string_view head(text.data(), util::forward_code_points(text, 0, ADDRESS_WINDOW));
  if (addressed_rule().search(head)) {
    t.pro(W_ADDRESSED, "it speaks to you directly");
  } else if (e.intent_keys.empty()) {
    t.con(P_GROUP_CHATTER, "group chatter, not aimed at you");
  }
}

void weigh_date(const Evidence& e, Tally& t) {
  if (!e.date) return;
  const DateRead& d = *e.date;
  if (d.orientation == "past") {
    t.con(P_PAST, "it is about something that already happened");
  } else if (d.orientation == "habitual" && !has_key(e.intent_keys, "plan") &&
             !has_key(e.intent_keys, "invite")) {
    t.con(P_HABIT, "it describes a routine, not a plan");
  }
  if (d.confidence >= DATE_SHARP_FROM) {
    t.pro(W_DATE_SHARP, "it names a specific day");
  } else if (d.confidence < DATE_VAGUE_BELOW) {
    t.con(P_DATE_VAGUE, "the day is vague");
  }
}

void weigh_soon(const Evidence& e, Tally& t) {
  if (!e.due) return;
  const util::Micros lead = *e.due - e.sent_at;
  if (lead >= util::Micros::zero() && lead <= SOON) t.pro(W_SOON, "it is soon");
}

// Only the first kind that applies counts: a code that also mentions a sale is still a code.
void weigh_kind(const Evidence& e, std::string_view text, Tally& t) {
  if (code_rule().search(text)) {
    t.con(P_CODE, "it is a verification code");
  } else if (marketing_rule().search(text) && e.sender_known != true && !e.is_group) {
    t.con(P_PROMO, "it reads like marketing");
  } else if (booking_rule().search(text)) {
    t.pro(W_BOOKING, "it confirms a booking or appointment");
  } else if (is_automated_sender(e.sender)) {
    t.con(P_SHORTCODE, "it comes from an automated number");
  }
}

void weigh_model(const ModelRead& m, Tally& t) {
  const double lean = m.lean();
  std::string note = m.reason;
  while (!note.empty() && note.back() == '.') note.pop_back();
  const std::string suffix = note.empty() ? std::string() : " (" + note + ")";
  const double weight = W_MODEL * (2.0 * lean - 1.0);
  if (lean > MODEL_FOR_ABOVE) {
    t.pro(weight, "the on-device model reads it as a real plan" + suffix);
  } else if (lean < MODEL_AGAINST_BELOW) {
    t.con(weight, "the on-device model reads it as nothing to schedule" + suffix);
  } else {
    t.add(weight);
  }
}

}  // namespace

std::string Judgement::why() const {
  if (!for_.empty() && !against.empty()) return join(for_, "; ") + " \u2014 but " + join(against, "; ");
  if (!for_.empty()) return join(for_, "; ");
  if (!against.empty()) return join(against, "; ");
  return "nothing either way";
}

double Judgement::certainty() const {
  const double raw = 1.0 / (1.0 + std::exp(-CERTAINTY_SLOPE * score));
  // Printing rounds the exact binary value to the nearest, ties to even, as a decimal rounding
  // should; scaling by 1000 first would add an error of its own.
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", raw);
  return std::strtod(text, nullptr);
}

bool Judgement::borderline() const {
  return std::llabs(units(score) - units(KEEP_AT)) < units(BORDERLINE);
}

bool is_automated_sender(const std::optional<std::string>& sender) {
  if (!sender) return false;
  std::string compact;
  for (char c : *sender) {
    if (c != ' ') compact.push_back(c);
  }
  return short_number_rule().full_match(compact);
}

bool answered(const Evidence& e) {
  if (e.direction != "inbound") return false;
  if (has_any(e.intent_keys, STILL_OWED)) return false;
  // Availability questions are classified as plans, so the question's form counts as much as the
  // ask intent.
  const bool asks = e.body.find('?') != std::string::npos || has_key(e.intent_keys, "ask") ||
                    has_key(e.intent_keys, "plan") || has_key(e.intent_keys, "invite");
  if (!asks) return false;
  return any_later(e, [](const core::Neighbour& n) {
    return n.direction == core::Direction::Outbound && body_fact(n.body, BodyFact::Settles, settles);
  });
}

bool superseded(const Evidence& e) {
  if (!e.due) return false;
  // The message's own intents are not consulted: a bare agreement to a time has none, and it is
  // exactly what a later change overtakes.
  return any_later(
      e, [](const core::Neighbour& n) { return body_fact(n.body, BodyFact::ChangesPlan, changes_plan); });
}

bool followed_up(const Evidence& e) {
  return any_later(e, [](const core::Neighbour& n) {
    return n.direction == core::Direction::Outbound && body_fact(n.body, BodyFact::Delivers, delivers);
  });
}

Judgement judge(const Evidence& e, bool include_undated) {
  const std::string text = core::normalize(e.body);  // what the group and kind rules read
  Tally t;
  weigh_intent(e, t);
  if (e.time_stated) t.pro(W_TIME_STATED, "a time was named");
  if (e.plan_score >= PLAN_CONTEXT_FLOOR) {
    t.pro(W_PLAN_CONTEXT * std::min(e.plan_score / PLAN_CONTEXT_FULL, 1.0),
          "the thread is arranging something");
  }
  weigh_group(e, text, t);
  if (answered(e)) t.con(P_ANSWERED, "you already answered it");
  if (superseded(e)) t.con(P_SUPERSEDED, "a later message changed the plan");
  if (e.direction == "outbound" && has_key(e.intent_keys, "promise") && !followed_up(e)) {
    t.pro(W_YOUR_PROMISE, "you said you would and have not since");
  }
  weigh_date(e, t);
  weigh_soon(e, t);
  weigh_kind(e, text, t);
  if (e.sender_known == true && !is_automated_sender(e.sender)) {
    t.pro(W_KNOWN, "it is from someone in your contacts");
  }
  if (e.model) weigh_model(*e.model, t);
  if (e.learned) {
    if (*e.learned <= LEARNED_NO_UP_TO) {
      t.con(P_LEARNED_NO, "you usually dismiss these");
    } else if (*e.learned >= LEARNED_YES_FROM) {
      t.pro(W_LEARNED_YES, "you usually keep these");
    }
  }
  bool keep = t.score >= units(KEEP_AT);
  if (!e.due && !include_undated) {
    keep = false;
    t.against.push_back("no date to act on");
  }
  return Judgement{keep, t.points(), std::move(t.for_), std::move(t.against)};
}

}  // namespace ferrowin::judgement
