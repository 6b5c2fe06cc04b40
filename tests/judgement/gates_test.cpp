// The trigger gates only skip searches that cannot match: every rule must give the same answer with
// all gates forced open.

#include <gtest/gtest.h>

#include <string>

#include "judgement/dates.hpp"
#include "judgement/prefilter.hpp"
#include "judgement/triggers.hpp"
#include "tests/judgement/rule_texts.hpp"
#include "util/time.hpp"

namespace ferrowin::judgement {
namespace {

struct Answers {
  std::vector<std::string> tags;
  std::vector<std::string> intents;
  std::optional<DateRead> date;
  friend bool operator==(const Answers&, const Answers&) = default;
};

Answers answers(const std::string& text, const util::Instant& sent_at, const util::Zone& zone) {
  return {match(text), classify(text), read(text, sent_at, zone, true)};
}

TEST(Gates, RulesAnswerTheSameWithEveryGateOpen) {
  const util::Zone zone = *util::Zone::named("America/New_York");
  const util::Instant sent_at = *util::parse_iso("2025-03-05T10:00:00-05:00");
  int differing = 0;
  for (const std::string& text : rule_texts::texts()) {
    const Answers gated = answers(text, sent_at, zone);
    detail::all_gates_open = true;
    const Answers open = answers(text, sent_at, zone);
    detail::all_gates_open = false;
    if (gated != open && ++differing <= 5)
      ADD_FAILURE() << "a gate is narrower than its pattern for: " << text;
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace ferrowin::judgement
