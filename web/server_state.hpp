#pragma once

// The server's shared status: when the last pass finished, whether one is running, what the last
// pass skipped, the problems of the last pass, the update offer, a pending focus request, and the change
// counters a page polls to learn what to draw again. Every member is read and replaced whole under one
// small lock, so any request thread may use it.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/scan.hpp"
#include "util/time.hpp"

namespace ferrowin::web {

// What a client may want to draw again: a pass started or finished (its skips, problems and check
// time), the settings were read again, a focus request came.
enum class Change { pass, settings, focus };

class ServerState {
 public:
  // Skip totals and problems start as copies of the first pass's, empty without one.
  explicit ServerState(const std::optional<core::Scan>& initial = std::nullopt);

  // ISO 8601 UTC text of the last finished pass, absent before the first.
  std::optional<std::string> checked_at() const;
  bool checking() const;
  void set_checking(bool checking);
  // Null, or {version, notes} of an offered update.
  nlohmann::ordered_json update() const;
  void set_update(nlohmann::ordered_json update);

  // What the last pass skipped as a JSON object, keys in the order first met.
  nlohmann::ordered_json skipped() const;
  // Source label to error text from the last pass, as a JSON object.
  nlohmann::ordered_json problems() const;
  // The labels among them whose entry is a note about a source that was read, as a JSON array.
  nlohmann::ordered_json notes() const;
  // What the last pass could not read of a source: its own problem, or the first of one of its accounts
  // (label "<key> (<account>)"), given as "<account>: <problem>". Absent when nothing failed; a note
  // is not a failure.
  std::optional<std::string> failure_of(std::string_view key) const;

  // Keeps the running totals of skipped messages. A rescan (the scope changed and everything was read
  // again) starts them over with its counts; any other pass adds its counts, since it read only what
  // came in since the last one, so a quiet pass leaves the totals as they were. What sources read
  // whole on every pass skipped (`scan.reread`) is the same messages each time: that part is the
  // last pass's, never added up.
  void remember_skips(const core::Scan& scan);
  // Records a finished pass: its skips, its problems and notes (replacing the last), and `at` as the check
  // time.
  void finish_pass(const core::Scan& scan, const util::Instant& at);

  // Stores a focus request, replacing any unread one.
  void put_focus(nlohmann::ordered_json focus);
  // The pending focus request, cleared by reading it; absent when none.
  std::optional<nlohmann::ordered_json> take_focus();

  // Counts one change of `what`; the members above count their own.
  void mark(Change what);
  // {"pass": n, "settings": n, "focus": n}: how often each changed since the server started.
  nlohmann::ordered_json changes() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> checked_at_;
  bool checking_ = false;
  nlohmann::ordered_json update_ = nullptr;
  std::vector<std::pair<std::string, std::int64_t>> counted_;  // totals of the sources read as they grow
  std::vector<std::pair<std::string, std::int64_t>> reread_;   // the last pass's, of sources read whole
  std::vector<std::pair<std::string, std::string>> problems_;
  std::vector<std::string> notes_;
  std::optional<nlohmann::ordered_json> focus_;
  std::uint64_t pass_changes_ = 0;
  std::uint64_t settings_changes_ = 0;
  std::uint64_t focus_changes_ = 0;
};

}  // namespace ferrowin::web
