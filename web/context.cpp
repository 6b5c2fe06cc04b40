/*
 * Runs collection passes, announces what they queued, and holds the settings and wake flag that
 * threads share. A background pass goes through scan(), which notes the pending keys, calls the
 * scan function and compares the queue again for a notice; the calendar sync follows, then the
 * result is recorded in the state. Settings are replaced whole under config_mutex_, while
 * scan_lock_ keeps passes one at a time.
 */
#include "web/context.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "calendar/listing.hpp"
#include "platform/opener.hpp"
#include "sources/contacts/contacts.hpp"
#include "stores/review_queue.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace ferrowin::web {

void WakeEvent::set() {
  {
    // The flag changes under the mutex, so a waiter cannot test it as false and then miss the
    // notify.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool WakeEvent::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool WakeEvent::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so an earlier set() returns at once and a spurious
  // wake-up goes back to waiting.
  bool woken = cv_.wait_for(lock, timeout, [this] { return set_; });
  // Cleared under the lock that saw it, so several set() calls before one wait count as a single
  // wake.
  set_ = false;
  return woken;
}

void WakeEvent::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

namespace {

// Every service and platform layer not given is replaced by its null one, before anything uses them.
ServeOptions completed(ServeOptions options) {
  if (!options.calendar) options.calendar = calendar::null_calendar_service();
  if (!options.tasks) options.tasks = calendar::null_tasks_service();
  if (!options.secrets) options.secrets = platform::null_secret_store();
  if (!options.local_calendar) options.local_calendar = platform::null_local_calendar();
  if (!options.notifier) options.notifier = platform::null_notifier();
  // Must follow the secrets line: the credentials are made over that store, by now the null one if
  // none was given.
  if (!options.credentials) options.credentials = std::make_shared<accounts::Credentials>(options.secrets);
  return options;
}

}  // namespace

// options_ is declared first and so initialised first; the members after it read the completed
// options.
Context::Context(ServeOptions options)
    : options_(completed(std::move(options))),
      settings_path_(options_.config_path ? *options_.config_path : core::default_config_path()),
      state_(options_.initial),
      queue_answers_(options_.queue_path),
      contacts_(sources::contacts::lookup_for(options_.env.contacts_dir)),
      learner_in_step_(options_.learner_in_step),
      port_(options_.port),
      connect_(options_.secrets) {
  if (options_.cfg) config_ = std::make_shared<const core::Config>(*options_.cfg);
}

Context::~Context() {
  // Otherwise the notifier would be released with options_, the last member destroyed, after the
  // state_ a click writes to.
  options_.notifier.reset();
}

std::shared_ptr<const core::Config> Context::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void Context::reload() {
  if (!options_.cfg) return;
  // Loaded before the lock is taken: a load that throws leaves the old settings in place, and
  // config() never waits for the file.
  auto fresh = std::make_shared<const core::Config>(
      core::Config::load(settings_path_, options_.credentials->defaults(), options_.env));
  {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(fresh);
  }
  // Marked after the swap, so whoever reacts to the change reads the new settings.
  state_.mark(Change::settings);
}

core::Scan Context::scan() {
  std::lock_guard lock(scan_lock_);
  if (!options_.scan_fn) return core::Scan{};
  const auto before = keys_before_pass();
  core::Scan result = options_.scan_fn();
  if (before && result.added > 0) tell_new_items(*before);
  return result;
}

namespace {

// The newline keeps pairs apart that would otherwise join alike, such as "a" with "bc" and "ab"
// with "c".
std::string key_of(const core::ReviewItem& item) {
  return item.source + '\n' + item.guid;
}

constexpr std::size_t NOTICE_TEXT_BYTES = 160;

// What a notice calls an item, as its row is headed: one line of whole UTF-8, the bus takes no other.
std::string heading_of(const core::ReviewItem& item) {
  const std::string& whole = !item.title.empty()     ? item.title
                             : !item.summary.empty() ? item.summary
                                                     : item.body;
  const std::string clean = util::without_controls(whole);
  std::string out(util::utf8_prefix(clean, NOTICE_TEXT_BYTES));
  // The ellipsis comes on top of the cut: a full 160-byte prefix becomes 163 bytes.
  if (out.size() < clean.size()) out += "…";
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> Context::keys_before_pass() {
  const auto cfg = config();
  // Without settings, notices count as on. An absent result makes scan() skip the comparison,
  // while an empty list means every item pending afterwards is new.
  if (cfg && !cfg->notify) return std::nullopt;
  try {
    std::vector<std::string> keys;
    for (const auto& item : stores::Queue(options_.queue_path).list(core::PENDING))
      keys.push_back(key_of(item));
    // Sorted because tell_new_items() looks keys up by binary search.
    std::sort(keys.begin(), keys.end());
    return keys;
  } catch (const std::exception&) {
    return std::nullopt;  // no queue to compare with: better no notice than one for every item
  }
}

void Context::tell_new_items(const std::vector<std::string>& before) {
  const auto cfg = config();
  if (cfg && !cfg->notify) return;  // switched off while the pass ran
  if (options_.focused && options_.focused()) return;
  std::vector<core::ReviewItem> fresh;
  try {
    for (auto& item : stores::Queue(options_.queue_path).list(core::PENDING)) {
      if (!std::binary_search(before.begin(), before.end(), key_of(item))) fresh.push_back(std::move(item));
    }
  } catch (const std::exception&) {
    return;
  }
  if (fresh.empty()) return;
  // The queue's own order: the first named is the first the list shows.
  const core::ReviewItem& first = fresh.front();
  // With A and B pending before and A, B, C, D after, this says "2 new to review" and names C.
  platform::Notice notice{std::to_string(fresh.size()) + " new to review", heading_of(first)};
  // Source and guid are captured by value, since the list they come from is gone when a click
  // arrives.
  options_.notifier->show(notice, [this, source = first.source, guid = first.guid] {
    nlohmann::ordered_json request = nlohmann::ordered_json::object();
    request["guid"] = guid;
    request["source"] = source;
    request["action"] = "select";
    state_.put_focus(std::move(request));
    if (options_.present) options_.present();
  });
}

void Context::background_pass() {
  state_.set_checking(true);
  try {
    const core::Scan result = scan();
    // Items follow events moved or deleted in Google before the pass counts as done.
    sync_calendar();
    // Skipped when scan() throws, but not when the calendar sync fails, as sync_calendar() catches
    // its own failures.
    state_.finish_pass(result, util::now_utc());
  } catch (const std::exception& error) {
    std::cerr << "auto-check failed: " << error.what() << std::endl;
  }
  // Reached after a caught failure too, so the state does not stay on checking.
  state_.set_checking(false);
}

calendar::Session Context::session() {
  return calendar::Session{
      .cfg = config(), .queue_path = options_.queue_path, .cache = view_cache_, .lookup = contacts_};
}

void Context::sync_calendar() {
  try {
    calendar().sync(session());
  } catch (const std::exception& failure) {
    std::cerr << calendar::SYNC_FAILED << failure.what() << std::endl;
  } catch (...) {
    std::cerr << calendar::SYNC_FAILED << "unknown error" << std::endl;
  }
}

bool Context::open_url(const std::string& url) const {
  if (options_.open_url) return options_.open_url(url);
  return platform::open_with_default_app(url);
}

void Context::quit() const {
  if (options_.quit) {
    options_.quit();
    return;
  }
  // std::_Exit runs no destructors or exit handlers, so buffered output is flushed by hand first.
  std::cout.flush();
  std::_Exit(0);
}

}  // namespace ferrowin::web
