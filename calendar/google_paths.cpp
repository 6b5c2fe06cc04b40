#include "calendar/google_paths.hpp"

namespace ferrowin::calendar {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Task list ids other than the default one are Google's, so they are encoded like any other id; the
// default keeps its "@" because that is the name Google gives it in the path.
std::string list_segment(std::string_view list) {
  if (list.empty() || list == DEFAULT_TASK_LIST) return std::string(DEFAULT_TASK_LIST);
  return percent_encode(list);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

std::string events_path(std::string_view calendar) {
  if (calendar == "primary") return std::string(PRIMARY_EVENTS_PATH);
  return "/calendar/v3/calendars/" + percent_encode(calendar) + "/events";
}

std::string event_path(std::string_view calendar, std::string_view event) {
  return events_path(calendar) + "/" + percent_encode(event);
}

std::string move_path(std::string_view calendar, std::string_view event) {
  return event_path(calendar, event) + "/move";
}

std::string tasks_path(std::string_view list) {
  return "/tasks/v1/lists/" + list_segment(list) + "/tasks";
}

std::string task_path(std::string_view list, std::string_view task) {
  return tasks_path(list) + "/" + percent_encode(task);
}

std::string maps_link(std::string_view location) {
  return std::string(MAPS_WEB) + "/maps/search/?api=1&query=" + percent_encode(location);
}

}  // namespace ferrowin::calendar
