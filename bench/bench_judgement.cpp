// Speed of the judgement rules per message (prefilter, intents, date read) and of the learner's
// score on a store holding 2,000 decisions. Run: build/bench/bench_judgement

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/generators/phrases.hpp"
#include "judgement/dates.hpp"
#include "judgement/learner.hpp"
#include "judgement/prefilter.hpp"
#include "util/files.hpp"
#include "util/time.hpp"

namespace {

using namespace ferrowin;

// One text and the moment it was sent, which the date read takes along with the text.
struct Message {
  std::string text;
  util::Instant sent_at;
};

// Everyday texts, a tenth of them naming a day or a time, sent over two months.
const std::vector<Message>& corpus() {
  // Built on the first call and shared by every benchmark here. Each of them calls corpus() before
  // its timed loop, so the building is not measured, and the fixed seed keeps the texts the same
  // for all.
  static const std::vector<Message> messages = [] {
    bench::Dice dice(7);
    const util::Instant start = *util::parse_iso("2025-03-05T10:00:00-05:00");
    std::vector<Message> out;
    for (int i = 0; i < 5000; ++i) {
      std::string text = bench::everyday_text(dice, 0.1);
      // A whole number of seconds drawn over 60 days (60 * 86400 = 5,184,000), so the messages are
      // not in time order.
      auto offset = std::chrono::seconds(static_cast<std::int64_t>(dice.below(60 * 86400)));
      out.push_back({std::move(text), start + std::chrono::duration_cast<util::Micros>(offset)});
    }
    return out;
  }();
  return messages;
}

// Looked up once, then handed out by reference, so later reads do not repeat the lookup. The
// corpus starts on 5 March 2025 at -05:00 and runs past New York's change to summer time on 9
// March.
const util::Zone& zone() {
  static const util::Zone z = *util::Zone::named("America/New_York");
  return z;
}

void BM_MatchClassifyRead(benchmark::State& state) {
  const auto& messages = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps round, so iteration 5,000 takes message 0 again, however many iterations the
    // library asks for.
    const Message& m = messages[i++ % messages.size()];
    // Without DoNotOptimize the compiler could drop a call whose result nobody uses.
    benchmark::DoNotOptimize(judgement::match(m.text));
    benchmark::DoNotOptimize(judgement::classify(m.text));
    benchmark::DoNotOptimize(judgement::read(m.text, m.sent_at, zone(), true));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchClassifyRead);

// The prefilter alone; this and the next two split up the cost of the combined run above.
void BM_Match(benchmark::State& state) {
  const auto& messages = corpus();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(judgement::match(messages[i++ % messages.size()].text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Match);

void BM_Classify(benchmark::State& state) {
  const auto& messages = corpus();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(judgement::classify(messages[i++ % messages.size()].text));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Classify);

void BM_Read(benchmark::State& state) {
  const auto& messages = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    const Message& m = messages[i++ % messages.size()];
    benchmark::DoNotOptimize(judgement::read(m.text, m.sent_at, zone(), true));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Read);

// A learner store with 2,000 decisions over the corpus, about two approvals for every dismissal.
class LearnerStore : public benchmark::Fixture {
 public:
  // The library may call this before several runs of the same benchmark; a folder already set
  // means the store is filled, so it is built once. The learner here is closed on return, and the
  // benchmark opens its own on the same path.
  void SetUp(const benchmark::State&) override {
    if (!folder_.empty()) return;
    folder_ = util::make_private_temp_dir("ferrowin-bench-learner");
    path_ = (folder_ / "learned.db").string();
    judgement::Learner learner(path_);
    bench::Dice dice(11);
    const auto& messages = corpus();
    for (int i = 0; i < 2000; ++i) {
      const Message& m = messages[static_cast<std::size_t>(i) % messages.size()];
      learner.observe(features_of(m, i), dice.chance(0.66) ? judgement::APPROVED : judgement::DISMISSED);
    }
  }
  // The folder goes with the fixture rather than in a TearDown, since SetUp would not fill the
  // store again for a later run.
  ~LearnerStore() override {
    if (!folder_.empty()) util::remove_tree_quietly(folder_);
  }

  // Used both to fill the store and to score, so the two sides have features of the same shape.
  // `i` varies what the text does not give: the plan score cycles through 0, 1/3, 2/3 and 1, every
  // fifth message is a group's, and 40 senders take turns, 50 decisions each over 2,000.
  static std::vector<std::string> features_of(const Message& m, int i) {
    judgement::FeatureInput input;
    input.body = m.text;
    input.intent_keys = judgement::classify(m.text);
    input.plan_score = (i % 4) / 3.0;
    input.is_group = i % 5 == 0;
    input.sender = "+1555000" + std::to_string(1000 + i % 40);
    input.date_kind = "weekday";
    input.source = "imessage";
    return judgement::features(input);
  }

 protected:
  std::filesystem::path folder_;
  std::string path_;
};

BENCHMARK_F(LearnerStore, Score)(benchmark::State& state) {
  judgement::Learner learner(path_);
  const auto& messages = corpus();
  std::vector<std::vector<std::string>> lists;
  // Prepared ahead so that only score() is timed. The last index is 63 * 31 = 1953, so each text
  // is among the 2,000 learned, though mostly with another `i`: message 31 was learned with 31 and
  // is scored here with 1.
  for (int i = 0; i < 64; ++i) lists.push_back(features_of(messages[static_cast<std::size_t>(i) * 31], i));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(learner.score(lists[i++ % lists.size()]));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK_MAIN();
