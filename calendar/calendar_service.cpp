// The scheduling service's side of putting an item in the user's day: the calendar choices, the draft,
// scheduling to a calendar or the task list, and taking an event off again.
#include "calendar/calendar_service.hpp"

#include "calendar/google_calendar.hpp"
#include "calendar/google_tasks.hpp"
#include "calendar/ics.hpp"
#include "calendar/task_filing.hpp"
#include "platform/wording.hpp"
#include "stores/review_queue.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {

namespace {

using Json = nlohmann::ordered_json;

// Stands for this computer's calendar in the choices, and is the current choice wherever no other
// can be read.
constexpr std::string_view LOCAL_CHOICE = "mac";

// Presses for different items never wait for each other; the separator cannot occur in a source key.
std::string item_key(std::string_view source, std::string_view guid) {
  // Without the separator, source "ab" with guid "c" and source "a" with guid "bc" would share one
  // key. Scheduling and unscheduling both use this key, so they exclude each other for the same
  // item.
  return std::string(source) + "\n" + std::string(guid);
}

}  // namespace

// The connection in the setup may be absent; the methods test it before use.
SchedulingService::SchedulingService(ServiceSetup setup) : setup_(std::move(setup)) {}

std::optional<GoogleAccess> SchedulingService::access_for(const Session& session,
                                                          std::string_view target) const {
  if (!session.cfg || !setup_.connect) return std::nullopt;
  core::Config cfg = *session.cfg;
  // One event may go elsewhere than the setting says without changing it.
  if (!target.empty()) cfg.calendar_target = std::string(target);
  const auto token = setup_.connect->calendar_token(cfg);
  if (!token) return std::nullopt;
  return GoogleAccess{setup_.connect->google(cfg), *token};
}

std::optional<GoogleAccess> SchedulingService::record_access(
    const Session& session, const std::optional<std::string>& account) const {
  if (!account || account->empty()) return access_for(session, "google");
  if (!session.cfg || !setup_.connect) return std::nullopt;
  const auto token = setup_.connect->calendar_token_of(*session.cfg, *account);
  if (!token) return std::nullopt;
  return GoogleAccess{setup_.connect->google(*session.cfg), *token};
}

std::string SchedulingService::current_choice(const Session& session) const {
  if (!session.cfg || !setup_.connect) return std::string(LOCAL_CHOICE);
  return util::member_text(setup_.connect->calendar_choices(*session.cfg), "current")
      .value_or(std::string(LOCAL_CHOICE));
}

// With a connection present this reads session.cfg unchecked, so callers must make sure that
// settings are loaded, as state does. Without one, the only option is the local calendar.
Json SchedulingService::choices(const Session& session) const {
  if (setup_.connect) return setup_.connect->calendar_choices(*session.cfg);
  Json local = Json::object();
  local["value"] = std::string(LOCAL_CHOICE);
  local["label"] = std::string(platform::wording::LOCAL_CALENDAR_LABEL);
  local["detail"] = std::string(platform::wording::LOCAL_CALENDAR_DETAIL);
  Json out = Json::object();
  out["options"] = Json::array({local});
  out["current"] = std::string(LOCAL_CHOICE);
  return out;
}

// The answer has options, current and tasks in every case, so readers need not test for the keys.
// Without settings there are no options and tasks is null.
Json SchedulingService::state(const Session& session) {
  Json out = Json::object();
  if (!session.cfg) {
    out["options"] = Json::array();
    out["current"] = std::string(LOCAL_CHOICE);
    out["tasks"] = nullptr;
    return out;
  }
  Json picked = choices(session);
  out["options"] = std::move(picked["options"]);
  out["current"] = std::move(picked["current"]);
  const auto tasks = setup_.connect ? setup_.connect->tasks_account(*session.cfg) : std::nullopt;
  out["tasks"] = tasks ? Json(tasks->ident) : Json(nullptr);
  return out;
}

// Drafting and scheduling both take their clock, time zone and lookup from here, so that a date is
// worked out for both on the same basis.
DraftContext SchedulingService::draft_context(const Session& session) const {
  return DraftContext{.now = setup_.clock(), .zone = util::Zone::machine(), .lookup = session.lookup};
}

Json SchedulingService::draft(const Session& session, std::string_view source, std::string_view guid) {
  const auto item = stores::Queue(session.queue_path).get(source, guid);
  if (!item) return error_answer(NOT_FOUND);
  const Json picked = state(session);
  return calendar::draft(*item, draft_context(session), picked["current"].get<std::string>(),
                         picked["options"]);
}

// The request is read before the lock is taken, since the lock's key comes from it; an unreadable
// body is answered without touching the queue.
Json SchedulingService::schedule(const Session& session, const nlohmann::json& body) {
  ScheduleRequest request;
  try {
    request = read_schedule_request(body);
  } catch (const PlannerError& unreadable) {
    return error_answer(unreadable.what());
  }
  // The record check and the write are one step per item: a second press made while the first is
  // still at Google then finds the record instead of adding again (the task list has no derived id
  // that would catch it, and an `.ics` file or this computer's calendar none either).
  const ItemLocks::Held held = locks_.hold(item_key(request.source, request.guid));
  return schedule_item(session, request);
}

Json SchedulingService::schedule_item(const Session& session, const ScheduleRequest& request) {
  const auto item = stores::Queue(session.queue_path).get(request.source, request.guid);
  if (!item) return error_answer(NOT_FOUND);
  if (auto already = already_scheduled(*item, request)) return *already;
  const EventPlan planned = plan_event(*item, request.edits, draft_context(session));
  const bool tasks = request.destination == TASKS_DESTINATION;
  const auto done = tasks ? std::nullopt : calendar_record(item->scheduled);
  Scheduled result;
  try {
    result = tasks ? to_tasks(session, request, planned) : to_calendar(session, request, planned, done);
  } catch (const PlannerError& refused) {
    return error_answer(refused.what());
  } catch (const accounts::AuthError& refused) {
    return error_answer(refused.what());
  }
  const bool had_record = util::member_object(item->scheduled, request.destination) != nullptr;
  const bool in_place = done && done->on_google() && result == ROUTE_GOOGLE && result.ident == done->id;
  // The reminder the event now has, so that the editor opens on it; unknown when an update left it alone.
  std::optional<std::optional<int>> reminder = request.edits.reminder;
  if (!reminder) reminder = in_place ? done->reminder : std::optional(planned.reminder);
  auto record =
      record_for(result, request.edits, done, current_choice(session), tasks ? std::nullopt : reminder);
  if (record) {
    stores::Queue(session.queue_path)
        .mark_scheduled(request.source, request.guid, request.destination, *record);
  }
  session.cache.clear();
  // A press that went elsewhere than the item's Google event changed nothing there.
  const bool google_untouched = done && done->on_google() && !in_place;
  return schedule_answer(result, had_record && record.has_value() && !google_untouched,
                         google_untouched ? std::optional(GOOGLE_EVENT_UNCHANGED) : std::nullopt);
}

Scheduled SchedulingService::to_tasks(const Session& session, const ScheduleRequest& request,
                                      const EventPlan& planned) const {
  if (!session.cfg || !setup_.connect) throw PlannerError(NO_TASKS_ACCOUNT);
  const auto access = tasks_access(*setup_.connect, *session.cfg);
  if (!access) throw PlannerError(NO_TASKS_ACCOUNT);
  stores::Queue queue(session.queue_path);
  return file_task_once(queue, *access,
                        TaskPlan{.source = request.source,
                                 .guid = request.guid,
                                 .title = planned.title,
                                 .due = planned.due,
                                 .notes = planned.notes,
                                 .link = planned.link});
}

Scheduled SchedulingService::to_calendar(const Session& session, const ScheduleRequest& request,
                                         const EventPlan& planned,
                                         const std::optional<CalendarRecord>& done) const {
  const std::optional<std::string>& asked = request.edits.target;
  if (done && done->on_google() && !(asked && accounts::is_local_target(*asked))) {
    // Already on Google: the same event changes, so the item never has two, and only the account holding
    // it may change it.
    if (asked && done->account && *asked != *done->account)
      throw PlannerError(held_by_other_account(*done->account));
    const auto& account = done->account ? done->account : asked;
    const auto access = record_access(session, account);
    if (!access) throw PlannerError(account_not_connected(account));
    calendar::edit_event(*access, *done->id, update_edits(planned, request.edits), done->calendar);
    return Scheduled{.how = std::string(ROUTE_GOOGLE), .ident = done->id, .link = done->link};
  }
  const std::string target = asked ? *asked : done && done->account ? *done->account : std::string();
  const auto access = access_for(session, target);
  std::optional<GoogleEventWriter> writer;
  if (access) writer.emplace(*access);
  IcsHandover handover;
  Scheduled added = add_event(planned, EventRoutes{.google = writer ? &*writer : nullptr,
                                                   .local = setup_.local.get(),
                                                   .open = noting_opener(setup_.open, handover),
                                                   .temp = setup_.temp});
  // A file nobody opened is no event: the user is told where it is instead of to confirm it.
  if (added == ROUTE_ICS) require_opened(handover);
  return added;
}

// An item that is no longer in the queue is answered with ok and removed false, not with an error,
// so repeating a removal does no harm.
Json SchedulingService::unschedule(const Session& session, std::string_view source, std::string_view guid) {
  const ItemLocks::Held held = locks_.hold(item_key(source, guid));
  auto item = stores::Queue(session.queue_path).get(source, guid);
  if (!item) {
    Json out = Json::object();
    out["ok"] = true;
    out["removed"] = false;
    return out;
  }
  return unschedule_item(session, *item);
}

Json SchedulingService::unschedule_item(const Session& session, const core::ReviewItem& item) {
  const auto record = calendar_record(item.scheduled);
  Json out = Json::object();
  out["ok"] = true;
  if (!record) {
    out["removed"] = false;
    return out;
  }
  bool removed = false;
  if (record->on_google()) {
    // Without settings there is no Google to ask, and a call without a usable token could only be refused.
    if (!session.cfg || !setup_.connect) return error_answer(NOT_CONNECTED);
    try {
      const auto access = record_access(session, record->account);
      if (!access) return error_answer(account_not_connected(record->account));
      removed = calendar::delete_event(*access, *record->id, record->calendar);
    } catch (const PlannerError& refused) {
      return error_answer(refused.what());
    } catch (const accounts::AuthError& refused) {
      return error_answer(refused.what());
    }
  }
  stores::Queue(session.queue_path).clear_scheduled(item.source, item.guid, CALENDAR_DESTINATION);
  session.cache.clear();
  out["removed"] = removed;
  out["note"] = removed ? Json(nullptr) : Json(std::string(platform::wording::REMOVE_LOCAL_EVENT_YOURSELF));
  return out;
}

// Shared by scheduling a task and by ticking one off, so both pick the account in the same way.
std::optional<GoogleAccess> tasks_access(const accounts::Connect& connect, const core::Config& cfg) {
  const auto token = connect.tasks_token(cfg);
  if (!token) return std::nullopt;
  return GoogleAccess{connect.google(cfg), *token};
}

void GoogleTasksService::set_done(const Session& session, const std::string& list, const std::string& id,
                                  bool done) {
  if (!session.cfg || !connect_) throw NoTasksAccess("no settings are loaded");
  std::optional<GoogleAccess> access;
  try {
    access = tasks_access(*connect_, *session.cfg);
  } catch (const std::exception& failure) {
    throw NoTasksAccess(failure.what());
  }
  if (!access) throw NoTasksAccess("no connected account can take tasks");
  set_task_done(*access, list, id, done);
}

}  // namespace ferrowin::calendar
