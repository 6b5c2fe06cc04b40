#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/signal.hpp"
#include "stores/review_item.hpp"
#include "util/clock.hpp"
#include "util/sqlite.hpp"

namespace ferrowin::stores {

// How long after its due time a pending item still counts as upcoming.
inline constexpr std::chrono::hours UPCOMING_GRACE{12};

// Days an item stays after both its send time and its due time have passed.
inline constexpr int KEEP_DAYS = 14;

// What `Queue::add` stores beside the signal itself. Every member has an explicit initialiser so
// callers can name only the ones they set (g++ 12 warns about designated initialisers otherwise).
struct AddOptions {
  std::optional<util::Instant> due_at{};
  std::vector<std::string> intent_keys{};
  double plan_score = 0.0;
  std::optional<double> score{};
  bool time_known = false;
  std::string why{};
  std::string date_kind{};
  bool all_day = false;
  std::optional<util::Instant> end_at{};
  std::optional<double> certainty{};
  std::string title{};
  std::string link{};
};

// A task about to be filed for an item: the list it goes on and the task as it is sent to Google,
// kept from just before the call until the task is recorded, so that a run ended in between can tell
// that the task may already be on the list.
struct TaskIntent {
  std::string list;
  nlohmann::json task;
  std::optional<util::Instant> at{};  // when the attempt began; absent when unreadable
};

// The review queue in review.db: every kept message as a pending, approved or dismissed item, with
// where it was scheduled, plus the keys of items purged for age. One connection for one unit of work;
// it may be used from another thread than the one that opened it. Every operation commits before it
// returns; database errors reach the caller as util::SqliteError.
class Queue {
 public:
  // Opens the file, creating its folder, tables and index when missing and adding the columns an
  // older file lacks; throws util::SqliteError naming the file when it is not a usable database (the
  // file is left as it was).
  explicit Queue(const std::filesystem::path& path, util::Clock clock = util::now_utc);
  static Queue open(const std::filesystem::path& path, util::Clock clock = util::now_utc) {
    return Queue(path, std::move(clock));
  }

  // Inserts the signal as a pending item; false (and nothing written) when its key was purged or an
  // item with that key exists already, whatever its status.
  bool add(const core::Signal& signal, const AddOptions& options = {});
  // One signal to add with what is stored beside it; the signal must outlive the call.
  struct NewItem {
    const core::Signal* signal = nullptr;
    AddOptions options{};
  };
  // Adds every item as `add` does, all in one transaction (nothing is written when any insert fails);
  // returns how many rows were created.
  std::size_t add_all(const std::vector<NewItem>& items);
  // The item with that key, or absent.
  std::optional<core::ReviewItem> get(std::string_view source, std::string_view guid);
  // Sets the item's status and decision time; false when no item has that key. Throws
  // std::invalid_argument ("unknown status 'x'") for a status other than the three.
  bool decide(std::string_view source, std::string_view guid, std::string_view status);
  // Stores `record` plus an "at" time under `where` in the item's `scheduled` object (for "tasks",
  // forgetting the item's task intent in the same transaction); nothing happens when no item has that
  // key. Throws std::invalid_argument when the record is not a JSON object.
  void mark_scheduled(std::string_view source, std::string_view guid, std::string_view where,
                      const nlohmann::ordered_json& record);
  // Keeps `intent` (and the current time) for the item, replacing an earlier one.
  void intend_task(std::string_view source, std::string_view guid, const TaskIntent& intent);
  // The item's kept intent, absent when there is none (or it cannot be read). Recording the item's
  // "tasks" with mark_scheduled forgets it.
  std::optional<TaskIntent> task_intent(std::string_view source, std::string_view guid);
  void forget_task_intent(std::string_view source, std::string_view guid);
  // Whether some item's "tasks" record holds the task id `task_id`.
  bool records_task(std::string_view task_id);
  // Removes `where` from the item's `scheduled` object; nothing happens when it or the item is missing.
  void clear_scheduled(std::string_view source, std::string_view guid, std::string_view where);
  // Takes on the title and times of the item's calendar event; true when something changed, false
  // (without writing) when the values are the stored ones or no item has that key.
  bool follow_event(std::string_view source, std::string_view guid, std::string_view title,
                    const util::Instant& due, const std::optional<util::Instant>& end, bool all_day);
  // Sets "done" on the item's "tasks" record (refreshing its "at"); false when the item or the record
  // is missing.
  bool mark_done(std::string_view source, std::string_view guid, bool done = true);
  // Approved items of these sources whose filed task is done.
  std::int64_t finished_tasks(const std::vector<std::string_view>& sources = {core::CANVAS});
  // Approved items of these sources whose task is not done, or that have no task record.
  std::int64_t open_tasks(const std::vector<std::string_view>& sources = {core::CANVAS});
  // Whether a non-empty link is stored on some item, exactly.
  bool knows_link(std::string_view link);
  // Items whose "calendar" record was made through Google and carries an event id.
  std::vector<core::ReviewItem> scheduled_on_google();
  // Deletes every item whose due time (send time when undated) is more than `days` before `now` (the
  // clock's time when absent), remembering its key so it is never added again; returns how many went.
  std::int64_t purge(std::optional<util::Instant> now = std::nullopt, int days = KEEP_DAYS);
  // Items of a status, for the sources of `kind` ("chat", "mail", "school"; any other or empty text
  // means every source): dated before undated, by UTC due date, score descending (absent as 0.5), due
  // text, then newest sent first.
  std::vector<core::ReviewItem> list(std::string_view status = core::PENDING, std::string_view kind = {});
  // "pending", "approved", "dismissed", any other status present, "pending_chat", "pending_mail",
  // "pending_school", "school_open" and "school_done", in that order.
  nlohmann::ordered_json counts();
  // `counts` with the pending figures limited to items undated or due at or after `since`.
  nlohmann::ordered_json live_counts(const util::Instant& since);
  // Pending dated items due no earlier than UPCOMING_GRACE ago whose task is not done, soonest first (then
  // by certainty descending, absent or zero as 0.5), at most `limit`.
  std::vector<core::ReviewItem> upcoming(std::size_t limit = 8);

 private:
  struct TaskCounts {
    std::int64_t done = 0;
    std::int64_t open = 0;
  };
  TaskCounts task_counts(const std::vector<std::string_view>& sources);
  void set_scheduled(std::string_view source, std::string_view guid, const nlohmann::ordered_json& scheduled);
  std::optional<nlohmann::ordered_json> read_scheduled(std::string_view source, std::string_view guid);
  std::string stamp() const;

  util::Db db_;
  util::Clock clock_;
};

}  // namespace ferrowin::stores
