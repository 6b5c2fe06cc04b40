// Bringing the learner in step with the review queue after a decision reached only one of the two
// files, on real review.db and learned.db files: every mix of queue status and held label, items
// purged for age, and learner files written before decisions were recorded.
#include "collect/learner_sync.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.hpp"
#include "util/time.hpp"

namespace ferrowin::collect {
namespace {

using judgement::Adopted;
using judgement::APPROVED;
using judgement::Decision;
using judgement::DISMISSED;
using judgement::item_features;
using judgement::ItemKey;
using judgement::Learner;
using Rows = std::map<std::pair<std::string, std::string>, long long>;

// Rows with a count above zero of both tables (label counts under "#"): zero rows are what
// withdrawn examples leave behind and mean nothing learned.
Rows learned(const std::string& path) {
  auto db = util::Db::open(path, util::Db::Mode::ReadOnly);
  Rows out;
  auto features = db.prepare("SELECT feature, label, n FROM feature_counts WHERE n > 0");
  while (features.step()) out[{features.text(0), features.text(1)}] = features.int64(2);
  auto labels = db.prepare("SELECT label, n FROM label_counts WHERE n > 0");
  while (labels.step()) out[{"#", labels.text(0)}] = labels.int64(1);
  return out;
}

struct Fixture {
  ferrowin::testing::Sandbox sandbox;
  std::string learn_path = sandbox.path("learned.db").string();
  std::filesystem::path queue_path = sandbox.path("review.db");

  // A pending item whose words are its own guid, so every item trains features of its own.
  void add(const std::string& guid, const std::string& sent = "2024-06-01T09:00:00+00:00") {
    core::Signal s;
    s.source = "imessage";
    s.guid = guid;
    s.sent_at = util::parse_iso(sent).value();
    s.body = "dinner " + guid + " friday";
    s.sender = "+15550001";
    s.thread_id = "chat1";
    ASSERT_TRUE(stores::Queue(queue_path).add(s));
  }

  Decision decision(const std::string& guid, std::string_view label) {
    auto item = stores::Queue(queue_path).get("imessage", guid).value();
    return {.key = {"imessage", guid}, .label = std::string(label), .features = item_features(item)};
  }

  // What a learner trained once from each decided item of the queue, and nothing else, holds.
  Rows trained_from_queue() {
    ferrowin::testing::Sandbox scratch;
    const std::string path = scratch.path("reference.db").string();
    Learner reference(path);
    stores::Queue queue(queue_path);
    for (const std::string_view status : {core::APPROVED, core::DISMISSED}) {
      for (const auto& item : queue.list(status)) reference.observe(item_features(item), status);
    }
    return learned(path);
  }

  std::map<ItemKey, std::string> decided_in_queue() {
    std::map<ItemKey, std::string> out;
    stores::Queue queue(queue_path);
    for (const std::string_view status : {core::APPROVED, core::DISMISSED}) {
      for (const auto& item : queue.list(status)) out[{item.source, item.guid}] = item.status;
    }
    return out;
  }

  Reconciled reconcile_now() {
    stores::Queue queue(queue_path);
    Learner learner(learn_path);
    return reconcile(queue, learner);
  }
};

TEST(LearnerSync, EveryMixOfQueueStatusAndHeldLabelEndsAsTheQueueSays) {
  // A decision applied to the queue and not the learner (a kill between the two writes, or a learner
  // write that failed) leaves the learner holding the earlier label; one that reached the learner and
  // not the queue (the queue's last commit lost) leaves it holding a later one. Both look alike here.
  struct Case {
    const char* guid;
    std::string_view queue;                // the status the queue ends with
    std::optional<std::string_view> held;  // what the learner holds for it
  };
  const std::vector<Case> cases{
      {"pending-none", core::PENDING, std::nullopt},
      {"pending-approved", core::PENDING, APPROVED},    // sent back to review, withdrawal lost
      {"pending-dismissed", core::PENDING, DISMISSED},  // or trained ahead of the queue
      {"approved-none", core::APPROVED, std::nullopt},  // first decision never trained
      {"approved-approved", core::APPROVED, APPROVED},
      {"approved-dismissed", core::APPROVED, DISMISSED},  // change of mind never moved
      {"dismissed-none", core::DISMISSED, std::nullopt},
      {"dismissed-approved", core::DISMISSED, APPROVED},
      {"dismissed-dismissed", core::DISMISSED, DISMISSED},
  };
  Fixture f;
  {
    Learner learner(f.learn_path);
    for (const auto& c : cases) {
      f.add(c.guid);
      if (c.held) learner.hold({f.decision(c.guid, *c.held)});
      if (c.queue != core::PENDING) {
        ASSERT_TRUE(stores::Queue(f.queue_path).decide("imessage", c.guid, c.queue));
      }
    }
  }

  const Reconciled first = f.reconcile_now();
  EXPECT_EQ(first.moved, 6u);
  EXPECT_FALSE(first.adopted);
  const Rows expected = f.trained_from_queue();
  EXPECT_EQ(learned(f.learn_path), expected);
  EXPECT_EQ(Learner(f.learn_path).held(), f.decided_in_queue());
  EXPECT_EQ(Learner(f.learn_path).totals(),
            (std::map<std::string, long long>{{"approved", 3}, {"dismissed", 3}}));

  // In step already: a second run changes nothing.
  const Reconciled second = f.reconcile_now();
  EXPECT_EQ(second.moved, 0u);
  EXPECT_EQ(second.dropped, 0u);
  EXPECT_EQ(learned(f.learn_path), expected);

  // Deciding afterwards moves exactly one example, and applying the same decision twice trains once.
  ASSERT_TRUE(stores::Queue(f.queue_path).decide("imessage", "approved-none", core::DISMISSED));
  Learner learner(f.learn_path);
  EXPECT_EQ(learner.hold({f.decision("approved-none", DISMISSED)}), 1u);
  EXPECT_EQ(learner.hold({f.decision("approved-none", DISMISSED)}), 0u);
  EXPECT_EQ(learned(f.learn_path), f.trained_from_queue());
}

TEST(LearnerSync, ItemsPurgedFromTheQueueStayLearnedAndLoseOnlyTheirRecord) {
  Fixture f;
  f.add("old", "2024-01-01T09:00:00+00:00");
  f.add("recent");
  {
    Learner learner(f.learn_path);
    for (const char* guid : {"old", "recent"}) {
      ASSERT_TRUE(stores::Queue(f.queue_path).decide("imessage", guid, core::APPROVED));
      learner.hold({f.decision(guid, APPROVED)});
    }
  }
  const Rows before = learned(f.learn_path);
  ASSERT_EQ(stores::Queue(f.queue_path).purge(util::parse_iso("2024-02-01T00:00:00+00:00").value()), 1);

  const Reconciled done = f.reconcile_now();
  EXPECT_EQ(done.moved, 0u);
  EXPECT_EQ(done.dropped, 1u);
  EXPECT_EQ(learned(f.learn_path), before);
  EXPECT_EQ(Learner(f.learn_path).held(), f.decided_in_queue());
}

// A learner file as it was before decisions were recorded: the counts only.
void make_old_file(const std::string& path) {
  util::Db::open(path).exec("DROP TABLE decisions; DROP TABLE decision_records_complete;");
}

TEST(LearnerSync, AFileFromBeforeRecordsIsTakenOverOnce) {
  // The queue: a and b approved, c dismissed, d pending; x decided earlier and since purged.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string_view>> trained;  // what the old program learned
    std::optional<Adopted> adopted;
    bool counts_kept;  // else the counts equal the queue's decided items
  };
  const std::vector<Case> cases{
      {"trained as the queue says",
       {{"a", APPROVED}, {"b", APPROVED}, {"c", DISMISSED}},
       Adopted::rebuilt,
       false},
      {"one approval lost to a kill", {{"a", APPROVED}, {"c", DISMISSED}}, Adopted::rebuilt, false},
      {"a change of mind never moved",
       {{"a", APPROVED}, {"b", DISMISSED}, {"c", DISMISSED}},
       Adopted::rebuilt,
       false},
      {"examples of purged items",
       {{"a", APPROVED}, {"b", APPROVED}, {"c", DISMISSED}, {"x", APPROVED}},
       Adopted::kept_counts,
       true},
      // More examples than decided items: indistinguishable from purged history, so kept.
      {"a withdrawal lost to a kill",
       {{"a", APPROVED}, {"b", APPROVED}, {"c", DISMISSED}, {"d", APPROVED}},
       Adopted::kept_counts,
       true},
      {"nothing learned yet", {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const char* guid : {"a", "b", "c", "d"}) f.add(guid);
    f.add("x", "2024-01-01T09:00:00+00:00");
    stores::Queue queue(f.queue_path);
    {
      Learner learner(f.learn_path);
      for (const auto& [guid, label] : c.trained) learner.observe(f.decision(guid, label).features, label);
    }
    for (const auto& [guid, status] : std::vector<std::pair<const char*, std::string_view>>{
             {"a", core::APPROVED}, {"b", core::APPROVED}, {"c", core::DISMISSED}}) {
      ASSERT_TRUE(queue.decide("imessage", guid, status));
    }
    ASSERT_TRUE(queue.decide("imessage", "x", core::APPROVED));
    ASSERT_EQ(queue.purge(util::parse_iso("2024-02-01T00:00:00+00:00").value()), 1);
    make_old_file(f.learn_path);
    const Rows old_counts = learned(f.learn_path);

    // Opening the file (a pass scoring with it) must not take it for one whose records are complete.
    EXPECT_EQ(Learner(f.learn_path).records_complete(), c.trained.empty());
    EXPECT_EQ(Learner(f.learn_path).records_complete(), c.trained.empty());

    const Reconciled first = f.reconcile_now();
    EXPECT_EQ(first.adopted, c.adopted);
    EXPECT_EQ(learned(f.learn_path), c.counts_kept ? old_counts : f.trained_from_queue());
    EXPECT_EQ(Learner(f.learn_path).held(), f.decided_in_queue());
    EXPECT_TRUE(Learner(f.learn_path).records_complete());

    const Rows settled = learned(f.learn_path);
    const Reconciled second = f.reconcile_now();
    EXPECT_FALSE(second.adopted);
    EXPECT_EQ(second.moved, 0u);
    EXPECT_EQ(learned(f.learn_path), settled);

    // From here on a change of mind moves the example it recorded.
    ASSERT_TRUE(queue.decide("imessage", "a", core::DISMISSED));
    f.reconcile_now();
    Rows moved = settled;
    for (const auto& feature : f.decision("a", DISMISSED).features) {
      if (--moved[{feature, "approved"}] == 0) moved.erase({feature, "approved"});
      ++moved[{feature, "dismissed"}];
    }
    if (--moved[{"#", "approved"}] == 0) moved.erase({"#", "approved"});
    ++moved[{"#", "dismissed"}];
    EXPECT_EQ(learned(f.learn_path), moved);
  }
}

TEST(LearnerSync, ARecordsTableOfAnotherShapeIsRefusedAndKept) {
  ferrowin::testing::Sandbox sandbox;
  const std::string path = sandbox.path("learned.db").string();
  Learner(path).observe({"w:kept"}, APPROVED);
  util::Db::open(path).exec(
      "DROP TABLE decisions; CREATE TABLE decisions (what TEXT); INSERT INTO decisions VALUES ('kept');");
  EXPECT_THROW(Learner{path}, util::SqliteError);
  EXPECT_EQ(learned(path), (Rows{{{"w:kept", "approved"}, 1}, {{"#", "approved"}, 1}}));
}

}  // namespace
}  // namespace ferrowin::collect
