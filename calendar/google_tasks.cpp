/*
 * Files tasks through google_call and turns the AuthError of a refused call into a PlannerError,
 * so callers handle one error type. add_task only builds the body; insert_task posts it and checks
 * the answer. task_list yields a list id in the form the other functions take.
 */
#include "calendar/google_tasks.hpp"

#include "calendar/google_body.hpp"
#include "calendar/google_paths.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {

namespace {

// An id Google answered, as text; numbers are ids too.
std::optional<std::string> id_of(const nlohmann::json& resource) {
  auto id = util::text_or_number(util::member(resource, "id"));
  // An empty id counts as missing, so both callers reject the answer instead of passing on an id
  // that names nothing.
  if (id && id->empty()) return std::nullopt;
  return id;
}

}  // namespace

std::string task_list(const GoogleAccess& access, std::string_view title) {
  try {
    const nlohmann::json lists = google_call(access, "GET", TASK_LISTS_PATH);
    if (auto found = find_task_list(lists, title)) return *found;
    const nlohmann::json made =
        google_call(access, "POST", TASK_LISTS_PATH, nlohmann::json{{"title", title}});
    // Without an id nothing could ever be filed on the new list.
    if (auto id = id_of(made)) return *id;
  } catch (const accounts::AuthError& refused) {
    throw PlannerError(refused.what());
  }
  throw PlannerError(UNREADABLE_ANSWER);
}

Scheduled add_task(const GoogleAccess& access, std::string_view title,
                   const std::optional<util::Instant>& due, std::string_view notes,
                   const std::optional<std::string>& link, const std::optional<std::string>& list_id,
                   const util::Zone& zone) {
  // The choice is a string_view into list_id or the constant; both outlive the call, so nothing is
  // copied.
  return insert_task(access, list_id && !list_id->empty() ? *list_id : DEFAULT_TASK_LIST,
                     nlohmann::json(task_body(title, due, notes, link, zone)));
}

Scheduled insert_task(const GoogleAccess& access, std::string_view list_id, const nlohmann::json& body) {
  nlohmann::json task;
  try {
    task = google_call(access, "POST", tasks_path(list_id.empty() ? DEFAULT_TASK_LIST : list_id), body);
  } catch (const accounts::AuthError& refused) {
    // Unlike the other calls, this one passes the refusal through tasks_refusal, which words a
    // switched-off Tasks API differently.
    throw PlannerError(tasks_refusal(refused.what()));
  }
  // A task recorded without its id could never be ticked off; that is no success.
  if (!id_of(task)) throw PlannerError(UNREADABLE_ANSWER);
  Scheduled result = scheduled_from_task(task);
  // Set from id_of so that an id Google sent as a number is kept as text too.
  result.ident = id_of(task);
  return result;
}

void set_task_done(const GoogleAccess& access, std::string_view list_id, std::string_view task_id,
                   bool done) {
  try {
    // PATCH changes only the fields in the body, so the task's title, notes and due day stay as
    // they are.
    google_call(access, "PATCH", task_path(list_id.empty() ? DEFAULT_TASK_LIST : list_id, task_id),
                nlohmann::json(task_status_patch(done)));
  } catch (const accounts::AuthError& refused) {
    throw PlannerError(refused.what());
  }
}

}  // namespace ferrowin::calendar
