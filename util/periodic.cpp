/*
 * Runs a task on its own thread while other code can watch, await or stop it. Thread and object
 * share one state block through a shared pointer, so either may go first. Its mutex guards the
 * flags and the run count, and its condition variable announces their changes; the task itself
 * runs with the mutex free.
 */
#include "util/periodic.hpp"

#include <utility>

namespace ferrowin::util {

Periodic::Periodic(std::chrono::milliseconds period, std::function<void()> task) {
  thread_ = std::thread([shared = shared_, period, task = std::move(task)] {
    // Declared before the locks in the loop, so it is destroyed after them and can take the mutex
    // again on every return.
    struct EndsTheLoop {
      Shared& shared;
      ~EndsTheLoop() {
        std::lock_guard lock(shared.mutex);
        shared.ended = true;
        shared.changed.notify_all();
      }
    } ends{*shared};
    for (bool first = true;; first = false) {
      {
        std::unique_lock lock(shared->mutex);
        if (!first) {
          // With a period of 0 the second pass ends here, leaving runs at 1.
          if (period.count() <= 0) return;
          shared->changed.wait_for(lock, period, [&] { return shared->stopping; });
        }
        if (shared->stopping) return;
        shared->mid_run = true;
      }
      task();
      std::lock_guard lock(shared->mutex);
      shared->mid_run = false;
      ++shared->runs;
      shared->changed.notify_all();
      if (shared->stopping) return;
    }
  });
}

Periodic::~Periodic() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    // Decided under the mutex, so no run can start or finish meanwhile; joining here would block
    // until the task returned.
    if (shared_->mid_run) thread_.detach();
  }
  shared_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Periodic::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->mid_run;
}

long Periodic::runs() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->runs;
}

bool Periodic::wait_for_runs(long count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->runs >= count; });
}

bool Periodic::wait_until_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->ended; });
}

}  // namespace ferrowin::util
