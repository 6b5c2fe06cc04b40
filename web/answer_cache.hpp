#pragma once

// Answers that are asked for far more often than the queue changes (the page and the status companion
// poll the lists) are kept as text under the queue's change counter, and made afresh the moment any
// connection, in this process or another, commits a change to the queue file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin::web {

class QueueAnswers {
 public:
  // A freshly made answer: whether it may be kept, and until when it stays true as time passes
  // (absent: until the queue changes).
  struct Made {
    std::string text;
    bool keep = true;
    std::optional<util::Instant> good_until;
  };

  explicit QueueAnswers(std::filesystem::path queue_path);

  // The text kept under `key` when the queue has not changed since it was made and it is still good
  // now; otherwise the text `make` returns. The text is shared, never copied, by every request that
  // gets it. Without a readable change counter every call makes the
  // text afresh. Throws what `make` throws.
  std::shared_ptr<const std::string> get(const std::string& key, const std::function<Made()>& make);

  // How many times the queue has been seen to change since the first call: it moves once for every
  // look that finds a commit (by any connection) or another file since the look before. It stays as it
  // was while the file cannot be read.
  std::uint64_t changes();

 private:
  struct Kept {
    std::string version;
    std::shared_ptr<const std::string> text;
    std::optional<util::Instant> good_until;
  };
  // The queue file's identity and SQLite's data version on a connection kept for asking only; absent
  // when the file cannot be read.
  std::optional<std::string> version();
  // Forgets the making of `key` for `version` (the caller holds the lock).
  void finish_making(const std::string& key, const std::string& version);

  std::filesystem::path path_;
  std::mutex mutex_;
  std::optional<util::Db> watch_;
  std::string watched_file_;
  std::map<std::string, Kept> kept_;
  std::optional<std::string> counted_;  // the version `changes` last saw
  std::uint64_t changes_ = 0;
  // Answers being made right now, by key and the version they are made for: a request for the same
  // answer waits for that one instead of making it again, so a burst of clients after a change costs
  // one making, not one each.
  struct Making {
    std::string version;
    std::shared_future<std::shared_ptr<const std::string>> text;
  };
  std::map<std::string, Making> making_;
};

}  // namespace ferrowin::web
