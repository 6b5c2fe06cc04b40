/*
 * Runs streams of timed messages through a ThreadWindow and compares what each candidate is given
 * with a slow, direct reading of the same stream. The shared path is add, then wait for a
 * candidate, then finish at the end, with a done callback collecting the results by guid.
 * Generated streams cover sparse, dense, tied, reversed and bursty timing, and two floods check
 * the memory bound. The last test checks when a guid stops counting as a repeat.
 */
#include "collect/thread_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "judgement/context.hpp"

namespace ferrowin::collect {
namespace {

using core::Neighbour;
using judgement::Found;
using std::chrono::minutes;
using std::chrono::seconds;

const util::Instant START = *util::parse_iso("2027-01-02T08:00:00+00:00");

struct Message {
  std::string guid;
  Neighbour n;
  bool candidate = false;
};

// The index goes into both guid and body, so two messages with the same stamp still compare as
// different. Indexes 0, 3, 6 and so on are outbound.
Message message(std::size_t i, util::Instant at, bool candidate) {
  return {
      "m" + std::to_string(i),
      {"message " + std::to_string(i), i % 3 == 0 ? core::Direction::Outbound : core::Direction::Inbound, at},
      candidate};
}

// A stream of `count` messages `step` apart, every `every`-th one a candidate.
std::vector<Message> steady(std::size_t count, util::Micros step, std::size_t every) {
  std::vector<Message> out;
  // Index 0 is a candidate whatever `every` is: 30 messages with every = 4 give candidates 0, 4,
  // up to 28, eight in all.
  for (std::size_t i = 0; i < count; ++i) out.push_back(message(i, START + step * i, i % every == 0));
  return out;
}

// What each candidate sees, by its guid, passing the stream through one window.
std::map<std::string, std::vector<Neighbour>> through_window(const std::vector<Message>& stream,
                                                             std::size_t* most_held = nullptr) {
  std::map<std::string, std::vector<Neighbour>> seen;
  // Keyed by guid, so a stream must not reuse one: a second result would overwrite the first.
  const ThreadWindow::Done done = [&](Found&& f) { seen[f.signal.guid] = std::move(f.near); };
  ThreadWindow window;
  for (const Message& m : stream) {
    // The message is added before its own candidate starts to wait, so the window already holds it
    // and it can appear in its own conversation.
    window.add(m.n, m.guid, done);
    if (m.candidate) {
      Found f;
      f.signal.guid = m.guid;
      f.signal.body = m.n.body;
      f.signal.direction = m.n.direction;
      f.signal.sent_at = m.n.sent_at;
      window.wait(std::move(f));
    }
    // Messages held and candidates waiting are measured against one and the same bound, so the
    // larger of the two is kept, sampled after each message.
    if (most_held) *most_held = std::max({*most_held, window.held(), window.waiting()});
  }
  // Candidates near the end of the stream have no later message to close their window; finish
  // hands over those still waiting.
  window.finish(done);
  return seen;
}

// The conversation by its definition, read off the whole stream at once: the thread's messages within
// the window of the candidate, in stream order, at most NEAR_EACH_SIDE either side of it.
std::map<std::string, std::vector<Neighbour>> by_definition(const std::vector<Message>& stream) {
  const auto window = std::chrono::duration_cast<util::Micros>(judgement::WINDOW);
  std::map<std::string, std::vector<Neighbour>> seen;
  for (std::size_t c = 0; c < stream.size(); ++c) {
    if (!stream[c].candidate) continue;
    const util::Instant at = stream[c].n.sent_at;
    std::vector<Neighbour> near;
    std::size_t self = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      const util::Instant t = stream[i].n.sent_at;
      // Both ends are inclusive: a message exactly one window away still counts.
      if (t < at - window || t > at + window) continue;
      // The position is taken before the push, so self is the candidate's index in near, not in
      // the stream.
      if (i == c) self = near.size();
      near.push_back(stream[i].n);
    }
    // The sizes are unsigned, so subtracting without this test would wrap around near the start of
    // the conversation.
    const std::size_t first = self > NEAR_EACH_SIDE ? self - NEAR_EACH_SIDE : 0;
    const std::size_t last = std::min(near.size(), self + NEAR_EACH_SIDE + 1);
    seen[stream[c].guid] = {near.begin() + static_cast<std::ptrdiff_t>(first),
                            near.begin() + static_cast<std::ptrdiff_t>(last)};
  }
  return seen;
}

TEST(ThreadWindow, EachCandidateSeesItsConversationAsDefined) {
  struct Case {
    const char* what;
    std::vector<Message> stream;
  };
  std::vector<Case> cases{
      {"a quiet chat, an hour apart", steady(30, minutes(60), 4)},
      {"windows that never meet", steady(12, minutes(7 * 60), 1)},
      {"a busy evening: more than fits either side", steady(1500, seconds(20), 7)},
      {"every message asks, all in one window", steady(1200, seconds(5), 1)},
      {"stamps of whole minutes, many to a minute",
       [] {
         std::vector<Message> out;
         // Integer division puts 12 messages on each minute, 75 minutes in all, so stream order
         // has to settle ties in time.
         for (std::size_t i = 0; i < 900; ++i) out.push_back(message(i, START + minutes(i / 12), i % 5 == 0));
         return out;
       }()},
  };
  Case newest_first{"an export written newest first", steady(1500, seconds(20), 7)};
  std::reverse(newest_first.stream.begin(), newest_first.stream.end());
  cases.push_back(std::move(newest_first));
  Case gaps{"bursts with quiet days between", {}};
  for (std::size_t burst = 0; burst < 4; ++burst) {
    for (std::size_t i = 0; i < 500; ++i) {
      // Numbering runs on across bursts, the second starting at 500, which keeps guids unique. A
      // burst lasts a little over four hours and starts 30 hours after the one before.
      const std::size_t n = burst * 500 + i;
      gaps.stream.push_back(message(n, START + std::chrono::hours(30) * burst + seconds(30) * i, n % 9 == 0));
    }
  }
  cases.push_back(std::move(gaps));

  for (const Case& c : cases) {
    std::size_t most = 0;
    const auto seen = through_window(c.stream, &most);
    EXPECT_EQ(seen, by_definition(c.stream)) << c.what;
    EXPECT_LE(most, WINDOW_HELD) << c.what;
  }
}

// A flood inside one window, in stream order or shuffled within the window: what is held stays within
// the bound, and every candidate still sees itself and only messages of its window.
TEST(ThreadWindow, AFloodHoldsNoMoreThanItsBound) {
  const auto window = std::chrono::duration_cast<util::Micros>(judgement::WINDOW);
  std::vector<Message> in_order;
  // One hundred messages share each second, so 60,000 candidates fall within ten minutes.
  for (std::size_t i = 0; i < 60'000; ++i) in_order.push_back(message(i, START + seconds(i / 100), true));
  std::vector<Message> shuffled;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> minute(0, 6 * 60);
  for (std::size_t i = 0; i < 60'000; ++i)
    shuffled.push_back(message(i, START + minutes(minute(random)), i % 2 == 0));

  for (const auto* stream : {&in_order, &shuffled}) {
    std::size_t most = 0;
    const auto seen = through_window(*stream, &most);
    EXPECT_LE(most, WINDOW_HELD);
    std::size_t candidates = 0;
    for (const Message& m : *stream) {
      if (!m.candidate) continue;
      ++candidates;
      const auto it = seen.find(m.guid);
      // Stops here when a candidate was never delivered, because the next line dereferences the
      // iterator.
      ASSERT_NE(it, seen.end());
      const std::vector<Neighbour>& near = it->second;
      EXPECT_LE(near.size(), 2 * NEAR_EACH_SIDE + 1);
      ASSERT_NE(std::find(near.begin(), near.end(), m.n), near.end()) << m.guid;
      for (const Neighbour& n : near) {
        ASSERT_LE(n.sent_at, m.n.sent_at + window);
        ASSERT_GE(n.sent_at, m.n.sent_at - window);
      }
    }
    EXPECT_EQ(seen.size(), candidates);
  }
}

TEST(ThreadWindow, KnowsAMessageMetAgainWhileItIsInTheWindow) {
  ThreadWindow window;
  const ThreadWindow::Done done = [](Found&&) {};
  window.add({"see you at 7?", core::Direction::Inbound, START}, "a", done);
  EXPECT_TRUE(window.repeats("a"));
  EXPECT_FALSE(window.repeats("b"));
  // Adding a message seven hours later is what moves "a" out of the window; repeats itself is only
  // asked.
  window.add({"later", core::Direction::Inbound, START + std::chrono::hours(7)}, "b", done);
  EXPECT_FALSE(window.repeats("a")) << "out of the window, a message is forgotten";
  EXPECT_TRUE(window.repeats("b"));
}

}  // namespace
}  // namespace ferrowin::collect
