#include "judgement/body_facts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "judgement/prefilter.hpp"
#include "tests/judgement/rule_texts.hpp"

namespace ferrowin::judgement {
namespace {

int readings = 0;

bool long_body(std::string_view body) {
  ++readings;
  return body.size() > 5;
}

bool has_x(std::string_view body) {
  ++readings;
  return body.find('x') != std::string_view::npos;
}

TEST(BodyFacts, EachBodyIsReadOncePerFact) {
  readings = 0;
  EXPECT_TRUE(body_fact("a long one", BodyFact::Proposes, long_body));
  EXPECT_FALSE(body_fact("short", BodyFact::Proposes, long_body));
  EXPECT_TRUE(body_fact("a long one", BodyFact::Proposes, long_body));
  EXPECT_FALSE(body_fact(std::string("short"), BodyFact::Proposes, long_body));
  EXPECT_EQ(readings, 2);
  // Another fact of a body already met is read on its own, and answers for itself.
  EXPECT_FALSE(body_fact("a long one", BodyFact::Delivers, has_x));
  EXPECT_TRUE(body_fact("a long one", BodyFact::Proposes, long_body));
  EXPECT_EQ(readings, 3);
}

TEST(BodyFacts, AnswersStayRightPastWhatTheMemoryHolds) {
  // Far more bodies than are remembered, and long ones: what is forgotten is read again, never
  // answered from another body.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20000; ++i) {
      const std::string body =
          (i % 3 == 0 ? "x" : "y") + std::to_string(i) + std::string(i % 7 == 0 ? 900 : 0, '.');
      ASSERT_EQ(body_fact(body, BodyFact::Settles, has_x), i % 3 == 0) << body.substr(0, 12);
    }
  }
}

TEST(BodyFacts, ReschedulesIsTheIntentOfClassify) {
  std::vector<std::string> texts = rule_texts::texts();
  for (const char* extra : {"", "abc", " push it back ", "can\xE2\x80\x99t make it", "actually, monday?",
                            "rain check \xFF", "RESCHEDULING", "move the"})
    texts.emplace_back(extra);
  for (const std::string& text : texts) {
    const auto keys = classify(text);
    const bool has = std::find(keys.begin(), keys.end(), "reschedule") != keys.end();
    EXPECT_EQ(reschedules(text), has) << text;
  }
}

}  // namespace
}  // namespace ferrowin::judgement
