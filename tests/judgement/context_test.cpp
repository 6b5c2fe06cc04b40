/*
 * Checks how the messages around a moment are boiled down to a few counts and a plan score. Each
 * test builds neighbours at offsets from one fixed instant, passes them to context_for and
 * compares the resulting Context, then in some cases its plan_score(). Only messages within three
 * hours on either side count, and the score needs more than one of them. The cue tests use single
 * messages, so each count can be traced to one body.
 */
#include "judgement/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ferrowin::judgement {
namespace {

using core::Direction;
using core::Neighbour;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A fixed instant, 18:00 on 6 March 2026, keeps the tests independent of the real clock.
constexpr util::Instant AT{std::chrono::sys_days{std::chrono::year{2026} / 3 / 6} + hours(18)};

// A negative offset puts the message before AT and a positive one after it; with none it falls
// exactly on AT, well inside the window.
Neighbour in(std::string body, util::Micros offset = {}) {
  return {std::move(body), Direction::Inbound, AT + offset};
}
Neighbour out(std::string body, util::Micros offset = {}) {
  return {std::move(body), Direction::Outbound, AT + offset};
}

TEST(Context, NothingInsideTheWindowIsAllZero) {
  EXPECT_EQ(context_for(AT, {}), Context{});
  // Both bodies hold cues that count elsewhere in these tests, so only their distance of four and
  // five hours can explain the zeros.
  std::vector<Neighbour> far{in("how about 7?", -hours(4)), out("sounds good", hours(5))};
  Context context = context_for(AT, far);
  EXPECT_EQ(context, Context{});
  EXPECT_EQ(context.plan_score(), 0.0);
}

TEST(Context, WindowIncludesBothEndsExactly) {
  std::vector<Neighbour> neighbours{
      in("a", -hours(3)),               // counts
      out("b", hours(3)),               // counts
      in("c", -hours(3) - seconds(1)),  // just outside
      out("d", hours(3) + seconds(1)),  // just outside
  };
  Context context = context_for(AT, neighbours);
  // Messages in both directions count as replies, and the two at exactly three hours are the ones
  // left. One second further is already outside.
  EXPECT_EQ(context.replies, 2);
  EXPECT_TRUE(context.both_ways);
}

// The cues are still counted for a lone message; only the score stays at zero, since one message
// is no exchange.
TEST(Context, OneMessageScoresZeroWhateverItHolds) {
  std::vector<Neighbour> only{in("how about friday? sounds good")};
  Context context = context_for(AT, only);
  EXPECT_EQ(context.replies, 1);
  EXPECT_EQ(context.proposals, 1);
  EXPECT_EQ(context.confirmations, 1);
  EXPECT_EQ(context.questions, 1);
  EXPECT_EQ(context.plan_score(), 0.0);
}

TEST(Context, ExchangesScoreByTheirCues) {
  struct Case {
    std::string name;
    std::vector<Neighbour> neighbours;
    Context expected;
    double score;
  };
  // The expected values are replies, both ways, proposals, confirmations and questions. In the
  // negotiation, "does friday work?" and "maybe saturday" are the two proposals, "perfect" is the
  // confirmation, and two bodies contain a question mark. The last case reaches 1.0, the top
  // score.
  const std::vector<Case> cases{
      {"offer with a question, then agreement",
       {in("how about 7?"), out("let me look", minutes(5)), in("sounds good", minutes(9))},
       {3, true, 1, 1, 1},
       0.625},
      {"negotiation",
       {in("does friday work?"), out("maybe saturday", minutes(2)), in("where?", minutes(3)),
        out("perfect", minutes(4))},
       {4, true, 2, 1, 2},
       0.758},
      {"one side only", {in("hello there"), in("another thing", minutes(1))}, {2, false, 0, 0, 0}, 0.067},
      {"every cue past its cap",
       {in("how about 1?"), out("how about 2?"), in("how about 3?"), out("how about 4? ok"), in("yes?"),
        out("cool?"), in("bet")},
       {7, true, 4, 4, 6},
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context = context_for(AT, c.neighbours);
    EXPECT_EQ(context, c.expected);
    // This comparison allows only a few units in the last place, so the score must come out as the
    // three-decimal value itself and not merely near it.
    EXPECT_DOUBLE_EQ(context.plan_score(), c.score);
  }
}

TEST(Context, ProposalAndConfirmationRules) {
  struct Case {
    std::string body;
    int proposals;
    int confirmations;
  };
  // One body can count for both cues, as "works for me?" does. Between "does" and "work" the gap
  // is 6 characters in "does that work" but 17 in the longer example, counting spaces.
  const std::vector<Case> cases{
      {"\U0001F44D", 0, 1},
      {"great\U0001F64C\U0001F3FD", 0, 1},
      {"does that work for you", 1, 0},
      {"does\nthat work", 0, 0},            // the gap may not hold a line break
      {"does it really truly work", 0, 0},  // more than twelve characters between
      {"works for me?", 1, 1},
      {"works for me", 0, 1},
      {"Im free after 5", 1, 0},
      {"I\u2019m down", 0, 1},       // typographic apostrophe
      {"see you\u00a0there", 0, 1},  // a no-break space reads as a space
      {"see  you", 0, 0},            // but two spaces are not one
      {"looking", 0, 0},             // "ok" only as a whole word
      {"thoughtsss", 0, 0},
      {"okay!", 0, 1},
      {"sounds good \xff", 0, 1},  // a broken byte does not hide the rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<Neighbour> one{in(c.body)};
    Context context = context_for(AT, one);
    EXPECT_EQ(context.proposals, c.proposals);
    EXPECT_EQ(context.confirmations, c.confirmations);
  }
}

// Only "really?" counts. The last body opens with an inverted question mark and has no ordinary
// one, so it adds nothing.
TEST(Context, QuestionsCountTheStoredBody) {
  std::vector<Neighbour> neighbours{in("really?"), out("no"), in("\u00bfqu\u00e9", minutes(1))};
  EXPECT_EQ(context_for(AT, neighbours).questions, 1);
}

}  // namespace
}  // namespace ferrowin::judgement
