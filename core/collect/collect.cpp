/*
 * Takes messages to triage by two routes: one pages through the Messages database from a stored
 * row watermark, the other reads any other source as a stream. Both drop what is out of scope,
 * keep text the prefilter matches, read a due date where the source states none, and drop dates
 * past the grace period. Candidates the ledger has not seen get their neighbouring messages, then
 * are judged and queued. The ledger, and for Messages the watermark, are written after the queue,
 * so a pass that throws earlier is read again.
 */
#include "core/collect/collect.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <utility>

#include "judgement/context.hpp"
#include "judgement/dates.hpp"
#include "judgement/learner.hpp"
#include "judgement/prefilter.hpp"
#include "judgement/triage.hpp"
#include "sources/catalogue.hpp"
#include "sources/messages/reader.hpp"
#include "sources/messages/snapshot.hpp"
#include "stores/review_queue.hpp"
#include "stores/state_store.hpp"

namespace ferrowin::collect {

namespace {

using core::Config;
using core::Neighbour;
using core::Signal;
using judgement::Found;
using util::Instant;

// A missing thread id is a conversation of its own.
using ThreadKey = std::optional<std::string>;

struct Horizons {
  Instant now;
  Instant horizon;  // the start of the lookback window
  Instant stale;    // a due time before this has passed
};

// The clock is read once, so a pass holds every message to the same limits. With grace_days at 2,
// a due time 49 hours ago is stale and one 47 hours ago is not.
Horizons horizons_of(const Config& cfg) {
  const Instant now = util::now_utc();
  return {now, now - std::chrono::days(cfg.lookback_days), now - std::chrono::days(cfg.grace_days)};
}

// Only an absent budget falls back on the settings; an explicit 0 is kept as 0.
double budget_of(const Config& cfg, std::optional<double> budget) {
  return budget.value_or(cfg.model_budget_seconds);
}

// The conversation window in whole hours, at least one.
double window_hours() {
  // count() gives bare ticks, so this holds only while WINDOW is counted in hours.
  return std::max<double>(1.0, static_cast<double>(judgement::WINDOW.count()));
}

// A due time stated by the source wins over one read from the text.
std::optional<Instant> due_of(const Signal& signal, const std::optional<judgement::DateRead>& read) {
  if (signal.stated_due) return signal.stated_due;
  if (read) return read->when;
  return std::nullopt;
}

// Runs triage over the found candidates and writes the kept ones; the number of rows created.
std::int64_t judge_and_enqueue(const Config& cfg, std::string_view source, const std::vector<Found>& found,
                               stores::Queue& queue, double budget) {
  if (found.empty()) return 0;
  judgement::Learner learner(cfg.learn_path.string());
  const auto assessed = judgement::assess(found, learner, cfg.undated_for(source), cfg.on_device_model, budget);
  return static_cast<std::int64_t>(judgement::enqueue(queue, assessed));
}

// What the Messages pass keeps of one row that survived every test.
struct Kept {
  Signal signal;
  std::optional<judgement::DateRead> read;
};

// Neighbours of the Messages pass, read from the database once per conversation; a conversation
// whose query fails falls back to the pass's own candidates of that conversation.
class NeighbourCache {
 public:
  // Keeps references only, so the connection and the candidate map must outlive the cache.
  NeighbourCache(util::Db& conn, const std::map<ThreadKey, std::vector<Neighbour>>& candidates)
      : conn_(conn), candidates_(candidates) {}

  // The reference returned stays valid while later conversations are added, since std::map never
  // moves its entries.
  const std::vector<Neighbour>& around(const Signal& signal) {
    const ThreadKey key = signal.thread_id;
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::vector<Neighbour> found;
    if (key) {
      try {
        found = sources::neighbours(conn_, *key, signal.sent_at, window_hours());
      } catch (const std::exception&) {
        // A failed query costs context, not the pass. The fallback is cached too, so the query is
        // not tried again for this conversation.
        found = fallback(key);
      }
    } else {
      found = fallback(key);
    }
    return cache_.emplace(key, std::move(found)).first->second;
  }

 private:
  std::vector<Neighbour> fallback(const ThreadKey& key) const {
    auto it = candidates_.find(key);
    return it == candidates_.end() ? std::vector<Neighbour>{} : it->second;
  }

  util::Db& conn_;
  const std::map<ThreadKey, std::vector<Neighbour>>& candidates_;
  std::map<ThreadKey, std::vector<Neighbour>> cache_;
};

// The part of the Messages pass that reads the snapshot.
struct MessagesRead {
  // Highest row id met, whatever became of the row; it becomes the next watermark.
  std::int64_t high = 0;
  std::vector<std::string> candidates;                 // guids, in reading order
  std::map<ThreadKey, std::vector<Neighbour>> threads;  // candidates by conversation
  std::vector<Kept> kept;
};

MessagesRead read_messages(const Config& cfg, const Horizons& h, std::int64_t watermark, Scan& scan) {
  sources::Snapshot snapshot(cfg.db_path);
  const bool first_pass = watermark == 0;
  // A watermark of 0 means no earlier progress, so reading starts at the lookback window instead
  // of the whole history.
  if (first_pass) watermark = sources::first_rowid_since(snapshot.conn(), h.horizon);
  MessagesRead out;
  out.high = watermark;
  // At least 1, because a limit of 0 would fetch nothing and end the loop before any row was read.
  const int limit = static_cast<int>(std::clamp<std::int64_t>(cfg.batch_limit, 1, 1'000'000));
  std::int64_t after = watermark;
  // Reads page by page: with a limit of 1000, 2500 rows come as 1000, 1000 and 500, and the short
  // page ends the loop. Exactly 2000 rows take a third, empty fetch.
  for (;;) {
    sources::Fetch fetch(snapshot.conn(), after, limit);
    int rows = 0;
    while (auto row = fetch.next()) {
      ++rows;
      // Both marks advance before any test, so rows that are unusable or out of scope are passed
      // for good, not met again next time.
      after = std::max(after, row->rowid);
      out.high = std::max(out.high, row->rowid);
      if (!row->signal) continue;
      Signal& signal = *row->signal;
      if (auto reason = cfg.rejection(signal)) {
        scan.skip(*reason);
        continue;
      }
      // Row ids need not follow dates, so the first pass tests the date as well. Later passes
      // accept an old message that arrives late.
      if (first_pass && signal.sent_at < h.horizon) continue;
      std::vector<std::string> tags = judgement::match(signal.body);
      if (tags.empty()) continue;
      std::optional<judgement::DateRead> read;
      if (!signal.stated_due) read = judgement::read(signal.body, signal.sent_at, std::nullopt, true);
      const std::optional<Instant> due = due_of(signal, read);
      // Recorded ahead of the due tests, so undated and stale candidates still serve as fallback
      // context and are marked seen. It must also precede the move of the signal below.
      out.threads[signal.thread_id].push_back(core::neighbour_of(signal));
      out.candidates.push_back(signal.guid);
      if (!due && !cfg.undated_for(SOURCE)) continue;
      if (due && *due < h.stale) continue;
      signal.matched = std::move(tags);
      out.kept.push_back({std::move(signal), std::move(read)});
    }
    if (rows == 0 || rows < limit) break;
  }
  return out;
}

}  // namespace

Scan collect(const Config& cfg, std::optional<double> budget) {
  const Horizons h = horizons_of(cfg);
  stores::Store state(cfg.state_path);
  stores::Queue queue(cfg.queue_path);
  Scan scan;
  // Must come before the watermark is read: a changed scope starts the records over, and a number
  // read earlier would skip the older rows.
  scan.rescanned = state.rescope(cfg.scope_fingerprint());
  const std::int64_t watermark = state.watermark(SOURCE);

  MessagesRead pass = read_messages(cfg, h, watermark, scan);
  const std::set<std::string> unseen = state.unseen(SOURCE, pass.candidates);

  std::vector<Found> found;
  for (Kept& kept : pass.kept) {
    // The ledger matters even with a watermark: a pass stopped between the two final writes reads
    // the same rows again, and this drops them.
    if (unseen.count(kept.signal.guid)) found.push_back(Found{std::move(kept.signal), std::move(kept.read), {}});
  }
  if (!found.empty()) {
    // The conversations are read from a fresh snapshot: the first was closed as soon as reading ended.
    sources::Snapshot snapshot(cfg.db_path);
    NeighbourCache cache(snapshot.conn(), pass.threads);
    for (Found& f : found) f.near = cache.around(f.signal);
    scan.added = judge_and_enqueue(cfg, SOURCE, found, queue, budget_of(cfg, budget));
  }

  // Only now, with the queue written, is anything recorded as done.
  const std::vector<std::string> to_mark(unseen.begin(), unseen.end());
  // The unseen set also holds the undated and stale candidates dropped while reading, so they are
  // settled along with the judged ones.
  state.mark_seen(SOURCE, to_mark);
  state.set_watermark(SOURCE, pass.high);
  return scan;
}

namespace {

// The in-scope messages of one conversation of a stream, ordered by time for the window lookup.
struct StreamThread {
  std::vector<std::pair<Instant, std::size_t>> by_time;  // (sent_at, stream position)
};

struct StreamCandidate {
  std::size_t position = 0;  // into the in-scope messages
  ThreadKey thread;
};

// The in-scope messages of the candidate's conversation within the conversation window of it,
// itself included, in stream order.
std::vector<Neighbour> stream_neighbours(const std::vector<Signal>& in_scope, const StreamThread& thread,
                                         const Signal& at) {
  const auto window = std::chrono::duration_cast<util::Micros>(judgement::WINDOW);
  // Position 0 sorts before any other at the same instant, so a message sent exactly at the
  // window's start is included.
  const auto lo = std::lower_bound(thread.by_time.begin(), thread.by_time.end(),
                                   std::pair{at.sent_at - window, std::size_t{0}});
  std::vector<std::size_t> positions;
  for (auto it = lo; it != thread.by_time.end() && it->first <= at.sent_at + window; ++it) positions.push_back(it->second);
  // Back from time order to stream order: in a newest-first file, positions found as 7, 6, 5
  // become 5, 6, 7.
  std::sort(positions.begin(), positions.end());
  std::vector<Neighbour> near;
  near.reserve(positions.size());
  for (std::size_t p : positions) near.push_back(core::neighbour_of(in_scope[p]));
  return near;
}

}  // namespace

Scan ingest(const Config& cfg, std::string_view source, const SignalStream& signals, bool mark_all,
            std::optional<double> budget) {
  const Horizons h = horizons_of(cfg);
  Scan scan;
  std::vector<Signal> in_scope;
  std::map<ThreadKey, StreamThread> threads;
  std::vector<StreamCandidate> candidates;
  // The stream runs to its end before either store is opened, so one that throws leaves nothing
  // written.
  signals([&](Signal&& signal) {
    if (signal.sent_at < h.horizon) return;
    if (auto reason = cfg.rejection(signal)) {
      scan.skip(*reason);
      return;
    }
    // An index, not a pointer, because in_scope may reallocate as it grows.
    const std::size_t position = in_scope.size();
    threads[signal.thread_id].by_time.emplace_back(signal.sent_at, position);
    if (!judgement::match(signal.body).empty()) candidates.push_back({position, signal.thread_id});
    in_scope.push_back(std::move(signal));
  });
  for (auto& [key, thread] : threads) std::sort(thread.by_time.begin(), thread.by_time.end());

  stores::Store state(cfg.state_path);
  stores::Queue queue(cfg.queue_path);
  std::vector<std::string> candidate_guids;
  candidate_guids.reserve(candidates.size());
  for (const StreamCandidate& c : candidates) candidate_guids.push_back(in_scope[c.position].guid);
  const std::set<std::string> unseen = state.unseen(source, candidate_guids);

  std::vector<std::string> to_mark;
  if (mark_all) {
    to_mark.reserve(in_scope.size());
    for (const Signal& s : in_scope) to_mark.push_back(s.guid);
  }
  const bool roll_forward = !core::is_mail_source(source);
  std::set<std::string> met;
  std::vector<Found> found;
  for (const StreamCandidate& c : candidates) {
    const Signal& signal = in_scope[c.position];
    if (!unseen.count(signal.guid)) continue;
    // Marked before the stale test, so a passed date is not examined again. A guid met twice is
    // marked once.
    if (!mark_all && met.insert(signal.guid).second) to_mark.push_back(signal.guid);
    std::optional<judgement::DateRead> read;
    if (!signal.stated_due) read = judgement::read(signal.body, signal.sent_at, std::nullopt, roll_forward);
    const std::optional<Instant> due = due_of(signal, read);
    // Undated candidates go on from here; triage is told through undated_for whether this source
    // takes them.
    if (due && *due < h.stale) continue;
    // The signal is copied, not moved, because in_scope still supplies neighbours to later
    // candidates.
    found.push_back(Found{signal, std::move(read), stream_neighbours(in_scope, threads[c.thread], signal)});
  }
  scan.added = judge_and_enqueue(cfg, source, found, queue, budget_of(cfg, budget));
  // Follows the queue write: if judging or queueing throws, these messages stay unseen and the
  // next pass takes them again.
  state.mark_seen(source, to_mark);
  return scan;
}

}  // namespace ferrowin::collect
