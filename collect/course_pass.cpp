// The course feed step of a pass. Assignments skip triage: the feed states outright that work is due
// and when, so each arrives approved and is filed on the course task list without a button press.
// Nothing here ever marks a task done, and reading the feed again never reopens one.
#include <chrono>
#include <utility>

#include "accounts/connect.hpp"
#include "calendar/google_tasks.hpp"
#include "calendar/task_filing.hpp"
#include "collect/collect.hpp"
#include "sources/canvas/fetch.hpp"
#include "stores/review_queue.hpp"
#include "stores/state_store.hpp"

namespace ferrowin::collect {

namespace {

namespace canvas = sources::canvas;

constexpr std::string_view DUE_WHY = "Canvas gives this a due date.";
constexpr std::string_view NO_TASKS_ACCOUNT =
    "No Google account with the Tasks scope — assignments are in the queue but not on a list.";

// Where assignments are filed this pass: the Tasks account and the list's id, or why there is none.
struct Filing {
  std::optional<calendar::GoogleAccess> access;
  std::string list_id;
  std::optional<std::string> problem;
};

Filing find_list(const core::Config& cfg, const accounts::Connect& connect) {
  Filing out;
  try {
    if (auto token = connect.tasks_token(cfg)) {
      out.access = calendar::GoogleAccess{connect.google(cfg), std::move(*token)};
      out.list_id = calendar::task_list(*out.access, cfg.canvas_task_list);
    }
  } catch (const std::exception& error) {
    out.access.reset();
    out.problem = "Tasks list unavailable: " + std::string(error.what());
  }
  if (!out.access && !out.problem) out.problem = std::string(NO_TASKS_ACCOUNT);
  return out;
}

stores::AddOptions approved_row(const canvas::Assignment& a) {
  return {.due_at = a.signal.stated_due,
          .intent_keys = {"deadline"},
          .plan_score = 1.0,
          .time_known = !a.all_day,
          .why = std::string(DUE_WHY),
          .date_kind = "stated",
          .all_day = a.all_day,
          .certainty = 1.0,
          .title = a.signal.summary,
          .link = a.link};
}

// The notes of the task: the course's name and, when there is one, the assignment's page.
std::string task_notes(const canvas::Assignment& a) {
  return a.link.empty() ? a.course : a.course + "\n" + a.link;
}

// Files an approved assignment on the course list (once, even when an earlier pass ended mid-call) and
// records the task on its row, with the list, so that ticking it off later reaches that list. Throws
// calendar::PlannerError when Google refuses, and store errors.
void file_task(stores::Queue& queue, const canvas::Assignment& a, const calendar::GoogleAccess& access,
               const std::string& list_id) {
  const core::Signal& s = a.signal;
  const calendar::Scheduled task =
      calendar::file_task_once(queue, access,
                               calendar::TaskPlan{.source = std::string(canvas::SOURCE),
                                                  .guid = s.guid,
                                                  .title = s.sender.value_or("") + ": " + s.summary,
                                                  .due = s.stated_due,
                                                  .notes = task_notes(a),
                                                  .list_id = list_id});
  nlohmann::ordered_json record = task.record();
  record["list"] = list_id;
  queue.mark_scheduled(canvas::SOURCE, s.guid, "tasks", record);
}

struct Tally {
  std::int64_t added = 0;
  std::int64_t moved = 0;
  std::int64_t filed = 0;
  std::int64_t waiting = 0;  // approved, unfiled, past this pass's bound
  std::int64_t later = 0;    // upcoming assignments past the feed's bound, not read in
};

std::string later_note(const Tally& tally) {
  return std::to_string(tally.later) + " later assignment(s) wait until sooner ones have passed.";
}

// The notes of a pass that went as it should.
std::string notes_of(const Tally& tally, const std::string& list) {
  std::vector<std::string> parts;
  if (tally.moved > 0) parts.push_back(std::to_string(tally.moved) + " due date(s) moved in Canvas.");
  if (tally.filed > 0) parts.push_back(std::to_string(tally.filed) + " new task(s) on " + list + ".");
  if (tally.waiting > 0) parts.push_back(std::to_string(tally.waiting) + " more wait for the next check.");
  if (tally.later > 0) parts.push_back(later_note(tally));
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

}  // namespace

core::Scan collect_canvas(const core::Config& cfg, const accounts::Connect& connect) {
  core::Scan scan;
  if (!cfg.read_canvas || !cfg.canvas_feed || cfg.canvas_feed->empty()) return scan;
  const std::vector<canvas::Assignment> assignments = canvas::read(*cfg.canvas_feed);
  const util::Instant stale = util::now_utc() - std::chrono::days(cfg.grace_days);
  Filing filing = find_list(cfg, connect);
  // The feed was read: what stands in the way of filing is said beside it, not as the feed failing.
  if (filing.problem) scan.note(canvas::SOURCE, *filing.problem);

  // Soonest first, as the feed comes: past ones are looked at and left, later ones beyond the bound
  // stay unread (and unseen), so they come in as the sooner ones pass.
  Tally tally;
  std::vector<const canvas::Assignment*> upcoming;
  std::vector<std::string> guids;
  for (const canvas::Assignment& a : assignments) {
    const core::Signal& s = a.signal;
    const bool past = !s.stated_due || *s.stated_due < stale;
    if (!past && upcoming.size() >= MAX_FEED_ASSIGNMENTS) {
      ++tally.later;
      continue;
    }
    if (!past) upcoming.push_back(&a);
    guids.push_back(s.guid);
  }
  stores::Store state(cfg.state_path);
  stores::Queue queue(cfg.queue_path);
  const std::set<std::string> unseen = state.unseen(canvas::SOURCE, guids);
  for (const canvas::Assignment* a : upcoming) {
    const core::Signal& s = a->signal;
    if (unseen.contains(s.guid)) {
      if (queue.add(s, approved_row(*a))) {
        queue.decide(canvas::SOURCE, s.guid, core::APPROVED);
        ++tally.added;
      }
    } else if (queue.follow_event(canvas::SOURCE, s.guid, s.summary, *s.stated_due, std::nullopt,
                                  a->all_day)) {
      ++tally.moved;
    }
    // A dismissed assignment stays dismissed and is never filed; a filed one is never filed again.
    const auto row = queue.get(canvas::SOURCE, s.guid);
    if (!row || row->status != core::APPROVED || !filing.access) continue;
    if (row->scheduled.is_object() && row->scheduled.contains("tasks")) continue;
    if (tally.filed >= MAX_TASKS_PER_PASS) {
      ++tally.waiting;
      continue;
    }
    try {
      file_task(queue, *a, *filing.access, filing.list_id);
      ++tally.filed;
    } catch (const calendar::PlannerError& error) {
      scan.note(canvas::SOURCE, "Could not add a task: " + std::string(error.what()));
      filing.access.reset();  // the rest wait for the next pass
    }
  }
  state.mark_seen(canvas::SOURCE, guids);

  const std::string notes = notes_of(tally, cfg.canvas_task_list);
  if (const std::string* said = scan.problem_for(canvas::SOURCE)) {
    // What stood in the way of filing takes the place of the notes, but what the queue left out is
    // still said: it has nothing to do with filing.
    if (tally.later > 0) scan.note(canvas::SOURCE, *said + " " + later_note(tally));
  } else if (!notes.empty()) {
    scan.note(canvas::SOURCE, notes);
  }
  scan.added = tally.added;
  return scan;
}

}  // namespace ferrowin::collect
