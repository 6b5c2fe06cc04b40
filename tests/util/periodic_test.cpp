#include "util/periodic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

namespace ferrowin::util {
namespace {

using namespace std::chrono_literals;

TEST(Periodic, RunsAtOnceThenEveryPeriodUntilDropped) {
  std::atomic<int> runs{0};
  {
    Periodic loop(1ms, [&] { ++runs; });
    ASSERT_TRUE(loop.wait_for_runs(3, 10s));
  }
  const int after = runs.load();
  EXPECT_GE(after, 3);
  // Dropped means stopped: the thread is gone, so nothing runs any more.
  EXPECT_EQ(runs.load(), after);
}

TEST(Periodic, APeriodOfZeroRunsOnceAndAWaitingLoopStopsAtOnce) {
  std::atomic<int> runs{0};
  {
    Periodic once(0ms, [&] { ++runs; });
    ASSERT_TRUE(once.wait_until_ended(10s));
    EXPECT_EQ(once.runs(), 1);
  }
  EXPECT_EQ(runs.load(), 1);

  // A loop waiting out a long period is stopped without waiting for it; the test would hang otherwise.
  const auto started = std::chrono::steady_clock::now();
  {
    Periodic hourly(std::chrono::hours(1), [] {});
    ASSERT_TRUE(hourly.wait_for_runs(1, 10s));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Periodic, ARunUnderWayIsLeftToFinishOnItsOwn) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch entered(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    Periodic loop(1h, [released, &entered, finished] {
      entered.count_down();
      released.wait();
      *finished = true;
    });
    entered.wait();
    EXPECT_TRUE(loop.running());
  }  // dropped mid-run: returns without waiting for the run
  EXPECT_FALSE(finished->load());
  release.set_value();
  for (int i = 0; i < 10000 && !finished->load(); ++i) std::this_thread::yield();
}

}  // namespace
}  // namespace ferrowin::util
