#pragma once

// The conversation window of one thread as a stream of messages passes through it: what each
// candidate sees of its conversation, gathered in one pass whatever the size of the stream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/neighbour.hpp"
#include "judgement/triage.hpp"

namespace ferrowin::collect {

// The conversation kept for one candidate, either side of it: the nearest messages of the window.
// A chat rarely has more within the window; a flood of them says nothing more about this message.
inline constexpr std::size_t NEAR_EACH_SIDE = 200;

// The most messages one thread's window holds, and so the most candidates waiting in it. A stream in
// time order (or newest first) never needs more than 2 * NEAR_EACH_SIDE + 1 of them: a waiting
// candidate is among the last NEAR_EACH_SIDE messages and sees at most as many before it. Past this,
// in a flood, the oldest message goes first, and a candidate whose own message would go is given its
// conversation as it stands.
inline constexpr std::size_t WINDOW_HELD = 4 * NEAR_EACH_SIDE;

// One thread's window. A stream gives a thread's messages in time order (or, for some exports,
// newest first); only the messages within the window of the newest one, or of a candidate still
// waiting for the rest of its window, are kept, and never more than WINDOW_HELD. A candidate's
// conversation is the messages of the thread within judgement::WINDOW of it, itself included, in
// stream order, at most NEAR_EACH_SIDE either side of it. It is complete once the stream has moved
// past its window or has given NEAR_EACH_SIDE messages of its window after it, or at the end of the
// stream. Each message costs at most a pass over the candidates waiting, and each candidate a pass
// over its own conversation.
class ThreadWindow {
 public:
  // Where a candidate goes with its conversation once that is complete.
  using Done = std::function<void(judgement::Found&&)>;

  // Takes the thread's next message, with the id it is known by; candidates whose conversation it
  // completes go to `done` first.
  void add(core::Neighbour message, std::string_view guid, const Done& done);
  // The message last given to add() is a candidate that waits for the rest of its conversation.
  void wait(judgement::Found&& found);
  // The end of the stream: every candidate still waiting goes to `done`, in stream order.
  void finish(const Done& done);
  // Whether a message with this id is in the window already: the same message met again (an export
  // that repeats a line) is a neighbour once more but nothing else a second time.
  bool repeats(std::string_view guid) const { return guids_.count(guid) > 0; }

  // The messages held and the candidates waiting, for showing the bound.
  std::size_t held() const { return messages_.size(); }
  std::size_t waiting() const { return pending_.size(); }

 private:
  struct Held {
    std::uint64_t index;  // position in the thread's stream
    core::Neighbour message;
    std::string guid;
  };
  struct Waiting {
    std::uint64_t index;
    std::size_t after = 0;  // messages of its window that came after it
    judgement::Found found;
  };

  void complete(const Done& done);
  void drop_oldest();

  std::deque<Held> messages_;                                // in stream order, indices consecutive
  std::deque<Waiting> pending_;                              // in stream order
  std::unordered_map<std::string_view, std::size_t> guids_;  // of the held messages, viewing them
  std::uint64_t next_ = 0;
};

}  // namespace ferrowin::collect
