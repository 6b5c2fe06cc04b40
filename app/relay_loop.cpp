/*
 * Exchanges data with the phone through a mailbox on the relay site, from a background thread. A
 * cycle takes the sealed changes, applies them, saves the outcomes, acknowledges what it took and
 * then uploads a sealed snapshot if one is needed. The mailbox state is guarded by state_mutex_;
 * switches go through change_state(), which saves and wakes the loop. A cycle works from a copy of
 * that state, so before writing back it checks that the mailbox is still the same one.
 */
#include "app/relay_loop.hpp"

#include <pthread.h>

#include <iostream>
#include <set>

#include "phone/relay_call.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"
#include "web/api.hpp"

namespace ferrowin::app {

namespace relay = phone::relay;
using nlohmann::json;

namespace {

// Changes and results are matched by their `id`, whatever JSON value the phone gave it.
std::string id_of(const json& entry) {
  // A non-object, a missing id and an id of null all give the text null, and so match one another.
  if (!entry.is_object()) return "null";
  const auto found = entry.find("id");
  // dump() keeps the JSON type: the number 7 and the string "7" give different texts and do not
  // match.
  return found == entry.end() ? std::string("null") : found->dump();
}

std::set<std::string> ids_of(const json& list) {
  std::set<std::string> ids;
  if (list.is_array())
    for (const auto& entry : list) ids.insert(id_of(entry));
  return ids;
}

// Ignores the switch, log and retry list, so turning the relay off and on still counts as the same
// mailbox.
bool same_mailbox(const relay::RelayState& a, const relay::RelayState& b) {
  return a.box == b.box && a.secret == b.secret;
}

}  // namespace

// The state is loaded through ctx_, as the parameter is already moved from, so ctx_ must stay
// declared before state_.
RelayLoop::RelayLoop(std::shared_ptr<web::Context> ctx, RelayLoopOptions options)
    : ctx_(std::move(ctx)), options_(std::move(options)), state_(relay::load(ctx_->data_folder())) {}

RelayLoop::~RelayLoop() {
  stop();
}

// Starts at most one thread, and none once stop() has been called. Setting the event makes the
// first cycle run without waiting out a period.
void RelayLoop::start() {
  std::lock_guard lock(run_mutex_);
  if (thread_.joinable() || stopping_) return;
  ctx_->relay_wake().set();
  thread_ = std::thread([this] { run(); });
}

void RelayLoop::stop() {
  {
    std::lock_guard lock(run_mutex_);
    stopping_ = true;
  }
  // The loop can be asleep in either of two places, the coalescing delay or the wake event, and
  // each needs its own signal. run_mutex_ is already released, since the loop needs it to see
  // stopping_.
  stop_cv_.notify_all();
  ctx_->relay_wake().set();
  if (thread_.joinable()) thread_.join();
}

std::chrono::steady_clock::time_point RelayLoop::monotonic_now() const {
  return options_.monotonic ? options_.monotonic() : std::chrono::steady_clock::now();
}

void RelayLoop::run() {
  // Named so its share of the process's time can be told apart.
  ::pthread_setname_np(::pthread_self(), "relay-loop");
  web::WakeEvent& wake = ctx_->relay_wake();
  while (true) {
    const bool woke = wake.wait_for(options_.period);
    std::unique_lock lock(run_mutex_);
    if (stopping_) return;
    if (woke) {
      // Gathers a burst of changes into one cycle. The wait releases run_mutex_, so stop() can cut
      // the delay short.
      if (stop_cv_.wait_for(lock, options_.coalesce, [this] { return stopping_; })) return;
      // Whatever set the event during the delay is in the copy this cycle takes.
      wake.clear();
    }
    // A cycle makes network calls; holding the mutex through it would block stop() at its first
    // step.
    lock.unlock();
    cycle(woke);
  }
}

std::string RelayLoop::site() const {
  const auto cfg = ctx_->config();
  return cfg ? cfg->site() : core::Config{}.site();
}

relay::RelayState RelayLoop::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

// Works on a copy and saves it before storing it, so when `change` or the save throws, state_ is
// left as it was. A replaced box is queued for retire_boxes() to empty.
void RelayLoop::change_state(const std::function<void(relay::RelayState&)>& change) {
  {
    std::lock_guard lock(state_mutex_);
    relay::RelayState next = state_;
    change(next);
    relay::save(ctx_->data_folder(), next);
    if (state_.box && !same_mailbox(state_, next)) retired_.push_back(*state_.box);
    state_ = std::move(next);
  }
  ctx_->relay_wake().set();
}

// A box is made only when there is none, so switching off and on keeps the same link.
void RelayLoop::switch_on(bool on) {
  change_state([on](relay::RelayState& state) {
    if (on && !state.box) state = relay::fresh(state);
    state.enabled = on;
  });
}

void RelayLoop::reset() {
  change_state([](relay::RelayState& state) { state = relay::fresh(state); });
}

void RelayLoop::ensure_mailbox() {
  if (state().box) return;
  change_state([](relay::RelayState& state) {
    // Checked again under the lock: another caller may have made a mailbox since the first look,
    // and it must not be replaced.
    if (state.box) return;
    state = relay::fresh(state);
    state.enabled = true;
  });
}

nlohmann::ordered_json RelayLoop::status(bool phone_on) const {
  const relay::RelayState now = state();
  const std::string address = site();
  nlohmann::ordered_json out;
  std::optional<std::string> anywhere;
  if (phone_on && now.enabled && !address.empty())
    anywhere = relay::link(now, address + std::string(relay::PHONE_PAGE));
  out["anywhere"] = anywhere ? nlohmann::ordered_json(*anywhere) : nlohmann::ordered_json(nullptr);
  {
    std::lock_guard lock(status_mutex_);
    out["synced"] = synced_ ? nlohmann::ordered_json(*synced_) : nlohmann::ordered_json(nullptr);
    out["sync_error"] = error_ ? nlohmann::ordered_json(*error_) : nlohmann::ordered_json(nullptr);
  }
  if (phone_on && address.empty()) {
    const auto cfg = ctx_->config();
    // Tells a site that was given but gave no usable address from none given; a setting of blanks
    // counts as not given.
    const bool given = cfg && cfg->site_url && !util::trim(*cfg->site_url).empty();
    out["relay"] = std::string(given ? BAD_RELAY_SITE : NO_RELAY_SITE);
  }
  return out;
}

// Returns with `ran` false when the relay is off or has no box, secret or site. An exception ends
// only this cycle and is kept for status().
RelayCycle RelayLoop::cycle(bool woke) {
  std::lock_guard one_at_a_time(cycle_mutex_);
  RelayCycle result;
  const relay::RelayState read = state();
  const std::string address = site();
  if (!read.enabled || !read.box || !read.secret || address.empty()) return result;
  result.ran = true;
  busy_ = true;
  try {
    retire_boxes(address);
    // collect() replaces this with the updated log, so the upload already carries this cycle's
    // outcomes.
    json log = read.log;
    collect(read, address, result, log);
    bool due;
    {
      std::lock_guard lock(status_mutex_);
      // Due when nothing was uploaded yet, the box has changed, or the last upload is older than
      // `refresh`: with 60 seconds, one 61 seconds old is due and one exactly 60 is not.
      due = !uploaded_at_ || uploaded_box_ != *read.box || monotonic_now() - *uploaded_at_ > options_.refresh;
    }
    if (result.applied || woke || due) upload(read, address, log, due, result);
    const auto clock = options_.clock ? options_.clock : util::Clock(util::now_utc);
    std::lock_guard lock(status_mutex_);
    synced_ = clock().iso();
    error_.reset();
  } catch (const std::exception& error) {
    result.error = error.what();
    std::lock_guard lock(status_mutex_);
    error_ = error.what();
  }
  busy_ = false;
  return result;
}

// Works from a copy so the lock is not held over the network. A box leaves the list only after its
// call returns; if that throws, the next cycle tries again.
void RelayLoop::retire_boxes(const std::string& site) {
  std::vector<std::string> boxes;
  {
    std::lock_guard lock(state_mutex_);
    boxes = retired_;
  }
  for (const auto& box : boxes) {
    // Emptied rather than left: the old link would otherwise still open the last copy put there.
    relay::call(site, "put", box, {{"data", ""}}, options_.request_limit);
    std::lock_guard lock(state_mutex_);
    std::erase(retired_, box);
  }
}

void RelayLoop::collect(const relay::RelayState& read, const std::string& site, RelayCycle& result,
                        json& log) {
  const json answer = relay::call(site, "take", *read.box, json::object(), options_.request_limit);
  std::vector<json> opened;
  if (const json* changes = util::member(answer, "changes"); changes != nullptr && !changes->is_null()) {
    if (!changes->is_array()) throw relay::RelayError("The relay site's answer is not understood.");
    // Counts unreadable entries too, so the acknowledgement covers them and they are not handed
    // out again.
    result.taken = changes->size();
    for (const auto& text : *changes) {
      if (!text.is_string()) continue;
      try {
        json change = relay::open_sealed(*read.secret, relay::CHANGE, text.get<std::string>());
        if (change.is_object()) opened.push_back(std::move(change));
      } catch (const std::exception&) {
        // Not sealed with this mailbox's secret, or damaged: never applied.
      }
    }
  }

  const auto logged = ids_of(read.log);
  const auto retrying = ids_of(read.retry);
  std::vector<json> work;
  std::set<std::string> listed;
  for (auto& change : opened) {
    const std::string id = id_of(change);
    // Skips repeats and changes already logged, unless they wait for a retry. With 1 and 2 logged
    // and 2 in retry, taking 1, 2, 2, 3 leaves 2 and 3 to do.
    if (listed.contains(id) || (logged.contains(id) && !retrying.contains(id))) continue;
    listed.insert(id);
    work.push_back(std::move(change));
  }
  // Earlier failures are tried again even when the phone did not resend them; if it did, the copy
  // just taken is used.
  if (read.retry.is_array()) {
    for (const auto& change : read.retry) {
      if (!change.is_object() || listed.contains(id_of(change))) continue;
      listed.insert(id_of(change));
      work.push_back(change);
    }
  }

  json results = json::array();
  json retry = json::array();
  for (const auto& change : work) {
    json outcome = web::api::sync_one(*ctx_, change);
    const std::string said = util::member_text(outcome, "outcome").value_or("");
    // A failed change is both logged and kept for the next cycle; the other outcomes are only
    // logged.
    if (said == "failed") retry.push_back(change);
    if (said == "applied") result.applied = true;
    results.push_back(std::move(outcome));
  }

  const auto answered = ids_of(results);
  json next = json::array();
  // An older entry gives way to the new result for the same id, which moves to the end.
  for (const auto& entry : read.log)
    if (!answered.contains(id_of(entry))) next.push_back(entry);
  for (auto& entry : results) next.push_back(std::move(entry));
  // Drops the oldest entries: with a limit of 100, a log of 103 loses its first three.
  if (next.size() > relay::LOG_ENTRIES) next.erase(next.begin(), next.end() - relay::LOG_ENTRIES);
  log = next;

  {
    std::lock_guard lock(state_mutex_);
    // A mailbox replaced during the cycle starts with an empty log: what was done here belongs to the
    // old one.
    if (same_mailbox(state_, read)) {
      // Starts from the current state, not the one read at the start, so a switch flipped during
      // the cycle is kept.
      relay::RelayState saved = state_;
      saved.log = std::move(next);
      saved.retry = std::move(retry);
      state_.log = saved.log;
      state_.retry = saved.retry;
      relay::save(ctx_->data_folder(), saved);
    }
  }
  // Only after the save: a crash between the two hands the same changes out again, and the log keeps
  // them from being applied twice.
  if (result.taken > 0) relay::call(site, "ack", *read.box, {{"n", result.taken}}, options_.request_limit);
}

void RelayLoop::upload(const relay::RelayState& read, const std::string& site, const json& log, bool due,
                       RelayCycle& result) {
  const auto text = web::api::snapshot(*ctx_, web::Call{"/api/snapshot", json::object(), false});
  const relay::Copy copy = relay::prepare_copy(*text, log);
  {
    std::lock_guard lock(status_mutex_);
    // An unchanged copy is skipped unless an upload is due, which sends it regardless.
    if (!due && copy.digest == uploaded_digest_) return;
  }
  const std::string sealed = relay::seal_text(*read.secret, relay::SNAPSHOT, copy.payload, true);
  relay::call(site, "put", *read.box, {{"data", sealed}}, options_.request_limit);
  result.uploaded = true;
  std::lock_guard lock(status_mutex_);
  // Recorded only once the call has returned. The box is the one this cycle read; if it has been
  // replaced since, the next cycle sees a different box and uploads again.
  uploaded_at_ = monotonic_now();
  uploaded_digest_ = copy.digest;
  uploaded_box_ = *read.box;
}

}  // namespace ferrowin::app
