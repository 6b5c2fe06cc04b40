#pragma once

// Where things live at Google: the paths of the Calendar and Tasks APIs this program calls (the host is
// the caller's, so tests can point it at loopback), and the web addresses it shows (Gmail, Maps).

#include <string>
#include <string_view>

namespace ferrowin::calendar {

// Google's web interfaces, for links shown to the user.
inline constexpr std::string_view GMAIL_WEB = "https://mail.google.com";
inline constexpr std::string_view MAPS_WEB = "https://www.google.com";

// Calendar API v3 and Tasks API v1 paths.
inline constexpr std::string_view PRIMARY_EVENTS_PATH = "/calendar/v3/calendars/primary/events";
inline constexpr std::string_view CALENDAR_LIST_PATH = "/calendar/v3/users/me/calendarList";
inline constexpr std::string_view TASK_LISTS_PATH = "/tasks/v1/users/@me/lists";
inline constexpr std::string_view DEFAULT_TASK_LIST = "@default";

// Every byte but ASCII letters, digits and "-", "_", ".", "~" as "%XX" (upper-case hex); a "/" is
// encoded too. Never fails.
std::string percent_encode(std::string_view text);

// The events of a calendar: PRIMARY_EVENTS_PATH for "primary", else the id percent-encoded into
// "/calendar/v3/calendars/<id>/events". Never fails.
std::string events_path(std::string_view calendar = "primary");
// One event of a calendar: events_path + "/" + the event id, percent-encoded. Never fails.
std::string event_path(std::string_view calendar, std::string_view event);
// Moving an event: event_path + "/move" (the destination goes in the query). Never fails.
std::string move_path(std::string_view calendar, std::string_view event);

// The tasks of a list ("@default" when empty): "/tasks/v1/lists/<list>/tasks". Never fails.
std::string tasks_path(std::string_view list = DEFAULT_TASK_LIST);
// One task: tasks_path + "/" + the task id, percent-encoded. Never fails.
std::string task_path(std::string_view list, std::string_view task);

// A Google Maps search for a place: MAPS_WEB + "/maps/search/?api=1&query=" + the place
// percent-encoded. Never fails.
std::string maps_link(std::string_view location);

}  // namespace ferrowin::calendar
