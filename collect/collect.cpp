#include "collect/collect.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "judgement/context.hpp"
#include "judgement/dates.hpp"
#include "judgement/learner.hpp"
#include "judgement/prefilter.hpp"
#include "collect/enqueue.hpp"
#include "judgement/triage.hpp"
#include "sources/contacts/contacts.hpp"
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

Horizons horizons_of(const Config& cfg) {
  const Instant now = util::now_utc();
  return {now, now - std::chrono::days(cfg.lookback_days), now - std::chrono::days(cfg.grace_days)};
}

double budget_of(const Config& cfg, std::optional<double> budget) {
  return budget.value_or(cfg.model_budget_seconds);
}

// The conversation window in whole hours, at least one.
double window_hours() {
  return std::max<double>(1.0, static_cast<double>(judgement::WINDOW.count()));
}

// A candidate with its date read: what triage takes, before its conversation is added.
Found with_date(Signal&& signal, bool roll_forward) {
  Found found{std::move(signal), std::nullopt, {}};
  if (!found.signal.stated_due) {
    found.read = judgement::read(found.signal.body, found.signal.sent_at, std::nullopt, roll_forward,
                                 found.signal.date_order);
  }
  return found;
}

// Runs triage over the found candidates and writes the kept ones; the number of rows created.
std::int64_t judge_and_enqueue(const Config& cfg, std::string_view source, const std::vector<Found>& found,
                               stores::Queue& queue, double budget) {
  if (found.empty()) return 0;
  judgement::Learner learner(cfg.learn_path.string());
  const judgement::AssessOptions options{.lookup = sources::contacts::lookup_for(cfg.env.contacts_dir),
                                         .judge = judgement::judge_setup(cfg.env)};
  const auto assessed =
      judgement::assess(found, learner, cfg.undated_for(source), cfg.on_device_model, budget, options);
  return static_cast<std::int64_t>(enqueue(queue, assessed));
}

// Neighbours of the Messages pass, read from the database once per conversation; a conversation
// whose query fails falls back to the pass's own candidates of that conversation.
class NeighbourCache {
 public:
  NeighbourCache(util::Db& conn, const std::map<ThreadKey, std::vector<Neighbour>>& candidates)
      : conn_(conn), candidates_(candidates) {}

  const std::vector<Neighbour>& around(const Signal& signal) {
    const ThreadKey key = signal.thread_id;
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::vector<Neighbour> found;
    if (key) {
      try {
        found = sources::neighbours(conn_, *key, signal.sent_at, window_hours());
      } catch (const std::exception&) {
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
  std::int64_t high = 0;
  std::vector<std::string> candidates;                  // guids, in reading order
  std::map<ThreadKey, std::vector<Neighbour>> threads;  // candidates by conversation
  std::vector<Found> kept;                              // candidates that may reach triage
};

MessagesRead read_messages(sources::Snapshot& snapshot, const Config& cfg, const Horizons& h,
                           std::int64_t watermark, core::Scan& scan) {
  const bool first_pass = watermark == 0;
  if (first_pass) watermark = sources::first_rowid_since(snapshot.conn(), h.horizon);
  MessagesRead out;
  out.high = watermark;
  const int limit = static_cast<int>(std::clamp<std::int64_t>(cfg.batch_limit, 1, 1'000'000));
  std::int64_t after = watermark;
  for (;;) {
    sources::Fetch fetch(snapshot.conn(), after, limit);
    int rows = 0;
    while (auto row = fetch.next()) {
      ++rows;
      after = std::max(after, row->rowid);
      out.high = std::max(out.high, row->rowid);
      if (!row->signal) continue;
      Signal& signal = *row->signal;
      if (auto reason = cfg.rejection(signal)) {
        scan.skip(*reason);
        continue;
      }
      if (first_pass && signal.sent_at < h.horizon) continue;
      std::vector<std::string> tags = judgement::match(signal.body);
      if (tags.empty()) continue;
      out.threads[signal.thread_id].push_back(core::neighbour_of(signal));
      out.candidates.push_back(signal.guid);
      signal.matched = std::move(tags);
      Found found = with_date(std::move(signal), true);
      const std::optional<Instant> due = found.due();
      if (!due && !cfg.undated_for(SOURCE)) continue;
      if (due && *due < h.stale) continue;
      out.kept.push_back(std::move(found));
    }
    if (rows == 0 || rows < limit) break;
  }
  return out;
}

}  // namespace

core::Scan collect(const Config& cfg, std::optional<double> budget) {
  const Horizons h = horizons_of(cfg);
  stores::Store state(cfg.state_path);
  stores::Queue queue(cfg.queue_path);
  core::Scan scan;
  scan.rescanned = state.rescope(cfg.scope_fingerprint());
  const std::int64_t watermark = state.watermark(SOURCE);

  MessagesRead pass;
  std::set<std::string> unseen;
  std::vector<Found> found;
  {
    // One snapshot serves the rows and then the conversations around the unseen candidates; it is
    // closed before triage, which may wait on the model for a while.
    sources::Snapshot snapshot(cfg.db_path);
    pass = read_messages(snapshot, cfg, h, watermark, scan);
    unseen = state.unseen(SOURCE, pass.candidates);
    NeighbourCache cache(snapshot.conn(), pass.threads);
    for (Found& kept : pass.kept) {
      if (!unseen.count(kept.signal.guid)) continue;
      kept.near = cache.around(kept.signal);
      found.push_back(std::move(kept));
    }
  }
  scan.added = judge_and_enqueue(cfg, SOURCE, found, queue, budget_of(cfg, budget));

  // Only now, with the queue written, is anything recorded as done.
  const std::vector<std::string> to_mark(unseen.begin(), unseen.end());
  state.mark_seen(SOURCE, to_mark);
  state.set_watermark(SOURCE, pass.high);
  return scan;
}

namespace {

// The in-scope messages of one conversation of a stream, ordered by time for the window lookup.
struct StreamThread {
  std::vector<std::pair<Instant, std::size_t>> by_time;  // (sent_at, stream position)
};

// What a pass keeps of a stream. Every in-scope message is kept as the little its neighbours need;
// a candidate is kept whole only while it can still reach triage (its due time has not passed, and
// it has one unless undated items are wanted), else as its guid, which the ledger still records. So
// a large export fits in a modest amount of memory.
struct StreamMessages {
  std::vector<Neighbour> in_scope;  // by stream position
  std::vector<std::string> guids;   // every in-scope guid, kept only when all are to be marked
  std::map<ThreadKey, StreamThread> threads;
  std::vector<std::string> candidate_guids;  // every candidate, in stream order
  std::vector<Found> candidates;             // those that may reach triage
};

StreamMessages read_stream(const Config& cfg, std::string_view source, const Horizons& h,
                           const SignalStream& signals, bool keep_guids, core::Scan& scan) {
  const bool roll_forward = !core::is_mail_source(source);
  const bool undated = cfg.undated_for(source);
  StreamMessages out;
  signals([&](Signal&& signal) {
    if (signal.sent_at < h.horizon) return;
    if (auto reason = cfg.rejection(signal)) {
      scan.skip(*reason);
      return;
    }
    out.threads[signal.thread_id].by_time.emplace_back(signal.sent_at, out.in_scope.size());
    out.in_scope.push_back(core::neighbour_of(signal));
    if (keep_guids) out.guids.push_back(signal.guid);
    if (judgement::match(signal.body).empty()) return;
    out.candidate_guids.push_back(signal.guid);
    Found found = with_date(std::move(signal), roll_forward);
    const std::optional<Instant> due = found.due();
    if (due && *due < h.stale) return;
    // Triage keeps an undated item only when the source's undated switch is on, and then never asks
    // the model about it either; leaving such items out here changes no outcome.
    if (!due && !undated) return;
    out.candidates.push_back(std::move(found));
  });
  for (auto& [key, thread] : out.threads) std::sort(thread.by_time.begin(), thread.by_time.end());
  return out;
}

// The in-scope messages of the candidate's conversation within the conversation window of it,
// itself included, in stream order.
std::vector<Neighbour> stream_neighbours(const std::vector<Neighbour>& in_scope, const StreamThread& thread,
                                         const Instant& at) {
  const auto window = std::chrono::duration_cast<util::Micros>(judgement::WINDOW);
  const auto lo =
      std::lower_bound(thread.by_time.begin(), thread.by_time.end(), std::pair{at - window, std::size_t{0}});
  std::vector<std::size_t> positions;
  for (auto it = lo; it != thread.by_time.end() && it->first <= at + window; ++it)
    positions.push_back(it->second);
  std::sort(positions.begin(), positions.end());
  std::vector<Neighbour> near;
  near.reserve(positions.size());
  for (std::size_t p : positions) near.push_back(in_scope[p]);
  return near;
}

}  // namespace

core::Scan ingest(const Config& cfg, std::string_view source, const SignalStream& signals, bool mark_all,
            std::optional<double> budget) {
  const Horizons h = horizons_of(cfg);
  core::Scan scan;
  StreamMessages stream = read_stream(cfg, source, h, signals, mark_all, scan);

  stores::Store state(cfg.state_path);
  stores::Queue queue(cfg.queue_path);
  const std::set<std::string> unseen = state.unseen(source, stream.candidate_guids);

  std::vector<std::string> to_mark;
  if (mark_all) {
    to_mark = std::move(stream.guids);
  } else {
    std::set<std::string> met;
    for (const std::string& guid : stream.candidate_guids) {
      if (unseen.count(guid) && met.insert(guid).second) to_mark.push_back(guid);
    }
  }
  std::vector<Found> found;
  for (Found& candidate : stream.candidates) {
    if (!unseen.count(candidate.signal.guid)) continue;
    candidate.near = stream_neighbours(stream.in_scope, stream.threads[candidate.signal.thread_id],
                                       candidate.signal.sent_at);
    found.push_back(std::move(candidate));
  }
  scan.added = judge_and_enqueue(cfg, source, found, queue, budget_of(cfg, budget));
  state.mark_seen(source, to_mark);
  return scan;
}

}  // namespace ferrowin::collect
