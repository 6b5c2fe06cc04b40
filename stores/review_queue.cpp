#include "stores/review_queue.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/source_table.hpp"
#include "stores/review_columns.hpp"
#include "util/json_text.hpp"
#include "util/store_file.hpp"

namespace ferrowin::stores {

namespace {

using Json = nlohmann::ordered_json;

// The other tables and the index; the review table itself is made from REVIEW_COLUMNS.
constexpr const char* OTHER_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS purged (
  source TEXT NOT NULL,
  guid TEXT NOT NULL,
  purged_at TEXT NOT NULL,
  PRIMARY KEY (source, guid)
);
CREATE TABLE IF NOT EXISTS task_intents (
  source TEXT NOT NULL,
  guid TEXT NOT NULL,
  list TEXT NOT NULL,
  task TEXT NOT NULL,
  at TEXT NOT NULL,
  PRIMARY KEY (source, guid)
);
CREATE INDEX IF NOT EXISTS review_status ON review (status, due_at);
)sql";

void prepare_schema(util::Db& db) {
  db.exec(review_create_table() + OTHER_SCHEMA);
  auto present = db.columns("review");
  for (const auto& column : REVIEW_COLUMNS) {
    if (!column.added || std::find(present.begin(), present.end(), column.name) != present.end()) continue;
    db.exec("ALTER TABLE review ADD COLUMN " + std::string(column.name) + " " +
            std::string(column.definition));
  }
}

// For 3 this gives "?,?,?", one mark for each value the caller will bind.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

std::optional<std::string> iso_or_null(const std::optional<util::Instant>& at) {
  if (!at) return std::nullopt;
  return at->iso();
}

// No `tasks` object, or one without a `done` flag, counts as not done.
bool task_done(const Json& scheduled) {
  const Json* tasks = util::member_object(scheduled, "tasks");
  return tasks != nullptr && util::member_bool(*tasks, "done").value_or(false);
}

// Whole days since the epoch of the instant's UTC date; unreadable text sorts after every date.
std::int64_t utc_day(const std::optional<std::string>& text) {
  auto at = text ? util::parse_iso(*text) : std::nullopt;
  if (!at) return std::numeric_limits<std::int64_t>::max();
  // Rounds down rather than toward zero, so an instant twelve hours before the epoch falls on day
  // -1, not day 0.
  return std::chrono::floor<std::chrono::days>(at->utc()).time_since_epoch().count();
}

void sort_for_review(std::vector<core::ReviewItem>& items) {
  struct Key {
    bool undated;
    std::int64_t day;
    double score;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    keys.push_back({!item.due_at.has_value(), utc_day(item.due_at), item.score.value_or(0.5), i});
  }
  static const std::string none;
  std::stable_sort(keys.begin(), keys.end(), [&items](const Key& a, const Key& b) {
    if (a.undated != b.undated) return b.undated;
    if (a.day != b.day) return a.day < b.day;
    if (a.score != b.score) return a.score > b.score;
    const auto& first = items[a.index];
    const auto& second = items[b.index];
    const auto& due_a = first.due_at ? *first.due_at : none;
    const auto& due_b = second.due_at ? *second.due_at : none;
    if (due_a != due_b) return due_a < due_b;
    return first.sent_at > second.sent_at;
  });
  // Items are large; moving them along the permutation's cycles avoids building a second vector.
  std::vector<bool> placed(items.size(), false);
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (placed[start]) continue;
    core::ReviewItem held = std::move(items[start]);
    std::size_t slot = start;
    while (true) {
      placed[slot] = true;
      std::size_t from = keys[slot].index;
      if (from == start) {
        items[slot] = std::move(held);
        break;
      }
      items[slot] = std::move(items[from]);
      slot = from;
    }
  }
}

}  // namespace

// Stamped on files whose tables and columns prepare_schema has brought up to date; raise it whenever
// prepare_schema or REVIEW_COLUMNS changes, so older files are migrated on their next open.
constexpr int SCHEMA_VERSION = 2;

Queue::Queue(const std::filesystem::path& path, util::Clock clock)
    : db_(util::open_store_file(path, prepare_schema, SCHEMA_VERSION)), clock_(std::move(clock)) {}

std::string Queue::stamp() const {
  return clock_().as_utc().iso();
}

namespace {

constexpr std::string_view IS_PURGED = "SELECT 1 FROM purged WHERE source = ? AND guid = ?";
const std::string& insert_item_sql() {
  // DO NOTHING keeps an existing row whole, so seeing a signal again cannot undo its status or
  // destination records.
  static const std::string sql = review_insert() + "ON CONFLICT(source, guid) DO NOTHING";
  return sql;
}

// The row a signal becomes: pending, scheduled nowhere, undecided.
core::ReviewItem new_row(const core::Signal& signal, const AddOptions& options) {
  core::ReviewItem row;
  row.source = signal.source;
  row.guid = signal.guid;
  row.body = signal.body;
  row.sender = signal.sender;
  row.thread = signal.thread_name ? signal.thread_name : signal.thread_id;
  row.thread_raw = signal.thread_id;
  row.sent_at = signal.sent_at.iso();
  row.due_at = iso_or_null(options.due_at);
  row.matched = signal.matched;
  row.intents = options.intent_keys;
  row.plan_score = options.plan_score;
  row.time_known = options.time_known;
  row.score = options.score;
  row.why = options.why;
  row.summary = signal.summary;
  row.is_group = signal.is_group;
  row.date_kind = options.date_kind;
  row.all_day = options.all_day;
  row.end_at = iso_or_null(options.end_at);
  row.certainty = options.certainty;
  row.title = options.title;
  row.link = options.link;
  return row;
}

// Inserts one item with statements prepared by the caller; true when a row was created.
bool insert_item(util::Db& db, util::Statement& purged, util::Statement& insert, const core::Signal& signal,
                 const AddOptions& options) {
  // The statement may still stand on a row from the previous item, and SQLite does not accept new
  // bindings until it is reset.
  purged.reset();
  purged.bind_all(signal.source, signal.guid);
  if (purged.step()) return false;
  insert.reset();
  bind_review_item(insert, new_row(signal, options));
  insert.run();
  // Zero changes means the conflict clause skipped an item that was already there.
  return db.changes() > 0;
}

}  // namespace

bool Queue::add(const core::Signal& signal, const AddOptions& options) {
  // Only the signal's address is stored in the list, which is enough because the call ends before
  // the caller's reference does.
  return add_all({NewItem{&signal, options}}) > 0;
}

std::size_t Queue::add_all(const std::vector<NewItem>& items) {
  if (items.empty()) return 0;
  // One commit for a whole pass: a commit waits for the disk, and a first pass may add thousands.
  util::Transaction tx(db_);
  auto purged = db_.prepare(IS_PURGED);
  auto insert = db_.prepare(insert_item_sql());
  std::size_t created = 0;
  // Duplicates within the list are harmless: the first creates the row, and later ones hit the
  // conflict clause and are not counted.
  for (const NewItem& item : items) {
    if (insert_item(db_, purged, insert, *item.signal, item.options)) ++created;
  }
  tx.commit();
  return created;
}

std::optional<core::ReviewItem> Queue::get(std::string_view source, std::string_view guid) {
  auto stmt = db_.prepare(review_select() + "WHERE source = ? AND guid = ?");
  stmt.bind_all(source, guid);
  if (!stmt.step()) return std::nullopt;
  return read_review_item(stmt);
}

bool Queue::decide(std::string_view source, std::string_view guid, std::string_view status) {
  if (status != core::PENDING && status != core::APPROVED && status != core::DISMISSED) {
    throw std::invalid_argument("unknown status '" + std::string(status) + "'");
  }
  auto stmt = db_.prepare("UPDATE review SET status = ?, decided_at = ? WHERE source = ? AND guid = ?");
  stmt.bind_all(status, stamp(), source, guid);
  stmt.run();
  return db_.changes() > 0;
}

// Absent means no such row; an empty object means the row exists with nothing recorded. Callers
// depend on the difference.
std::optional<Json> Queue::read_scheduled(std::string_view source, std::string_view guid) {
  auto stmt = db_.prepare("SELECT scheduled FROM review WHERE source = ? AND guid = ?");
  stmt.bind_all(source, guid);
  if (!stmt.step()) return std::nullopt;
  return parse_scheduled(stmt.text(0));
}

// Replaces the whole object, so a caller must have read it in the same transaction or it may
// overwrite another destination's record.
void Queue::set_scheduled(std::string_view source, std::string_view guid, const Json& scheduled) {
  auto stmt = db_.prepare("UPDATE review SET scheduled = ? WHERE source = ? AND guid = ?");
  stmt.bind_all(util::json_text(scheduled), source, guid);
  stmt.run();
}

// Destination records are read, changed and written back under the write lock, so two routes
// recording different destinations at once cannot drop each other's record.
void Queue::mark_scheduled(std::string_view source, std::string_view guid, std::string_view where,
                           const Json& record) {
  if (!record.is_object()) throw std::invalid_argument("a scheduled record must be a JSON object");
  util::Transaction tx(db_);
  auto scheduled = read_scheduled(source, guid);
  if (!scheduled) return;
  Json stored = record;
  stored["at"] = stamp();
  (*scheduled)[std::string(where)] = std::move(stored);
  set_scheduled(source, guid, *scheduled);
  // A recorded task settles the attempt that was under way for it.
  if (where == "tasks") forget_task_intent(source, guid);
  tx.commit();
}

void Queue::intend_task(std::string_view source, std::string_view guid, const TaskIntent& intent) {
  auto stmt = db_.prepare(
      "INSERT INTO task_intents (source, guid, list, task, at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT(source, guid) DO UPDATE SET list = excluded.list, task = excluded.task, at = excluded.at");
  stmt.bind_all(source, guid, intent.list, util::json_text(intent.task), stamp());
  stmt.run();
}

std::optional<TaskIntent> Queue::task_intent(std::string_view source, std::string_view guid) {
  auto stmt = db_.prepare("SELECT list, task, at FROM task_intents WHERE source = ? AND guid = ?");
  stmt.bind_all(source, guid);
  if (!stmt.step()) return std::nullopt;
  TaskIntent out{.list = stmt.text(0), .task = util::parse_json(stmt.text(1))};
  // An unreadable row cannot say what was sent; it is treated as no attempt at all.
  if (!out.task.is_object()) return std::nullopt;
  out.at = util::parse_iso(stmt.text(2));
  return out;
}

void Queue::forget_task_intent(std::string_view source, std::string_view guid) {
  auto stmt = db_.prepare("DELETE FROM task_intents WHERE source = ? AND guid = ?");
  stmt.bind_all(source, guid);
  stmt.run();
}

bool Queue::records_task(std::string_view task_id) {
  if (task_id.empty()) return false;
  auto stmt = db_.prepare("SELECT scheduled FROM review WHERE instr(scheduled, ?) > 0");
  stmt.bind(1, util::json_text(nlohmann::ordered_json(std::string(task_id))));
  while (stmt.step()) {
    const Json scheduled = parse_scheduled(stmt.text(0));
    const Json* tasks = util::member_object(scheduled, "tasks");
    if (tasks != nullptr && util::text_or_number(util::member(*tasks, "id")) == std::string(task_id))
      return true;
  }
  return false;
}

void Queue::clear_scheduled(std::string_view source, std::string_view guid, std::string_view where) {
  util::Transaction tx(db_);
  auto scheduled = read_scheduled(source, guid);
  // `erase` returns how many members it removed, so an unknown destination ends here without a
  // write.
  if (!scheduled || scheduled->erase(std::string(where)) == 0) return;
  set_scheduled(source, guid, *scheduled);
  tx.commit();
}

bool Queue::follow_event(std::string_view source, std::string_view guid, std::string_view title,
                         const util::Instant& due, const std::optional<util::Instant>& end, bool all_day) {
  util::Transaction tx(db_);
  auto stored = db_.prepare(
      "SELECT title, due_at, end_at, all_day, time_known FROM review WHERE source = ? AND guid = ?");
  stored.bind_all(source, guid);
  if (!stored.step()) return false;
  std::string due_text = due.iso();
  auto end_text = iso_or_null(end);
  bool same = stored.text(0) == title && stored.text_or_null(1) == due_text &&
              stored.text_or_null(2) == end_text && stored.int64(3) == (all_day ? 1 : 0) &&
              stored.int64(4) == (all_day ? 0 : 1);
  stored.reset();
  if (same) return false;
  auto update = db_.prepare(
      "UPDATE review SET title = ?, due_at = ?, end_at = ?, all_day = ?, time_known = ? WHERE source = ? AND "
      "guid = ?");
  update.bind_all(title, due_text, end_text, all_day, !all_day, source, guid);
  update.run();
  tx.commit();
  return true;
}

bool Queue::mark_done(std::string_view source, std::string_view guid, bool done) {
  util::Transaction tx(db_);
  auto scheduled = read_scheduled(source, guid);
  if (!scheduled) return false;
  auto tasks = scheduled->find("tasks");
  // An item never sent to a task list has no `tasks` object, and none is created for it here.
  if (tasks == scheduled->end() || !tasks->is_object()) return false;
  (*tasks)["done"] = done;
  (*tasks)["at"] = stamp();
  set_scheduled(source, guid, *scheduled);
  tx.commit();
  return true;
}

Queue::TaskCounts Queue::task_counts(const std::vector<std::string_view>& sources) {
  TaskCounts counts;
  if (sources.empty()) return counts;
  auto stmt = db_.prepare("SELECT scheduled FROM review WHERE status = ? AND source IN (" +
                          placeholders(sources.size()) + ")");
  stmt.bind(1, core::APPROVED);
  int index = 2;
  for (auto source : sources) stmt.bind(index++, source);
  while (stmt.step()) ++(task_done(parse_scheduled(stmt.text(0))) ? counts.done : counts.open);
  return counts;
}

std::int64_t Queue::finished_tasks(const std::vector<std::string_view>& sources) {
  return task_counts(sources).done;
}

std::int64_t Queue::open_tasks(const std::vector<std::string_view>& sources) {
  return task_counts(sources).open;
}

bool Queue::knows_link(std::string_view link) {
  // An empty link is the column's default, so searching for it would match items that have no link
  // at all.
  if (link.empty()) return false;
  auto stmt = db_.prepare("SELECT 1 FROM review WHERE link = ? LIMIT 1");
  stmt.bind(1, link);
  return stmt.step();
}

std::vector<core::ReviewItem> Queue::scheduled_on_google() {
  auto stmt = db_.prepare(review_select() + "WHERE instr(scheduled, '\"google\"') > 0 ORDER BY rowid");
  std::vector<core::ReviewItem> out;
  while (stmt.step()) {
    auto item = read_review_item(stmt);
    const Json* calendar = util::member_object(item.scheduled, "calendar");
    if (calendar == nullptr) continue;
    const auto id = util::member_text(*calendar, "id");
    if (util::member_text(*calendar, "how") == "google" && id && !id->empty()) out.push_back(std::move(item));
  }
  return out;
}

std::int64_t Queue::purge(std::optional<util::Instant> now, int days) {
  util::Instant at = now ? *now : clock_();
  util::Instant cutoff = at - std::chrono::duration_cast<util::Micros>(std::chrono::days(days));
  util::Transaction tx(db_);
  std::vector<std::pair<std::string, std::string>> old;
  {
    auto stmt = db_.prepare("SELECT source, guid, sent_at, due_at FROM review");
    while (stmt.step()) {
      // A dated item ages from its due time alone: a deadline long past goes however recently it was
      // mentioned, and something due next month stays however long ago it was said.
      auto due = stmt.is_null(3) ? std::nullopt : util::parse_iso(stmt.text(3));
      auto reference = due ? due : util::parse_iso(stmt.text(2));
      // An item whose times cannot be read is kept: its age cannot be judged.
      if (reference && *reference < cutoff) old.emplace_back(stmt.text(0), stmt.text(1));
    }
  }
  if (old.empty()) return 0;
  auto record = db_.prepare(
      "INSERT INTO purged (source, guid, purged_at) VALUES (?, ?, ?) ON CONFLICT(source, guid) DO NOTHING");
  auto remove = db_.prepare("DELETE FROM review WHERE source = ? AND guid = ?");
  auto intent = db_.prepare("DELETE FROM task_intents WHERE source = ? AND guid = ?");
  std::string purged_at = at.as_utc().iso();
  for (const auto& [source, guid] : old) {
    record.bind_all(source, guid, purged_at);
    record.run();
    record.reset();
    remove.bind_all(source, guid);
    remove.run();
    remove.reset();
    intent.bind_all(source, guid);
    intent.run();
    intent.reset();
  }
  tx.commit();
  return static_cast<std::int64_t>(old.size());
}

std::vector<core::ReviewItem> Queue::list(std::string_view status, std::string_view kind) {
  // A kind comes straight from a query string: a typo lists everything rather than nothing.
  const auto* sources = kind.empty() ? nullptr : core::kind_sources(kind);
  std::string where = "WHERE status = ?";
  if (sources != nullptr) where += " AND source IN (" + placeholders(sources->size()) + ")";
  auto bind = [&](util::Statement& stmt) {
    stmt.bind(1, status);
    if (sources == nullptr) return;
    int index = 2;
    for (auto source : *sources) stmt.bind(index++, source);
  };
  // Items are large: growing the vector step by step would copy and touch far more memory than the
  // one count query costs.
  auto count = db_.prepare("SELECT COUNT(*) FROM review " + where);
  bind(count);
  std::vector<core::ReviewItem> out;
  if (count.step()) out.reserve(static_cast<std::size_t>(count.int64(0)));
  auto stmt = db_.prepare(review_select() + where);
  bind(stmt);
  while (stmt.step()) out.push_back(read_review_item(stmt));
  sort_for_review(out);
  return out;
}

nlohmann::ordered_json Queue::counts() {
  Json out = Json::object();
  out[std::string(core::PENDING)] = 0;
  out[std::string(core::APPROVED)] = 0;
  out[std::string(core::DISMISSED)] = 0;
  {
    auto stmt = db_.prepare("SELECT status, COUNT(*) FROM review GROUP BY status ORDER BY status");
    while (stmt.step()) out[stmt.text(0)] = stmt.int64(1);
  }
  for (const auto& kind : core::KINDS()) out["pending_" + std::string(kind.name)] = 0;
  {
    auto stmt = db_.prepare("SELECT source, COUNT(*) FROM review WHERE status = ? GROUP BY source");
    stmt.bind(1, core::PENDING);
    while (stmt.step()) {
      std::string source = stmt.text(0);
      for (const auto& kind : core::KINDS()) {
        if (std::find(kind.sources.begin(), kind.sources.end(), source) == kind.sources.end()) continue;
        auto& slot = out["pending_" + std::string(kind.name)];
        slot = slot.get<std::int64_t>() + stmt.int64(1);
      }
    }
  }
  auto school = task_counts({core::SCHOOL_SOURCES.begin(), core::SCHOOL_SOURCES.end()});
  out["school_open"] = school.open;
  out["school_done"] = school.done;
  return out;
}

nlohmann::ordered_json Queue::live_counts(const util::Instant& since) {
  Json out = counts();
  const auto& kinds = core::KINDS();
  std::vector<std::int64_t> live(kinds.size(), 0);
  // One read of the pending items' sources and due times serves every kind.
  auto stmt = db_.prepare("SELECT source, due_at FROM review WHERE status = ?");
  stmt.bind(1, core::PENDING);
  while (stmt.step()) {
    const std::string source = stmt.text(0);
    std::size_t kind = 0;
    while (kind < kinds.size() && std::find(kinds[kind].sources.begin(), kinds[kind].sources.end(), source) ==
                                      kinds[kind].sources.end())
      ++kind;
    if (kind == kinds.size()) continue;
    // Unreadable due text counts like an undated item: it must not vanish from the badge.
    auto due = stmt.is_null(1) ? std::nullopt : util::parse_iso(stmt.text(1));
    if (!due || *due >= since) ++live[kind];
  }
  std::int64_t total = 0;
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    out["pending_" + std::string(kinds[kind].name)] = live[kind];
    total += live[kind];
  }
  out[std::string(core::PENDING)] = total;
  return out;
}

std::vector<core::ReviewItem> Queue::upcoming(std::size_t limit) {
  // Polled by outside programs: the choice is made on a few small columns, and only the chosen rows
  // are read whole.
  util::Instant earliest = clock_() - std::chrono::duration_cast<util::Micros>(UPCOMING_GRACE);
  struct Candidate {
    util::Instant due;
    double certainty;
    std::int64_t rowid;
  };
  auto stmt = db_.prepare(
      "SELECT rowid, due_at, certainty, scheduled FROM review WHERE status = ? AND due_at IS NOT NULL");
  stmt.bind(1, core::PENDING);
  std::vector<Candidate> candidates;
  while (stmt.step()) {
    auto due = util::parse_iso(stmt.text(1));
    if (!due || *due < earliest) continue;
    if (!stmt.is_null(3) && task_done(parse_scheduled(stmt.text(3)))) continue;
    double certainty = stmt.is_null(2) ? 0.0 : stmt.real(2);
    candidates.push_back({*due, certainty == 0.0 ? 0.5 : certainty, stmt.int64(0)});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.due != b.due) return a.due < b.due;
    return a.certainty > b.certainty;
  });
  if (candidates.size() > limit) candidates.resize(limit);
  auto row = db_.prepare(review_select() + "WHERE rowid = ?");
  std::vector<core::ReviewItem> out;
  out.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    row.reset();
    row.bind(1, candidate.rowid);
    if (row.step()) out.push_back(read_review_item(row));
  }
  return out;
}

}  // namespace ferrowin::stores
