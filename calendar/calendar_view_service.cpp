// The scheduling service's side of the calendar view: the chosen account's events beside the queue's
// items, the edits and deletions made from the view, and the sync that has items follow their events.
#include <functional>

#include "calendar/calendar_service.hpp"
#include "calendar/google_calendar.hpp"
#include "stores/review_queue.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {

namespace {

using Json = nlohmann::ordered_json;

// A member naming a calendar, "primary" when missing or empty.
std::string calendar_member(const nlohmann::json& body, std::string_view key) {
  auto text = util::member_text(body, key);
  return text && !text->empty() ? *text : std::string("primary");
}

// The item whose Google record holds this event, if any.
std::optional<core::ReviewItem> holder_of(stores::Queue& queue, std::string_view event) {
  for (auto& item : queue.scheduled_on_google()) {
    const auto record = calendar_record(item.scheduled);
    if (record && record->id == std::string(event)) return std::move(item);
  }
  return std::nullopt;
}

// The chosen account's access, asked for only when Google must be read: a view answered from the
// caches costs no token exchange. A failure is kept and given again, so one request asks once.
class LazyAccess {
 public:
  explicit LazyAccess(std::function<std::optional<GoogleAccess>()> get) : get_(std::move(get)) {}
  const GoogleAccess& operator()() {
    if (failure_) throw PlannerError(*failure_);
    if (!access_) {
      try {
        access_ = get_();
      } catch (const std::exception& refused) {
        failure_ = refused.what();
        throw PlannerError(*failure_);
      }
      if (!access_) {
        failure_ = std::string(NOT_CONNECTED);
        throw PlannerError(*failure_);
      }
    }
    return *access_;
  }

 private:
  std::function<std::optional<GoogleAccess>()> get_;
  std::optional<GoogleAccess> access_;
  std::optional<std::string> failure_;
};

class LazyReader final : public CalendarReader {
 public:
  explicit LazyReader(LazyAccess& access) : access_(access) {}
  nlohmann::json calendar_list() override { return GoogleCalendarReader(access_()).calendar_list(); }
  nlohmann::json events(std::string_view calendar, const util::Instant& from,
                        const util::Instant& to) override {
    return events_answer(access_(), calendar, from, to);
  }

 private:
  LazyAccess& access_;
};

// The sync's way to an item's account: the synced account's own access when the record names it (or
// none), else a token for exactly the account the record names; another account's calendar would
// answer that the event is not there, which would read as gone.
AccessFor access_of(const SchedulingService& service, const Session& session, const std::string& synced,
                    LazyAccess& access) {
  return [&service, &session, synced, &access](const std::optional<std::string>& account) {
    if (!account || *account == synced) return access();
    auto other = service.record_access(session, account);
    if (!other) throw PlannerError(NOT_CONNECTED);
    return *other;
  };
}

}  // namespace

Json SchedulingService::view(const Session& session, const ViewRequest& request) {
  stores::Queue queue(session.queue_path);
  const std::string choice = current_choice(session);
  LazyAccess access([this, &session] { return access_for(session, ""); });
  LazyReader reader(access);
  GoogleEventFetcher fetcher(access_of(*this, session, choice, access));
  bool google = choice != "mac";
  std::optional<std::string> failure;
  if (google && (request.fresh || !session.cache.calendars(choice))) {
    // The calendar list is read first and its failures show the main calendar alone, which is then
    // kept a while; an account that cannot be reached at all must not leave that behind.
    try {
      access();
    } catch (const PlannerError& refused) {
      failure = refused.what();
      google = false;
    }
  }
  ViewSources sources{.queue = queue,
                      .cache = session.cache,
                      .choice = choice,
                      .google = google ? &reader : nullptr,
                      .fetch = google ? &fetcher : nullptr,
                      .now = setup_.clock(),
                      .zone = util::Zone::machine(),
                      .lookup = session.lookup};
  Json answer = calendar_view(request, sources);
  if (failure) answer["error"] = *failure;
  return answer;
}

Json SchedulingService::edit_event(const Session& session, const nlohmann::json& body) {
  const std::string id = util::member_text(body, "id").value_or("");
  if (id.empty()) return error_answer(NO_EVENT_GIVEN);
  std::string calendar = calendar_member(body, "calendar");
  EventEdits edits;
  try {
    const auto access = access_for(session, "");
    if (!access) return error_answer(CHOOSE_GOOGLE_CALENDAR);
    const nlohmann::json* asked = util::member(body, "edits");
    edits = read_event_edits(asked != nullptr ? *asked : nlohmann::json());
    calendar::edit_event(*access, id, edits, calendar);
    const auto move_to = util::member_text(body, "move_to");
    if (move_to && !move_to->empty() && *move_to != calendar) {
      move_event(*access, id, calendar, *move_to);
      calendar = *move_to;
    }
  } catch (const PlannerError& refused) {
    return error_answer(refused.what());
  } catch (const accounts::AuthError& refused) {
    return error_answer(refused.what());
  }
  follow_edit(session, id, edits, calendar);
  session.cache.clear();
  Json out = Json::object();
  out["ok"] = true;
  out["calendar"] = calendar;
  return out;
}

void SchedulingService::follow_edit(const Session& session, std::string_view event, const EventEdits& edits,
                                    std::string_view calendar) const {
  stores::Queue queue(session.queue_path);
  const auto item = holder_of(queue, event);
  if (!item) return;
  if (const auto followed = followed_from_edit(edits, *item)) {
    queue.follow_event(item->source, item->guid, followed->title, followed->due, followed->kept_end(),
                       followed->all_day);
  }
  Json record = *util::member_object(item->scheduled, CALENDAR_DESTINATION);
  record["calendar"] = std::string(calendar);
  queue.mark_scheduled(item->source, item->guid, CALENDAR_DESTINATION, record);
}

Json SchedulingService::delete_event(const Session& session, const nlohmann::json& body) {
  const std::string id = util::member_text(body, "id").value_or("");
  if (id.empty()) return error_answer(NO_EVENT_GIVEN);
  try {
    const auto access = access_for(session, "");
    if (!access) return error_answer(CHOOSE_GOOGLE_CALENDAR);
    calendar::delete_event(*access, id, calendar_member(body, "calendar"));
  } catch (const PlannerError& refused) {
    return error_answer(refused.what());
  } catch (const accounts::AuthError& refused) {
    return error_answer(refused.what());
  }
  stores::Queue queue(session.queue_path);
  if (const auto item = holder_of(queue, id))
    queue.clear_scheduled(item->source, item->guid, CALENDAR_DESTINATION);
  session.cache.clear();
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

int SchedulingService::sync(const Session& session) {
  const std::string choice = current_choice(session);
  if (choice == "mac") return 0;
  LazyAccess access([this, &session] { return access_for(session, ""); });
  access();  // an account that cannot be reached is this sync's failure, not a skipped item
  stores::Queue queue(session.queue_path);
  GoogleEventFetcher fetcher(access_of(*this, session, choice, access));
  return sync_scheduled(queue, Json::array(), choice, fetcher, session.cache, true);
}

}  // namespace ferrowin::calendar
