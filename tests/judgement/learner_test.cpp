// The learner: feature lists built from messages and queue rows, training counts in a real SQLite
// file, the naive Bayes verdict with its explanations, and many users of one file at once.
#include "judgement/learner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <latch>
#include <thread>

#include "tests/support/race.hpp"
#include "tests/support/sandbox.hpp"

namespace ferrowin::judgement {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAreArray;
using Features = std::vector<std::string>;
using Rows = std::map<std::pair<std::string, std::string>, long long>;

// Every row of both tables, read through a connection of its own.
Rows rows(const std::string& path) {
  // The test's learner is usually still open while this runs, so the counts compared are those
  // another connection can see in the file, not what the learner holds in memory.
  auto db = util::Db::open(path, util::Db::Mode::ReadOnly);
  Rows out;
  auto features = db.prepare("SELECT feature, label, n FROM feature_counts");
  while (features.step()) out[{features.text(0), features.text(1)}] = features.int64(2);
  // Label totals have no feature name, so they go into the same map under "#", a name that none of
  // the features trained in these tests uses.
  auto labels = db.prepare("SELECT label, n FROM label_counts");
  while (labels.step()) out[{"#", labels.text(0)}] = labels.int64(1);
  return out;
}

// Order and repeats are kept, so a word that features() emitted twice would still fail an
// unordered comparison against a list naming it once.
Features words_of(const Features& all) {
  Features out;
  for (const auto& f : all) {
    if (f.starts_with("w:")) out.push_back(f);
  }
  return out;
}

// One observe call stands for one training example, so `times` is added to the label's total as
// well as to the count of the features passed in.
void observe_times(Learner& learner, int times, const Features& features, std::string_view label) {
  for (int i = 0; i < times; ++i) learner.observe(features, label);
}

// Eight approvals of a dinner plan, four dismissals of a sale: A = 8, D = 4, V = 3.
void train_small(Learner& learner) {
  observe_times(learner, 8, {"w:dinner", "i:plan"}, APPROVED);
  observe_times(learner, 4, {"w:sale"}, DISMISSED);
}

TEST(LearnerFeatures, ComeInTheirOrderWithEveryFamily) {
  auto got = features({.body = "Dinner at Sam's on FRIDAY? dinner!",
                       .intent_keys = {"plan", "ask"},
                       .plan_score = 0.5,
                       .is_group = true,
                       .direction = "inbound",
                       .sender = "+15551234567",
                       .date_kind = "weekday",
                       .source = "imessage"});
  // An assert rather than an expect, because the iterators below step three places past begin()
  // and would run off a shorter list.
  ASSERT_GE(got.size(), 3u);
  // The order among the words is left open, but they must come before the other families, whose
  // order is fixed. The repeated "dinner" yields one feature, and "at" and "on" yield none.
  Features words(got.begin(), got.begin() + 3);
  EXPECT_THAT(words, UnorderedElementsAreArray(Features{"w:dinner", "w:sam's", "w:friday"}));
  EXPECT_THAT(Features(got.begin() + 3, got.end()),
              ElementsAre("i:plan", "i:ask", "plan:0.67", "grp:1", "dir:inbound", "from:+15551234567",
                          "when:weekday", "src:imessage"));

  // Defaults: no words, no intents, and the optional families left out (an empty sender too).
  EXPECT_THAT(features({.body = "ok"}), ElementsAre("plan:0.00", "grp:0", "dir:inbound"));
  // The direction is taken as given here: an empty sender drops the "from:" feature but does not
  // change "dir:".
  EXPECT_THAT(features({.body = "", .direction = "outbound", .sender = ""}),
              ElementsAre("plan:0.00", "grp:0", "dir:outbound"));
}

TEST(LearnerFeatures, WordsAreDistinctRunsOfLettersAndApostrophesOfTheStoredBody) {
  struct Case {
    const char* body;
    Features words;
  };
  // Besides stop words, runs shorter than three characters are dropped: "go to the gym at 5pm"
  // keeps just "gym", since "go", "to", "at" and "pm" are too short and "the" is a stop word. An
  // apostrophe counts towards the length, so "'em" stays.
  const Case cases[] = {
      {"Don\u2019t forget the BBQ", {"w:don", "w:forget", "w:bbq"}},  // the typographic apostrophe splits
      {"Don't forget the BBQ", {"w:forget", "w:bbq"}},                // "don't" is a stop word
      {"DINNER dinner Dinner", {"w:dinner"}},
      {"It's what I'm about, you and your THIS", {}},
      {"go to the gym at 5pm", {"w:gym"}},
      {"rock'n'roll 'em", {"w:rock'n'roll", "w:'em"}},
      {"caf\u00e9 au lait", {"w:caf", "w:lait"}},  // letters outside a-z end a word
      {"abc123def x_yz", {"w:abc", "w:def"}},
      {"\u212AITE", {"w:kite"}},         // the Kelvin sign lower-cases to k
      {"\u0130STANBUL", {"w:stanbul"}},  // İ lower-cases to i and a combining dot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = features({.body = c.body});
    EXPECT_THAT(words_of(got), UnorderedElementsAreArray(c.words));
    // The three extra features are plan, grp and dir, which are present even with default fields.
    // The size check catches stray features that words_of would filter out.
    EXPECT_EQ(got.size(), c.words.size() + 3);
  }
}

TEST(LearnerFeatures, PlanScoreIsRoundedToThirdsWithTiesToEven) {
  // The score times three is rounded to a whole number of thirds. The ties show the rule: 1/6 is
  // 0.5 thirds and goes to 0, 0.5 is 1.5 thirds and goes to 2, and 5/6 is 2.5 thirds and goes back
  // to 2. Rounding halves up would give 0.33 and 1.00 for the first and last of these.
  const std::pair<double, const char*> cases[] = {
      {0.0, "plan:0.00"}, {0.1, "plan:0.00"},
      {0.2, "plan:0.33"}, {1.0 / 6.0, "plan:0.00"},  // 0.5 thirds
      {0.5, "plan:0.67"}, {5.0 / 6.0, "plan:0.67"},
      {0.9, "plan:1.00"}, {1.0, "plan:1.00"},
  };
  for (const auto& [plan, want] : cases) {
    SCOPED_TRACE(plan);
    // With an empty body and no intents there is nothing ahead of the plan feature, so it sits at
    // index 0.
    EXPECT_EQ(features({.plan_score = plan}).at(0), want);
  }
}

TEST(LearnerFeatures, QueueRowsAreRebuiltWithTheirDirectionFromTheSender) {
  core::ReviewItem inbound;
  inbound.source = "gmail";
  inbound.body = "Pay the invoice by Friday";
  inbound.sender = "ana@example.com";
  inbound.intents = {"payment", "deadline"};
  inbound.plan_score = 0.2;
  inbound.is_group = true;
  inbound.date_kind = "weekday";
  // Rebuilt features must have the same spelling and families as those from features(), because
  // counts are matched by the feature's text. The direction is worked out here: a non-empty sender
  // means inbound.
  auto got = item_features(inbound);
  EXPECT_THAT(words_of(got), UnorderedElementsAreArray(Features{"w:pay", "w:invoice", "w:friday"}));
  EXPECT_THAT(Features(got.begin() + 3, got.end()),
              ElementsAre("i:payment", "i:deadline", "plan:0.33", "grp:1", "dir:inbound",
                          "from:ana@example.com", "when:weekday", "src:gmail"));

  // The row keeps no direction: the user's own message and an inbound one whose sender was lost
  // read alike.
  core::ReviewItem no_sender;
  no_sender.source = "imessage";
  core::ReviewItem empty_sender = no_sender;
  empty_sender.sender = "";
  // A missing sender and an empty one must give the same list, with "dir:outbound" and no "from:"
  // entry.
  for (const auto& row : {no_sender, empty_sender}) {
    EXPECT_THAT(item_features(row), ElementsAre("plan:0.00", "grp:0", "dir:outbound", "src:imessage"));
  }
}

TEST(LearnerVerdict, LabelFollowsConfidenceAndThresholds) {
  // Both thresholds are inclusive: 0.66 is already "likely" and 0.34 already "unlikely", with
  // "unsure" strictly between them. Without confidence the score is ignored, so even 0.9 reads
  // "learning".
  const std::tuple<bool, double, std::string_view> cases[] = {
      {false, 0.9, "learning"}, {false, 0.1, "learning"}, {true, 0.66, "likely"},   {true, 0.659, "unsure"},
      {true, 0.5, "unsure"},    {true, 0.341, "unsure"},  {true, 0.34, "unlikely"}, {true, 0.0, "unlikely"},
  };
  for (const auto& [confident, score, want] : cases) {
    SCOPED_TRACE(score);
    EXPECT_EQ((Verdict{.score = score, .confident = confident}).label(), want);
  }
}

TEST(LearnerStore, NewStoreHasTheTablesAndIsPrivate) {
  ferrowin::testing::Sandbox sandbox;
  ::umask(022);
  // Under the umask of 022 set above, files and directories created with the usual default modes
  // would be 0644 and 0755. The private modes checked below therefore cannot come from the umask.
  auto path = sandbox.path("app/data/learned.db").string();
  Learner learner(path);
  EXPECT_THAT(learner.totals(), ElementsAre(Pair("approved", 0), Pair("dismissed", 0)));
  {
    // This second connection lives in its own block, so it is gone before the file modes are
    // checked, while the learner stays open.
    auto db = util::Db::open(path, util::Db::Mode::ReadOnly);
    EXPECT_THAT(db.columns("feature_counts"), ElementsAre("feature", "label", "n"));
    EXPECT_THAT(db.columns("label_counts"), ElementsAre("label", "n"));
  }
  auto mode = [](const std::filesystem::path& p) {
    // The struct starts zeroed, so a path that cannot be examined gives mode 0 and fails the
    // comparison. The mask drops the file type bits.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(sandbox.path("app")), 0700u);
  EXPECT_EQ(mode(sandbox.path("app/data")), 0700u);
  EXPECT_EQ(mode(path), 0600u);
  // SQLite normally removes the write-ahead log when the last connection closes, so this check
  // needs `learner` to be still open. The log holds the same data as the database and needs the
  // same protection.
  EXPECT_EQ(mode(path + "-wal"), 0600u);
  Learner again(path);  // reopening finds everything in place
  EXPECT_THAT(again.totals(), ElementsAre(Pair("approved", 0), Pair("dismissed", 0)));
}

TEST(LearnerStore, ObserveCountsEveryListedFeatureAndIgnoresOtherLabels) {
  ferrowin::testing::Sandbox sandbox;
  auto path = sandbox.path("learned.db").string();
  Learner learner(path);
  // A feature listed twice in one example counts twice, but the example raises its label's total
  // by one. Hence the 2 for "w:lunch" next to the 1 for "#" below.
  learner.observe({"w:lunch", "w:lunch", "i:plan"}, APPROVED);
  learner.observe({"w:lunch"}, DISMISSED);
  const Rows trained{{{"w:lunch", "approved"}, 2},
                     {{"i:plan", "approved"}, 1},
                     {{"w:lunch", "dismissed"}, 1},
                     {{"#", "approved"}, 1},
                     {{"#", "dismissed"}, 1}};
  EXPECT_EQ(rows(path), trained);

  // Labels must match exactly: a different case or a trailing space is enough to be ignored.
  // Comparing whole tables also shows that no row was added for "w:other".
  for (std::string_view label : {"pending", "", "Approved", "approved "}) {
    SCOPED_TRACE(label);
    learner.observe({"w:lunch", "w:other"}, label);
    learner.forget({"w:lunch", "i:plan"}, label);
    EXPECT_EQ(rows(path), trained);
  }
  EXPECT_THAT(learner.totals(), ElementsAre(Pair("approved", 1), Pair("dismissed", 1)));
}

TEST(LearnerStore, ForgetUndoesObserveButKeepsRowsAndNeverGoesBelowZero) {
  ferrowin::testing::Sandbox sandbox;
  auto path = sandbox.path("learned.db").string();
  Learner learner(path);
  learner.observe({"w:lunch", "i:plan"}, APPROVED);
  const Rows before = rows(path);

  // This example adds 2 to "w:ghost", 1 to "w:lunch" and 1 to the dismissed total. Forgetting the
  // identical list, repeats included, brings all three back to 0.
  learner.observe({"w:ghost", "w:lunch", "w:ghost"}, DISMISSED);
  learner.forget({"w:ghost", "w:lunch", "w:ghost"}, DISMISSED);
  Rows after = before;
  // Withdrawn rows remain with a count of 0 instead of being deleted. That matters to scoring,
  // where such a row still adds to the vocabulary size.
  after[{"w:ghost", "dismissed"}] = 0;
  after[{"w:lunch", "dismissed"}] = 0;
  after[{"#", "dismissed"}] = 0;
  EXPECT_EQ(rows(path), after);

  // Forgetting more than was learned, or what was never learned, stops at zero and adds no row.
  learner.forget({"w:lunch", "w:lunch", "w:never"}, APPROVED);
  // The call before this one asked to take 2 from a "w:lunch" count of 1 and brought the approved
  // total from 1 to 0. This one finds both already at zero.
  learner.forget({"w:lunch"}, APPROVED);
  learner.forget({"w:never"}, DISMISSED);
  after[{"w:lunch", "approved"}] = 0;
  // "i:plan" was in neither of the last forget lists, so its 1 survives although the approved
  // total is now 0. Feature counts and label totals are lowered independently.
  after[{"i:plan", "approved"}] = 1;
  after[{"#", "approved"}] = 0;
  EXPECT_EQ(rows(path), after);
  EXPECT_THAT(learner.totals(), ElementsAre(Pair("approved", 0), Pair("dismissed", 0)));
}

TEST(LearnerScore, IsNotConfidentWithoutTwelveExamplesOfBothLabels) {
  struct Case {
    const char* name;
    int approved;
    int dismissed;
    bool confident;
  };
  // Confidence needs two things at once: at least twelve examples in all, and at least one of each
  // label. The four cases miss the first, miss the second in both directions, and just meet both.
  const Case cases[] = {
      {"eleven in all", 6, 5, false},
      {"twenty approvals only", 20, 0, false},
      {"twenty dismissals only", 0, 20, false},
      {"twelve with one of each", 11, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ferrowin::testing::Sandbox sandbox;
    Learner learner(sandbox.path("learned.db").string());
    observe_times(learner, c.approved, {"w:dinner"}, APPROVED);
    observe_times(learner, c.dismissed, {"w:sale"}, DISMISSED);
    auto verdict = learner.score({"w:dinner", "w:sale"});
    EXPECT_EQ(verdict.confident, c.confident);
    if (c.confident) {
      // Here V = 2, so approval weighs 11/12 · 12/13 · 1/13 = 0.065 and dismissal 1/12 · 1/3 · 2/3
      // = 0.019, for a score near 0.78.
      EXPECT_NE(verdict.score, 0.5);
      EXPECT_THAT(learner.explain({"w:dinner"}), ElementsAre("the word \u201Cdinner\u201D toward keeping"));
      continue;
    }
    // Without confidence the verdict is the neutral 0.5 with no reasons, whatever the counts say,
    // so twenty approvals alone do not push the score up.
    EXPECT_EQ(verdict.score, 0.5);
    EXPECT_THAT(verdict.top, IsEmpty());
    EXPECT_EQ(verdict.label(), "learning");
    EXPECT_THAT(learner.explain({"w:dinner", "w:sale"}), IsEmpty());
  }
}

TEST(LearnerScore, MatchesTheHandComputedModel) {
  ferrowin::testing::Sandbox sandbox;
  Learner learner(sandbox.path("learned.db").string());
  // In the sums below a feature's factor is (its count + 1) / (examples with that label + V),
  // where V is the number of features known to the store. The added 1 keeps a feature unseen under
  // one label from making the product zero. For "w:dinner" that gives (8 + 1) / (8 + 3) and (0 +
  // 1) / (4 + 3).
  train_small(learner);

  // la = ln(8/12 · 9/11) = ln(6/11), ld = ln(4/12 · 1/7) = ln(1/21): 126/137.
  auto dinner = learner.score({"w:dinner"});
  EXPECT_TRUE(dinner.confident);
  // 126/137 is 0.9197. Scores are rounded to three decimals and the listed weights to two.
  EXPECT_EQ(dinner.score, 0.92);
  EXPECT_EQ(dinner.label(), "likely");
  EXPECT_THAT(dinner.top, ElementsAre(Pair("w:dinner", 1.75)));  // ln(63/11) = 1.745

  // An unseen word moves the balance by ln(1/11) − ln(1/7) (882/1003) but is never listed.
  auto unseen = learner.score({"w:dinner", "w:unknown"});
  EXPECT_EQ(unseen.score, 0.879);
  EXPECT_THAT(unseen.top, ElementsAre(Pair("w:dinner", 1.75)));
  EXPECT_THAT(learner.explain({"w:unknown"}), IsEmpty());

  // Largest weight first, equal weights in list order, a repeated feature counted each time.
  auto mixed = learner.score({"w:sale", "i:plan", "w:dinner"});
  // Approval: 8/12 · 1/11 · 9/11 · 9/11 = 0.0406. Dismissal: 4/12 · 5/7 · 1/7 · 1/7 = 0.0049. The
  // share of approval is 0.893.
  EXPECT_EQ(mixed.score, 0.893);
  // The weight of "w:sale" is ln(1/11 ÷ 5/7) = ln(7/55) = −2.06. Ranking goes by absolute size, so
  // it comes ahead of the two positive 1.75s.
  EXPECT_THAT(mixed.top, ElementsAre(Pair("w:sale", -2.06), Pair("i:plan", 1.75), Pair("w:dinner", 1.75)));
  auto twice = learner.score({"w:dinner", "w:dinner"});
  EXPECT_EQ(twice.score, 0.985);
  EXPECT_THAT(twice.top, ElementsAre(Pair("w:dinner", 1.75), Pair("w:dinner", 1.75)));

  // The repeated word counts twice in the product: about 0.0005 for approval against 0.0243 for
  // dismissal, a score near 0.02.
  auto sale = learner.score({"w:sale", "w:sale", "w:unknown"});
  EXPECT_EQ(sale.label(), "unlikely");

  // A row trained and then withdrawn still counts towards V: now 4, so 12/13. Whichever connection
  // adds the row, the next score sees it.
  Learner other(sandbox.path("learned.db").string());
  // The approved total returns to 8, so just V changes: 8/12 · 9/12 = 1/2 against 4/12 · 1/8 =
  // 1/24, which is 12/13.
  other.observe({"w:ghost"}, APPROVED);
  other.forget({"w:ghost"}, APPROVED);
  EXPECT_EQ(learner.score({"w:dinner"}).score, 0.923);
  EXPECT_EQ(other.score({"w:dinner"}).score, 0.923);
  // Now the first learner adds the row and `other` has to notice it, the reverse of the step
  // above. A vocabulary size remembered from an earlier score would leave one of them at 0.923.
  learner.observe({"w:ghost2"}, DISMISSED);
  learner.forget({"w:ghost2"}, DISMISSED);
  EXPECT_EQ(learner.score({"w:dinner"}).score, 0.926);  // V = 5: 6/13 against 1/27, so 162/175
  EXPECT_EQ(other.score({"w:dinner"}).score, 0.926);
}

TEST(LearnerScore, TopKeepsTheFiveStrongest) {
  ferrowin::testing::Sandbox sandbox;
  Learner learner(sandbox.path("learned.db").string());
  // The loop gives 1 + 2 + … + 7 = 28 approvals. With 4 dismissals and V = 8 the denominators are
  // 36 and 12, which is why the weights reduce to ln((i + 1) / 3).
  for (int i = 1; i <= 7; ++i) {
    observe_times(learner, i, {"w:f" + std::to_string(i)}, APPROVED);
  }
  observe_times(learner, 4, {"w:other"}, DISMISSED);
  // The features are passed out of order, so the expected ranking has to come from sorting by
  // weight and not from the list.
  auto verdict = learner.score({"w:f1", "w:f3", "w:f7", "w:f2", "w:f5", "w:f6", "w:f4"});
  std::vector<std::string> order;
  for (const auto& [feature, weight] : verdict.top) order.push_back(feature);
  // Weights are ln((i + 1) / 3): f1's −0.41 outweighs f3's 0.29, and f2's 0 comes last.
  EXPECT_THAT(order, ElementsAre("w:f7", "w:f6", "w:f5", "w:f4", "w:f1"));
  EXPECT_EQ(verdict.top.at(4).second, -0.41);
}

TEST(LearnerScore, LongListsAreLookedUpInChunks) {
  ferrowin::testing::Sandbox sandbox;
  Learner learner(sandbox.path("learned.db").string());
  train_small(learner);
  // The known word sits last, after every chunk boundary that a list this long crosses.
  for (std::size_t length : {1u, 2u, 3u, 16u, 17u, 399u, 400u, 401u, 800u, 801u, 1000u}) {
    SCOPED_TRACE(length);
    Features list;
    // The fillers were never trained, so they have no row and cannot appear in `top`. At length 1
    // the loop adds none and the known word stands alone.
    for (std::size_t i = 1; i < length; ++i) list.push_back("w:filler" + std::to_string(i));
    list.push_back("w:dinner");
    auto verdict = learner.score(list);
    // The score is not compared, because each filler shifts the balance by ln(7/11) and long lists
    // drive it towards 0. The weight of "w:dinner" does not depend on the length.
    EXPECT_THAT(verdict.top, ElementsAre(Pair("w:dinner", 1.75)));
  }
}

TEST(LearnerExplain, NamesEachFamilyAndWhichWayItPulls) {
  ferrowin::testing::Sandbox sandbox;
  Learner learner(sandbox.path("learned.db").string());
  // A feature is split at its first colon, so "x:a:b" is family "x" with value "a:b". An unknown
  // family is shown under its own prefix, and a feature with no colon gets an empty value.
  const Features kept{"w:dinner",    "i:plan",       "from:Sam",     "plan:0.67", "grp:1",
                      "dir:inbound", "when:weekday", "src:imessage", "x:a:b",     "bare"};
  observe_times(learner, 6, kept, APPROVED);
  observe_times(learner, 6, {"w:sale"}, DISMISSED);
  // One example each way makes 7 approvals and 7 dismissals, so the denominators are equal and
  // cancel. "w:even" weighs ln(2/2) = 0, while "w:dinner" weighs ln(7/1).
  learner.observe({"w:even"}, APPROVED);
  learner.observe({"w:even"}, DISMISSED);
  const std::pair<const char*, const char*> cases[] = {
      {"w:dinner", "the word \u201Cdinner\u201D toward keeping"},
      {"i:plan", "intent \u201Cplan\u201D toward keeping"},
      {"from:Sam", "sender \u201CSam\u201D toward keeping"},
      {"plan:0.67", "plan signal \u201C0.67\u201D toward keeping"},
      {"grp:1", "group chat \u201C1\u201D toward keeping"},
      {"dir:inbound", "direction \u201Cinbound\u201D toward keeping"},
      {"when:weekday", "date kind \u201Cweekday\u201D toward keeping"},
      {"src:imessage", "source \u201Cimessage\u201D toward keeping"},
      {"x:a:b", "x \u201Ca:b\u201D toward keeping"},
      {"bare", "bare \u201C\u201D toward keeping"},
      {"w:sale", "the word \u201Csale\u201D toward dismissing"},
      {"w:even", "the word \u201Ceven\u201D toward dismissing"},  // a weight of 0 is not toward keeping
  };
  for (const auto& [feature, line] : cases) {
    SCOPED_TRACE(feature);
    EXPECT_THAT(learner.explain({feature}), ElementsAre(line));
  }
  // All ten kept features have the same weight, yet explain stops at five, the same limit as the
  // verdict's `top`.
  EXPECT_EQ(learner.explain(kept).size(), 5u);
}

TEST(LearnerStore, AFileThatIsNotALearnerStoreIsRefusedByNameAndKept) {
  ferrowin::testing::Sandbox sandbox;
  const std::string garbage = std::string(5000, '\x7f') + "not a database, just bytes";
  // The second content starts like a real SQLite header but ends far too early, so refusal has to
  // cover a truncated file as well as plain garbage.
  for (const auto& contents : {garbage, std::string("SQLite format 3")}) {
    auto path = sandbox.write("learned.db", contents).string();
    try {
      Learner learner(path);
      ADD_FAILURE() << "opened";
    } catch (const util::SqliteError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(path));
    }
    // The bytes must be unchanged after the refusal: a file that cannot be read as a store is not
    // to be reset or overwritten.
    EXPECT_EQ(sandbox.read("learned.db"), contents);
  }

  // Another program's database with a table of the same name keeps its rows and gains no table.
  auto path = sandbox.path("other.db").string();
  // The connection is a temporary that ends with this statement, before the learner opens the
  // file.
  util::Db::open(path).exec(
      "CREATE TABLE feature_counts (word TEXT); INSERT INTO feature_counts VALUES ('kept');");
  // The table exists but has the column "word" in place of feature, label and n. Creating tables
  // only where they are absent would not notice this, so the columns themselves have to be
  // checked.
  EXPECT_THROW(Learner{path}, util::SqliteError);
  auto db = util::Db::open(path, util::Db::Mode::ReadOnly);
  // The refusal has to leave no partial setup behind, so the store's other table must not have
  // been created before the mismatch was found.
  EXPECT_FALSE(db.has_table("label_counts"));
  auto kept = db.prepare("SELECT word FROM feature_counts");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.text(0), "kept");
}

// Each writer trains its own word and a shared one, alternating labels, and takes back every fourth
// example; the totals afterwards must be exact.
void train_concurrently(const std::string& path, const std::string& writer, int count) {
  // Each caller opens its own connection, so the writers meet in the SQLite file and not in a
  // shared Learner object.
  Learner learner(path);
  for (int i = 0; i < count; ++i) {
    std::string_view label = i % 2 == 0 ? APPROVED : DISMISSED;
    learner.observe({"w:shared", "w:" + writer}, label);
    // i % 4 == 3 is always odd, so the examples taken back are dismissals. They are the writer's
    // own, just added, so the shared count cannot hit the floor of zero, which would spoil the
    // totals.
    if (i % 4 == 3) learner.forget({"w:shared", "w:" + writer}, label);
    // The result is dropped: the call mixes reads into the writes, so a lock conflict between them
    // would surface as an exception.
    learner.score({"w:shared", "w:" + writer});
  }
}

// After `count` rounds of train_concurrently: count/2 approvals, count/2 − count/4 dismissals.
void expect_trained(const std::string& path, const std::vector<std::string>& writers, int count) {
  // With 60 rounds a writer leaves 30 approvals and 30 − 15 = 15 dismissals. The formula needs an
  // even count: 5 rounds would make 3 approvals, not 2.
  long long approved = count / 2;
  long long dismissed = count / 2 - count / 4;
  auto n = static_cast<long long>(writers.size());
  Rows got = rows(path);
  auto count_of = [&got](const std::string& feature, const std::string& label) {
    // A missing row reads as 0 here, so lost data shows up as a wrong count in the failure
    // message.
    return got[{feature, label}];
  };
  EXPECT_EQ(count_of("#", "approved"), n * approved);
  EXPECT_EQ(count_of("#", "dismissed"), n * dismissed);
  EXPECT_EQ(count_of("w:shared", "approved"), n * approved);
  EXPECT_EQ(count_of("w:shared", "dismissed"), n * dismissed);
  for (const auto& writer : writers) {
    EXPECT_EQ(count_of("w:" + writer, "approved"), approved) << writer;
    EXPECT_EQ(count_of("w:" + writer, "dismissed"), dismissed) << writer;
  }
}

TEST(LearnerConcurrency, ThreadsWithTheirOwnLearnersLoseNothing) {
  ferrowin::testing::Sandbox sandbox;
  auto path = sandbox.path("learned.db").string();
  constexpr int THREADS = 4;
  constexpr int COUNT = 60;
  std::latch start(THREADS);
  std::vector<std::string> writers;
  // One slot per thread, sized up front, so the threads write to separate strings and need no
  // lock.
  std::vector<std::string> errors(THREADS);
  for (int t = 0; t < THREADS; ++t) writers.push_back("thread" + std::to_string(t));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < THREADS; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run. The
    // rest is captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all of them open and start writing at the same moment
      try {
        train_concurrently(path, writers[t], COUNT);
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process, so its text is kept
        // for the main thread to check.
        errors[t] = e.what();
      }
    });
  }
  // The joins must come before the errors and the counts are read, as the threads may still be
  // writing until then.
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors) EXPECT_EQ(error, "");
  expect_trained(path, writers, COUNT);
}

TEST(LearnerConcurrency, TwoProcessesTrainingAtOnceLoseNothing) {
  ferrowin::testing::Sandbox sandbox;
  auto path = sandbox.path("learned.db").string();
  constexpr int COUNT = 80;
  { Learner create(path); }  // the file exists before the two race
  // The name passed to the callback becomes the writer's own word, so it has to be "parent" or
  // "child" for the counts looked up at the end to be found.
  auto race = ferrowin::testing::race_with_child(
      [&](std::string_view who) { train_concurrently(path, std::string(who), COUNT); });
  EXPECT_EQ(race.parent_error, "");
  // The child's failures do not appear in this process's test results, so its exit status is
  // checked before the totals, which should be 80 approvals and 40 dismissals for the two writers
  // together.
  EXPECT_EQ(race.child_status, 0);
  expect_trained(path, {"parent", "child"}, COUNT);
}

}  // namespace
}  // namespace ferrowin::judgement
