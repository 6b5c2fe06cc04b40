#pragma once

// The on-device second reading: a local language model's opinion on a borderline message, reached
// through the judge helper program, which runs as a child speaking one JSON object per line.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.hpp"
#include "core/neighbour.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {

// The judge helper's file name.
inline constexpr std::string_view JUDGE_PROGRAM = "ferrowin-judge";
// The default time budget of one collection pass, in seconds.
inline constexpr double DEFAULT_BUDGET_SECONDS = 45.0;
// The most queries sent in one pass.
inline constexpr std::size_t MAX_PER_SCAN = 60;

// One reading of one message.
struct ModelRead {
  bool schedulable = false;  // belongs on a calendar or to-do list
  double confidence = 0.0;   // the model's own certainty, 0 to 1
  std::string title;         // a calendar title of a few words, at most 80 characters
  std::string reason;        // what the message is about, at most 160 characters

  // How strongly the reading favours scheduling, 0.15 to 0.85 (confidence clamped to 0..1).
  double lean() const;

  friend bool operator==(const ModelRead&, const ModelRead&) = default;
};

// One request to the model.
struct Query {
  std::string id;    // names the reading in the answer
  std::string text;  // the message body
  util::Instant sent_at;
  bool outbound = false;                   // the user wrote the message
  std::string who{};                       // the other party's display name
  std::optional<util::Instant> date{};     // the due time the rules resolved
  bool all_day = false;                    // the due time has no time of day
  std::vector<core::Neighbour> context{};  // the conversation around the message
};

// The query's wire line (ASCII-only JSON, ", " and ": " separators, trailing newline), times shown
// in `zone`. Never fails; text that is not UTF-8 is repaired first.
std::string wire_line(const Query& query, const util::Zone& zone);

// Where the judge helper is looked for first and whether the model is switched off; the app fills it
// from its environment once at start.
struct JudgeSetup {
  std::optional<std::filesystem::path> named{};  // tried before the usual places
  bool off = false;                              // no second reading at all
};

// The setup the environment asks for: its FERROWIN_JUDGE first, and off under FERROWIN_NO_MODEL.
JudgeSetup judge_setup(const core::Environment& env);

// The judge helper's path: `named`, beside the running executable, the installed ../lib/ferrowin/,
// then the application folder's bin/; the first that is a regular file the user may execute, absent
// when there is none.
std::optional<std::filesystem::path> locate(const JudgeSetup& setup = {});

// Whether a reading can be had at all: not switched off, a helper found, and the helper's first line
// saying {"available": true}. Probed once per process under a lock. Never fails.
bool available(const JudgeSetup& setup = {});

// Whether the model can be used, asked afresh for `check`: the helper found (absent when none is or
// the setup switches the model off), whether the model is available and, when not, why in the helper's
// words. Never fails.
struct ModelStatus {
  std::optional<std::filesystem::path> helper{};
  bool available = false;
  std::string why{};
};
ModelStatus model_status(const JudgeSetup& setup = {});

// As `available`, but a first probe gives up once `budget_seconds` have passed; that answer is
// false and is not remembered, so a later call probes again. Never fails.
bool available_within(double budget_seconds, const JudgeSetup& setup = {});

// Readings by query id for the first MAX_PER_SCAN queries, as many as the helper answered within
// `budget_seconds`, a first probe of the helper included; the helper is killed when the budget runs
// out. Never fails: any trouble leaves queries without readings.
std::map<std::string, ModelRead> ask(const std::vector<Query>& queries,
                                     double budget_seconds = DEFAULT_BUDGET_SECONDS,
                                     const JudgeSetup& setup = {});

namespace detail {
// Forgets the cached availability answer so a test can probe again with another helper.
void forget_availability();
// Every place locate() looks, in its order, whether or not anything is there. Never fails.
std::vector<std::filesystem::path> judge_candidates(const JudgeSetup& setup = {});
}  // namespace detail

}  // namespace ferrowin::judgement
