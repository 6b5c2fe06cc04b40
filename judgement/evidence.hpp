#pragma once

// Weighing the evidence about one candidate message: every signal adds a signed weight to one score
// and, when it applies, a sentence to the reasons for or against. No I/O; the caller gathers the
// evidence.

#include <optional>
#include <string>
#include <vector>

#include "core/neighbour.hpp"
#include "judgement/dates.hpp"
#include "judgement/on_device.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {

inline constexpr double KEEP_AT = 0.0;
inline constexpr double BORDERLINE = 1.0;
inline constexpr double W_INTENT_STRONG = 1.2;
inline constexpr double W_INTENT_SOFT = 0.8;
inline constexpr double P_NO_INTENT = -0.8;
inline constexpr double W_TIME_STATED = 0.6;
inline constexpr double W_PLAN_CONTEXT = 1.0;
inline constexpr double W_ADDRESSED = 0.7;
inline constexpr double P_GROUP_CHATTER = -0.7;
inline constexpr double P_ANSWERED = -1.1;
inline constexpr double P_SUPERSEDED = -1.4;
inline constexpr double W_YOUR_PROMISE = 0.5;
inline constexpr double P_PAST = -1.8;
inline constexpr double P_HABIT = -0.5;
inline constexpr double W_DATE_SHARP = 0.3;
inline constexpr double P_DATE_VAGUE = -0.3;
inline constexpr double W_SOON = 0.2;
inline constexpr double P_CODE = -3.0;
inline constexpr double P_PROMO = -1.8;
inline constexpr double W_BOOKING = 1.0;
inline constexpr double P_SHORTCODE = -0.6;
inline constexpr double W_KNOWN = 0.3;
inline constexpr double W_MODEL = 1.6;
inline constexpr double P_LEARNED_NO = -0.6;
inline constexpr double W_LEARNED_YES = 0.5;

// Everything known about one message at decision time.
struct Evidence {
  std::string body;  // as stored
  bool is_group = false;
  std::string direction = "inbound";  // "inbound" or "outbound"
  util::Instant sent_at;
  std::optional<util::Instant> due;      // stated by the source, else the date read's `when`
  std::vector<std::string> intent_keys;  // in table order
  bool time_stated = false;
  double plan_score = 0.0;
  std::vector<core::Neighbour> neighbours;
  std::optional<double> learned;  // the learner's score, only when it is confident
  std::optional<DateRead> date;
  std::optional<std::string> sender;
  std::optional<bool> sender_known;  // absent when there is no sender or the lookup failed
  std::optional<ModelRead> model;    // only on the second judgement
};

// The verdict and its grounds.
struct Judgement {
  bool keep = false;
  double score = 0.0;
  std::vector<std::string> for_;
  std::vector<std::string> against;

  // One line: the reasons for, " — but ", the reasons against; "nothing either way" when none. Never fails.
  std::string why() const;
  // 1 / (1 + e^(-1.4 score)), rounded to three decimals (ties to even). Never fails.
  double certainty() const;
  // The rules are unsure: |score - KEEP_AT| < BORDERLINE. Never fails.
  bool borderline() const;
};

// Weighs the evidence. Without a due time the item is kept only when `include_undated`. Never fails.
Judgement judge(const Evidence& evidence, bool include_undated = false);

// The user already closed this inbound question with a later settling reply. Never fails.
bool answered(const Evidence& evidence);

// A later message in the thread changed the arrangement (needs a due time). Never fails.
bool superseded(const Evidence& evidence);

// After a promise the user later sent something that signals delivery (lower-case words only).
// Never fails.
bool followed_up(const Evidence& evidence);

// A sender that is an automated short number: an optional "+" and 4 to 6 digits, spaces ignored.
// False when absent; never fails.
bool is_automated_sender(const std::optional<std::string>& sender);

}  // namespace ferrowin::judgement
