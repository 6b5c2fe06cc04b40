#include "collect/thread_window.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "judgement/context.hpp"

namespace ferrowin::collect {

namespace {

bool outside(const util::Instant& a, const util::Instant& b) {
  const auto window = std::chrono::duration_cast<util::Micros>(judgement::WINDOW);
  return a < b - window || a > b + window;
}

}  // namespace

void ThreadWindow::add(core::Neighbour message, std::string_view guid, const Done& done) {
  const util::Instant at = message.sent_at;
  while (!pending_.empty() && outside(pending_.front().found.signal.sent_at, at)) complete(done);
  messages_.push_back(Held{next_++, std::move(message), std::string(guid)});
  ++guids_[messages_.back().guid];
  for (Waiting& w : pending_) {
    if (!outside(w.found.signal.sent_at, at)) ++w.after;
  }
  // Messages that come later stand past the NEAR_EACH_SIDE already there, so they change nothing.
  while (!pending_.empty() && pending_.front().after >= NEAR_EACH_SIDE) complete(done);
  while (!messages_.empty() && outside(messages_.front().message.sent_at, at) &&
         (pending_.empty() ||
          outside(messages_.front().message.sent_at, pending_.front().found.signal.sent_at))) {
    drop_oldest();
  }
  while (messages_.size() > WINDOW_HELD) {
    if (!pending_.empty() && pending_.front().index == messages_.front().index) {
      complete(done);
    } else {
      drop_oldest();
    }
  }
}

// Each waiting candidate's message is held, so no more wait than WINDOW_HELD.
void ThreadWindow::wait(judgement::Found&& found) {
  pending_.push_back(Waiting{messages_.back().index, 0, std::move(found)});
}

void ThreadWindow::finish(const Done& done) {
  while (!pending_.empty()) complete(done);
}

void ThreadWindow::drop_oldest() {
  const auto it = guids_.find(messages_.front().guid);
  if (--it->second == 0) guids_.erase(it);
  messages_.pop_front();
}

// The walk goes out from the candidate's own place in both directions and stops at NEAR_EACH_SIDE
// messages of its window on each side, so it costs that conversation, not the whole window.
void ThreadWindow::complete(const Done& done) {
  Waiting w = std::move(pending_.front());
  pending_.pop_front();
  const util::Instant at = w.found.signal.sent_at;
  // A waiting candidate's own message is always held: the oldest waiting one is completed before
  // its message would be dropped, and the others came after it.
  const std::size_t self = static_cast<std::size_t>(w.index - messages_.front().index);
  std::vector<const core::Neighbour*> before;
  for (std::size_t i = self; i-- > 0 && before.size() < NEAR_EACH_SIDE;) {
    if (!outside(messages_[i].message.sent_at, at)) before.push_back(&messages_[i].message);
  }
  std::vector<const core::Neighbour*> after;
  for (std::size_t i = self + 1; i < messages_.size() && after.size() < NEAR_EACH_SIDE; ++i) {
    if (!outside(messages_[i].message.sent_at, at)) after.push_back(&messages_[i].message);
  }
  std::vector<core::Neighbour>& near = w.found.near;
  near.reserve(before.size() + 1 + after.size());
  for (auto it = before.rbegin(); it != before.rend(); ++it) near.push_back(**it);
  near.push_back(messages_[self].message);
  for (const core::Neighbour* n : after) near.push_back(*n);
  done(std::move(w.found));
}

}  // namespace ferrowin::collect
