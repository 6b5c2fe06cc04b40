#include "collect/collect.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "collect/enqueue.hpp"
#include "collect/thread_window.hpp"
#include "judgement/context.hpp"
#include "judgement/dates.hpp"
#include "judgement/learner.hpp"
#include "judgement/on_device.hpp"
#include "judgement/prefilter.hpp"
#include "judgement/triage.hpp"
#include "sources/contacts/contacts.hpp"
#include "sources/exports/whatsapp.hpp"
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
// Whether a reading that looks ahead names a moment before its own message was sent (a whole day:
// a day before the send day).
bool before_sending(const judgement::DateRead& read, const Instant& sent_at) {
  if (read.orientation != "future") return false;
  if (!read.all_day) return read.when < sent_at;
  const auto day = [](const Instant& at) { return std::chrono::floor<date::days>(at.local()); };
  return day(read.when) < day(sent_at.with_offset(read.when.offset_seconds()));
}

Found with_date(Signal&& signal, bool roll_forward) {
  Found found{std::move(signal), std::nullopt, {}};
  if (!found.signal.stated_due) {
    found.read = judgement::read(found.signal.body, found.signal.sent_at, std::nullopt, roll_forward,
                                 found.signal.date_order);
    // Mail carries the dates of what it answers and forwards; a day gone by when it was sent is not
    // one it asks anything for.
    if (found.read && core::is_mail_source(found.signal.source) &&
        before_sending(*found.read, found.signal.sent_at))
      found.read.reset();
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

// How much of a stream triage takes at once: up to this many candidates, or this many bytes of them
// with their conversations, whichever comes first. A pass over a large export then holds one batch,
// not every candidate it finds.
constexpr std::size_t BATCH_CANDIDATES = 2000;
constexpr std::size_t BATCH_BYTES = std::size_t{32} << 20;

std::size_t bytes_of(const Neighbour& n) {
  return sizeof(Neighbour) + n.body.capacity();
}

// Candidates and ledger entries on their way to the stores, a batch at a time. The model budget is the
// pass's: each batch gets what earlier ones left, so with more than one batch the borderline items
// nearest the line are asked about first within each batch rather than across the pass. Each candidate's guid
// travels with it, so that no guid is marked seen before its candidate has been judged.
class Batches {
 public:
  Batches(const Config& cfg, std::string_view source, bool mark_all, double budget)
      : cfg_(cfg),
        source_(source),
        mark_all_(mark_all),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(std::max(0.0, budget)))) {}

  // A message in scope that is not a candidate (its guid matters only when every one is marked).
  void plain(std::string guid) {
    if (mark_all_) add_guid(std::move(guid));
  }
  // A candidate that cannot reach triage: only the ledger hears of it.
  void passed(std::string guid) {
    candidates_.push_back(guid);
    add_guid(std::move(guid));
  }
  // A candidate with its conversation, ready for triage.
  void judge(Found&& found) {
    bytes_ += found.signal.body.capacity() + sizeof(Found);
    for (const Neighbour& n : found.near) bytes_ += bytes_of(n);
    candidates_.push_back(found.signal.guid);
    add_guid(std::string(found.signal.guid));
    found_.push_back(std::move(found));
    if (found_.size() >= BATCH_CANDIDATES || bytes_ >= BATCH_BYTES) flush();
  }

  // Judges and writes what is gathered: the queue first, then the ledger.
  void flush() {
    if (candidates_.empty() && guids_.empty()) return;
    open();
    const std::set<std::string> unseen = unseen_of(candidates_);
    std::vector<Found> found;
    std::set<std::string> met;
    for (Found& candidate : found_) {
      // The same export read twice over (two copies of it in the folder) gives each message twice.
      if (unseen.count(candidate.signal.guid) && met.insert(candidate.signal.guid).second)
        found.push_back(std::move(candidate));
    }
    if (!found.empty()) {
      if (!learner_) {
        learner_.emplace(cfg_.learn_path.string());
        options_ = assess_options();
      }
      const auto assessed = judgement::assess(found, *learner_, cfg_.undated_for(source_),
                                              cfg_.on_device_model, left(), options_);
      added_ += static_cast<std::int64_t>(enqueue(*queue_, assessed));
    }
    std::vector<std::string> to_mark;
    if (mark_all_) {
      to_mark = std::move(guids_);
    } else {
      std::set<std::string> marked;
      for (const std::string& guid : candidates_) {
        if (unseen.count(guid) && marked.insert(guid).second) to_mark.push_back(guid);
      }
    }
    state_->mark_seen(source_, to_mark);
    candidates_.clear();
    guids_.clear();
    found_.clear();
    bytes_ = 0;
  }

  std::int64_t added() const { return added_; }

 private:
  double left() const {
    return std::max(0.0, std::chrono::duration<double>(deadline_ - std::chrono::steady_clock::now()).count());
  }

  // The learner, the contacts and whether the model answers are found out once for the whole pass.
  judgement::AssessOptions assess_options() {
    judgement::AssessOptions options{.lookup = sources::contacts::lookup_for(cfg_.env.contacts_dir),
                                     .judge = judgement::judge_setup(cfg_.env)};
    options.available = [this, judge = options.judge] {
      if (!available_) available_ = judgement::available_within(left(), judge);
      return *available_;
    };
    return options;
  }

  void add_guid(std::string guid) {
    if (!mark_all_) return;
    bytes_ += guid.capacity() + sizeof(std::string);
    guids_.push_back(std::move(guid));
    if (guids_.size() >= BATCH_CANDIDATES * 16) flush();
  }

  // The stores are opened when the first batch is written: a stream that fails before then leaves
  // no file behind.
  void open() {
    if (!state_) {
      state_.emplace(cfg_.state_path);
      queue_.emplace(cfg_.queue_path);
    }
  }

  // The guids not yet in the ledger. A message whose earlier id is already there counts as seen.
  std::set<std::string> unseen_of(const std::vector<std::string>& guids) {
    std::set<std::string> unseen = state_->unseen(source_, guids);
    std::vector<std::string> earlier_ids;
    std::vector<std::string> now_ids;
    for (const Found& candidate : found_) {
      if (!unseen.count(candidate.signal.guid)) continue;
      if (auto earlier = sources::exports::earlier_guid(candidate.signal)) {
        earlier_ids.push_back(std::move(*earlier));
        now_ids.push_back(candidate.signal.guid);
      }
    }
    if (!earlier_ids.empty()) {
      const std::set<std::string> earlier_unseen = state_->unseen(source_, earlier_ids);
      for (std::size_t i = 0; i < earlier_ids.size(); ++i) {
        if (!earlier_unseen.count(earlier_ids[i]) || queue_->get(source_, earlier_ids[i]))
          unseen.erase(now_ids[i]);
      }
    }
    return unseen;
  }

  const Config& cfg_;
  std::string_view source_;
  bool mark_all_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<stores::Store> state_;
  std::optional<stores::Queue> queue_;
  std::optional<judgement::Learner> learner_;
  std::optional<bool> available_;
  judgement::AssessOptions options_;
  std::vector<std::string> candidates_;  // every candidate's guid in this batch
  std::vector<std::string> guids_;       // every in-scope guid, when all are marked
  std::vector<Found> found_;             // the candidates that may reach triage
  std::size_t bytes_ = 0;
  std::int64_t added_ = 0;
};

}  // namespace

core::Scan ingest(const Config& cfg, std::string_view source, const SignalStream& signals,
                  const IngestOptions& options) {
  const Horizons h = horizons_of(cfg);
  const bool roll_forward = !core::is_mail_source(source);
  const bool undated = cfg.undated_for(source);
  core::Scan scan;
  Batches batches(cfg, source, options.mark_all, budget_of(cfg, options.budget));
  const ThreadWindow::Done judge = [&batches](Found&& found) { batches.judge(std::move(found)); };
  std::map<ThreadKey, ThreadWindow> threads;
  signals([&](Signal&& signal) {
    if (signal.sent_at < h.horizon) return;
    if (auto reason = cfg.rejection(signal)) {
      scan.skip(*reason);
      return;
    }
    ThreadWindow& thread = threads[signal.thread_id];
    const bool again = thread.repeats(signal.guid);
    thread.add(core::neighbour_of(signal), signal.guid, judge);
    // Whatever the message's first appearance led to stands for this one too.
    if (again) return;
    std::vector<std::string> tags = judgement::match(signal.body);
    if (tags.empty()) {
      batches.plain(std::move(signal.guid));
      return;
    }
    Found found = with_date(std::move(signal), roll_forward);
    const std::optional<Instant> due = found.due();
    // Triage keeps an undated item only when the source's undated switch is on, and then never asks
    // the model about it either; leaving such items out here changes no outcome.
    if ((due && *due < h.stale) || (!due && !undated)) {
      batches.passed(std::move(found.signal.guid));
      return;
    }
    thread.wait(std::move(found));
  });
  for (auto& [key, thread] : threads) thread.finish(judge);
  batches.flush();
  scan.added = batches.added();
  return scan;
}

}  // namespace ferrowin::collect
