#pragma once

// The boxes: per box id the last sealed snapshot put and the queue of sealed changes sent, oldest
// first, kept in one SQLite file in WAL mode so that nothing waiting is lost by a restart or a kill.
// The texts are stored and handed back as they came; nothing here reads them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/sqlite.hpp"

namespace ferrowin::relay {

// How much one box may hold.
struct BoxLimits {
  std::size_t max_snapshot_bytes = 8 * 1024 * 1024;
  std::size_t max_change_bytes = 8 * 1024;
  std::size_t max_changes = 1000;
  // A box nobody has used for this long is removed with everything in it.
  std::chrono::seconds max_unused = std::chrono::hours(24 * 90);
};

// A request the box cannot take: too large, or its queue is full. The message is shown to the client.
class BoxRefusal : public std::runtime_error {
 public:
  BoxRefusal(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Whether `box` has the form of a box id: 18 random bytes as URL-safe Base64, 24 characters.
bool valid_box_id(std::string_view box);

class Mailbox {
 public:
  // Opens (creating it and its folder when missing) `folder`/relay.db. Throws util::SqliteError.
  Mailbox(const std::filesystem::path& folder, BoxLimits limits, util::Clock clock);

  // The snapshot replaces the box's last one; the box is made when it is new.
  void put(std::string_view box, std::string_view snapshot);
  // The last snapshot put, or absent.
  std::optional<std::string> get(std::string_view box);
  // One change appended to the box's queue; how many now wait.
  std::size_t send(std::string_view box, std::string_view change);
  // The changes waiting, oldest first; they stay until acknowledged.
  std::vector<std::string> take(std::string_view box);
  // Drops the first `n` waiting changes (all of them when fewer wait); how many still wait.
  std::size_t ack(std::string_view box, std::int64_t n);
  // Removes every box unused for longer than the limit; how many went.
  std::size_t sweep();

  const BoxLimits& limits() const { return limits_; }

 private:
  std::int64_t now() const;
  // Marks the box used now, at most once an hour, so reads rarely write.
  void touch(std::string_view box, std::int64_t now);
  // Makes the box when it is new and marks it used now.
  void mark_used(std::string_view box, std::int64_t now);
  std::size_t waiting(std::string_view box);

  BoxLimits limits_;
  util::Clock clock_;
  std::mutex mutex_;
  util::Db db_;
};

}  // namespace ferrowin::relay
