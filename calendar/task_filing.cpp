#include "calendar/task_filing.hpp"

#include <chrono>

#include "calendar/google_body.hpp"
#include "calendar/google_paths.hpp"
#include "calendar/google_tasks.hpp"
#include "util/json_text.hpp"

namespace ferrowin::calendar {

namespace {

// Google's clock and this machine's may disagree; a day of slack costs only a longer page.
constexpr auto CLOCK_SLACK = std::chrono::hours(24);

std::string text_of(const nlohmann::json& task, std::string_view member) {
  return util::member_text(task, member).value_or("");
}

// Whether a listed task is the one an attempt sent: Google keeps the title and notes as sent and the
// due day (its time of day is not kept, and its form may differ).
bool same_task(const nlohmann::json& listed, const nlohmann::json& sent) {
  if (util::member_bool(listed, "deleted").value_or(false)) return false;
  if (text_of(listed, "title") != text_of(sent, "title") ||
      text_of(listed, "notes") != text_of(sent, "notes"))
    return false;
  const auto due = util::member_text(listed, "due");
  const auto sent_due = util::member_text(sent, "due");
  if (!due || !sent_due) return !due && !sent_due;
  return due->substr(0, 10) == sent_due->substr(0, 10);
}

// The task an unfinished attempt made, when it is on the attempt's list and no item records it yet.
std::optional<Scheduled> made_by(stores::Queue& queue, const GoogleAccess& access,
                                 const stores::TaskIntent& intent) {
  accounts::Params params{{"maxResults", "100"}, {"showCompleted", "true"}, {"showHidden", "true"}};
  if (intent.at) params.emplace_back("updatedMin", (*intent.at - CLOCK_SLACK).as_utc().iso());
  for (int page = 0; page < MAX_LOOKUP_PAGES; ++page) {
    nlohmann::json answer;
    try {
      answer = google_call(access, "GET", tasks_path(intent.list), std::nullopt, params);
    } catch (const accounts::AuthError& refused) {
      // A list that is gone holds nothing of the attempt's.
      if (refused.status == 404) return std::nullopt;
      throw PlannerError(tasks_refusal(refused.what()));
    }
    if (const nlohmann::json* items = util::member(answer, "items"); items != nullptr && items->is_array()) {
      for (const nlohmann::json& listed : *items) {
        const auto id = util::text_or_number(util::member(listed, "id"));
        if (!id || id->empty() || !same_task(listed, intent.task) || queue.records_task(*id)) continue;
        Scheduled found = scheduled_from_task(listed);
        found.ident = id;
        return found;
      }
    }
    const auto next = util::member_text(answer, "nextPageToken");
    if (!next || next->empty()) break;
    std::erase_if(params, [](const auto& p) { return p.first == "pageToken"; });
    params.emplace_back("pageToken", *next);
  }
  return std::nullopt;
}

}  // namespace

Scheduled file_task_once(stores::Queue& queue, const GoogleAccess& access, const TaskPlan& plan,
                         const util::Zone& zone) {
  if (auto unfinished = queue.task_intent(plan.source, plan.guid)) {
    if (auto found = made_by(queue, access, *unfinished)) return *found;
  }
  const std::string list =
      plan.list_id && !plan.list_id->empty() ? *plan.list_id : std::string(DEFAULT_TASK_LIST);
  const nlohmann::json body(task_body(plan.title, plan.due, plan.notes, plan.link, zone));
  // Kept even when the insert fails: a call that timed out may still have made the task.
  queue.intend_task(plan.source, plan.guid, stores::TaskIntent{.list = list, .task = body});
  return insert_task(access, list, body);
}

}  // namespace ferrowin::calendar
