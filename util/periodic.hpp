#pragma once

// A task run on its own thread at once and then every period, until stopped: the loop behind the
// background rescans, and behind every later chore that repeats on a timer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ferrowin::util {

class Periodic {
 public:
  // Starts the thread: `task` runs at once, then `period` after each run ends; only once when
  // `period` is zero or less. A task that throws is the task's own business: it must not throw.
  Periodic(std::chrono::milliseconds period, std::function<void()> task);
  // Stops: a wait ends at once. A run under way is left to finish on its own thread (the task must
  // own what it uses); otherwise the thread is joined.
  ~Periodic();
  Periodic(const Periodic&) = delete;
  Periodic& operator=(const Periodic&) = delete;

  // Whether a run is under way right now.
  bool running() const;
  // How many runs have finished.
  long runs() const;
  // Waits until at least `count` runs have finished or `timeout` passes; true when they have.
  bool wait_for_runs(long count, std::chrono::milliseconds timeout) const;
  // Waits until the loop has ended for good (after its one run when the period is zero or less) or
  // `timeout` passes; true when it has ended.
  bool wait_until_ended(std::chrono::milliseconds timeout) const;

 private:
  // Shared with the thread, which may outlive this object while a run finishes.
  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool mid_run = false;
    bool ended = false;
    long runs = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace ferrowin::util
