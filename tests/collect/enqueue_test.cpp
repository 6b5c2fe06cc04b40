// What reaches a real review queue from assessed candidates.
#include "collect/enqueue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "judgement/prefilter.hpp"
#include "tests/judgement/fixtures.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::collect {
namespace {

using namespace judgement;
using namespace judgement::fixtures;

// The learner's database lies inside the sandbox, so the sandbox has to be declared first. Each
// test starts with a learner that has observed nothing.
class Enqueue : public ::testing::Test {
 protected:
  ferrowin::testing::Sandbox sandbox;
  Learner learner{sandbox.path("learned.db").string()};
};

TEST_F(Enqueue, EnqueueStoresKeptItemsOnceWithTheirFields) {
  const auto end = at("2025-03-07T21:00:00+00:00");
  // The four findings differ in where their time comes from: the source's own time along with a
  // range read from the text, the range alone, the source's time with no read at all, and one that
  // the rules drop.
  Found stated{signal_of("stated", "rent payment is due", "+15550001111"), read_of(true)};
  stated.signal.stated_due = at("2025-03-05T17:00:00+00:00");
  stated.read->end = end;  // a range in the text does not override the source's own time
  Found ranged{signal_of("ranged", "rent payment is due"), read_of(true)};
  ranged.read->end = end;
  Found only_stated{signal_of("only", "rent payment is due"), std::nullopt};
  only_stated.signal.stated_due = at("2025-03-05T17:00:00+00:00");
  Found dropped{signal_of("dropped", "saw the game, wild finish"), read_of(false, 0.4)};

  AssessOptions options;
  options.lookup = known_contacts();
  auto items = assess({stated, ranged, only_stated, dropped}, learner, false, false, 45.0, options);
  // Items come back in the order of the findings, so they are reached by index. The model's
  // answers are set by hand after assessment and change what is stored, not the rulings already
  // made.
  items[1].model = ModelRead{.schedulable = true, .confidence = 0.9, .title = "Pay rent", .reason = ""};
  items[2].model = ModelRead{.schedulable = false, .confidence = 0.9, .title = "Pay rent", .reason = ""};
  ASSERT_FALSE(items[3].ruling.keep);

  auto queue = stores::Queue::open(sandbox.path("review.db"));
  // Three of the four are kept by their rulings and stored. The second call finds them by source
  // and guid and adds none, so a repeated pass is harmless to the queue.
  EXPECT_EQ(enqueue(queue, items), 3u);
  EXPECT_EQ(enqueue(queue, items), 0u);
  EXPECT_FALSE(queue.get("imessage", "dropped"));

  struct Want {
    const char* guid;
    OptText end_at;
    const char* date_kind;
    bool time_known;
    const char* title;
    const char* due_at;
  };
  // The source's 17:00 wins over the 19:00 read from the text, and the range's end goes with the
  // losing time. "only" has no read, so its date kind is "stated". The model's title is stored for
  // "ranged" but not for "only", where the model found nothing to schedule, though that item is
  // still queued.
  const Want wants[] = {
      {"stated", std::nullopt, "weekday", true, "", "2025-03-05T17:00:00+00:00"},
      {"ranged", end.iso(), "weekday", true, "Pay rent", "2025-03-07T19:00:00+00:00"},
      {"only", std::nullopt, "stated", true, "", "2025-03-05T17:00:00+00:00"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const Want& w = wants[i];
    SCOPED_TRACE(w.guid);
    const auto got = queue.get("imessage", w.guid);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->end_at, w.end_at);
    EXPECT_EQ(got->date_kind, w.date_kind);
    EXPECT_EQ(got->time_known, w.time_known);
    EXPECT_FALSE(got->all_day);
    EXPECT_EQ(got->title, w.title);
    EXPECT_EQ(got->due_at, w.due_at);
    EXPECT_EQ(got->intents, items[i].keys);
    EXPECT_EQ(got->why, items[i].ruling.why());
    EXPECT_EQ(got->certainty, items[i].ruling.certainty());
    EXPECT_FALSE(got->score);  // the learner had no opinion
  }
}

TEST_F(Enqueue, AConfidentLearnerIsEvidenceAndTheRowsScore) {
  Found found{signal_of("rent", "rent payment is due"), read_of(true)};
  AssessOptions options;
  options.lookup = known_contacts();
  // Train on exactly the features triage scores this message with (date kind from the read).
  const auto keys = classify(found.signal.body);
  // The features must match those that assess() derives for this message, date kind included. If
  // they drift apart, the learner is trained on something else and may have no firm opinion.
  const auto mine = features({.body = found.signal.body,
                              .intent_keys = keys,
                              .sender = found.signal.sender,
                              .date_kind = "weekday",
                              .source = "imessage"});
  for (int i = 0; i < 8; ++i) learner.observe(mine, APPROVED);
  for (int i = 0; i < 4; ++i) learner.observe({"w:sale", "dir:outbound"}, DISMISSED);
  const auto items = assess({found}, learner, false, false, 45.0, options);
  // Stops here if the training was not enough, since the checks below mean little without a
  // confident verdict.
  ASSERT_TRUE(items[0].verdict.confident);
  // The one score serves twice: as evidence for the ruling, where it adds a reason in words, and
  // as the score on the stored row.
  EXPECT_EQ(items[0].evidence.learned, items[0].verdict.score);
  EXPECT_GE(items[0].verdict.score, 0.7);
  EXPECT_THAT(items[0].ruling.for_, ::testing::Contains("you usually keep these"));

  auto queue = stores::Queue::open(sandbox.path("review.db"));
  ASSERT_EQ(enqueue(queue, items), 1u);
  EXPECT_EQ(queue.get("imessage", "rent")->score, items[0].verdict.score);
}

}  // namespace
}  // namespace ferrowin::collect
