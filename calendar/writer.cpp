#include "calendar/writer.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <exception>

#include "calendar/google_body.hpp"
#include "calendar/google_paths.hpp"
#include "calendar/ics.hpp"

namespace ferrowin::calendar {

namespace {

// The local route. A calendar that reports itself unavailable, or fails in a way it did not word for
// the user, lets the `.ics` route take the event; one that was asked and refused is the answer.
std::optional<Scheduled> add_locally(const EventPlan& plan, platform::LocalCalendar& local) {
  std::optional<std::string> id;
  try {
    if (local.unavailable()) return std::nullopt;
    const EventWindow window = event_window(*plan.due, plan.end);
    platform::LocalEvent event{.title = plan.title,
                               .start = window.start,
                               .end = plan.all_day ? window.start : window.end,
                               .all_day = plan.all_day,
                               .notes = plan.notes,
                               .link = plan.link};
    id = local.add(event);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!id) throw PlannerError(CALENDAR_REFUSED);
  Scheduled result{.how = std::string(ROUTE_EVENTKIT)};
  if (!id->empty()) result.ident = *id;
  return result;
}

}  // namespace

nlohmann::ordered_json Scheduled::record() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["how"] = how;
  out["id"] = ident ? nlohmann::ordered_json(*ident) : nlohmann::ordered_json(nullptr);
  out["link"] = link ? nlohmann::ordered_json(*link) : nlohmann::ordered_json(nullptr);
  return out;
}

EventWindow event_window(const util::Instant& due, const std::optional<util::Instant>& end) {
  if (end && *end > due) return {due, *end};
  return {due, due + std::chrono::minutes(DEFAULT_MINUTES)};
}

std::string event_id(std::string_view key) {
  const std::string text = "ferrowin:" + std::string(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr) != 1) return out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

std::optional<std::string> source_link(std::string_view source, std::string_view guid) {
  if (source != "gmail" || !guid.starts_with("gm:")) return std::nullopt;
  const std::string_view rest = guid.substr(3);
  const std::size_t colon = rest.find(':');
  // A guid without its message id names no message that could be opened.
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(GMAIL_WEB) + "/mail/u/" + std::string(rest.substr(0, colon)) + "/#all/" +
         std::string(rest.substr(colon + 1));
}

Scheduled add_event(const EventPlan& plan, const EventRoutes& routes) {
  if (!plan.due) throw PlannerError(NO_DATE);
  if (routes.google != nullptr) return routes.google->insert(google_event(plan));
  if (routes.local != nullptr) {
    if (auto added = add_locally(plan, *routes.local)) return *added;
  }
  // Only the Google and `.ics` routes use the key, and only Google the reminder.
  return add_by_ics(plan, routes.open, routes.temp);
}

}  // namespace ferrowin::calendar
