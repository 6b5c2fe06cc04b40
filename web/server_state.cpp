/*
 * Holds what passes report and what pages ask for, behind one mutex. A pass hands its scan to
 * finish_pass, which folds the skip counts into running totals and replaces the problems, notes
 * and check time; the getters build fresh JSON copies under the lock. Changes to pass, settings
 * and focus bump counters, so a poller can compare them with the values it saw before.
 */
#include "web/server_state.hpp"

#include <algorithm>

namespace ferrowin::web {

ServerState::ServerState(const std::optional<core::Scan>& initial) {
  if (initial) {
    remember_skips(*initial);
    problems_ = initial->problems;
    notes_ = initial->notes;
  }
}

std::optional<std::string> ServerState::checked_at() const {
  std::lock_guard lock(mutex_);
  return checked_at_;
}

bool ServerState::checking() const {
  std::lock_guard lock(mutex_);
  return checking_;
}

// Counts a change on every call, even when the flag keeps its value.
void ServerState::set_checking(bool checking) {
  std::lock_guard lock(mutex_);
  checking_ = checking;
  ++pass_changes_;
}

nlohmann::ordered_json ServerState::update() const {
  std::lock_guard lock(mutex_);
  return update_;
}

void ServerState::set_update(nlohmann::ordered_json update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

nlohmann::ordered_json ServerState::skipped() const {
  std::lock_guard lock(mutex_);
  auto out = nlohmann::ordered_json::object();
  for (const auto& [reason, count] : counted_) out[reason] = count;
  // A reason can be in both lists, so the counts are summed: 5 counted and 3 reread give 8.
  for (const auto& [reason, count] : reread_) out[reason] = out.value(reason, std::int64_t{0}) + count;
  return out;
}

nlohmann::ordered_json ServerState::problems() const {
  std::lock_guard lock(mutex_);
  auto out = nlohmann::ordered_json::object();
  for (const auto& [label, text] : problems_) out[label] = text;
  return out;
}

nlohmann::ordered_json ServerState::notes() const {
  std::lock_guard lock(mutex_);
  auto out = nlohmann::ordered_json::array();
  for (const auto& label : notes_) out.push_back(label);
  return out;
}

std::optional<std::string> ServerState::failure_of(std::string_view key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, text] : problems_) {
    if (std::find(notes_.begin(), notes_.end(), label) != notes_.end()) continue;
    if (label == key) return text;
    // With key "mail", the label "mail (work)" and the text "timeout" give "work: timeout": the
    // prefix is 6 characters, and the cut keeps 11 - 6 - 1 = 4.
    const std::string account_of = std::string(key) + " (";
    if (label.starts_with(account_of) && label.ends_with(")"))
      return label.substr(account_of.size(), label.size() - account_of.size() - 1) + ": " + text;
  }
  return std::nullopt;
}

namespace {

using Counts = std::vector<std::pair<std::string, std::int64_t>>;

void add_to(Counts& totals, const std::string& reason, std::int64_t count) {
  auto found =
      std::find_if(totals.begin(), totals.end(), [&](const auto& entry) { return entry.first == reason; });
  if (found == totals.end()) {
    if (count != 0) totals.emplace_back(reason, count);
  } else {
    found->second += count;
  }
}

std::int64_t count_in(const Counts& counts, const std::string& reason) {
  auto found =
      std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == reason; });
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

void ServerState::remember_skips(const core::Scan& scan) {
  std::lock_guard lock(mutex_);
  if (scan.rescanned) counted_.clear();
  // The reread share is taken off before adding: 7 skipped with 4 reread adds 3. If the next pass
  // has 4 and 4, it adds 0 and skipped() still gives 7. The floor of 0 keeps totals from falling.
  for (const auto& [reason, count] : scan.skipped)
    add_to(counted_, reason, std::max<std::int64_t>(0, count - count_in(scan.reread, reason)));
  reread_ = scan.reread;
}

void ServerState::finish_pass(const core::Scan& scan, const util::Instant& at) {
  // Must come before the lock: remember_skips takes the same mutex, which is not recursive.
  remember_skips(scan);
  std::lock_guard lock(mutex_);
  problems_ = scan.problems;
  notes_ = scan.notes;
  checked_at_ = at.iso();
  ++pass_changes_;
}

void ServerState::put_focus(nlohmann::ordered_json focus) {
  std::lock_guard lock(mutex_);
  focus_ = std::move(focus);
  ++focus_changes_;
}

std::optional<nlohmann::ordered_json> ServerState::take_focus() {
  std::lock_guard lock(mutex_);
  auto out = std::move(focus_);
  // A moved-from optional still holds a value, so without the reset the next call would return a
  // hollow request instead of none.
  focus_.reset();
  return out;
}

void ServerState::mark(Change what) {
  std::lock_guard lock(mutex_);
  switch (what) {
    case Change::pass:
      ++pass_changes_;
      break;
    case Change::settings:
      ++settings_changes_;
      break;
    case Change::focus:
      ++focus_changes_;
      break;
  }
}

nlohmann::ordered_json ServerState::changes() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pass"] = pass_changes_;
  out["settings"] = settings_changes_;
  out["focus"] = focus_changes_;
  return out;
}

}  // namespace ferrowin::web
