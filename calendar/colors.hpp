#pragma once

// The colours Google Calendar shows: one per event colour id, and today's shade of each calendar
// background colour the calendar list still reports in its older palette.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::calendar {

struct ColorEntry {
  std::string_view key;
  std::string_view shown;
};

// Event colour ids "1" to "11" and their hex colours.
extern const std::array<ColorEntry, 11> EVENT_COLORS;
// Calendar-list background colours (lower case) and the colours Google's interface shows for them.
extern const std::array<ColorEntry, 24> CALENDAR_COLORS;

// The default calendar colour, used for an absent one.
inline constexpr std::string_view DEFAULT_CALENDAR_COLOR = "#7986cb";

// The hex colour of an event colour id, or absent for an id the table does not name. Never fails.
std::optional<std::string> event_color(std::string_view color_id);

// The colour to show for a calendar whose API background colour is `api_hex`: DEFAULT_CALENDAR_COLOR
// when absent or empty, else its lower-case form mapped through CALENDAR_COLORS, or that lower-case form
// itself when the table has no entry. Never fails.
std::string calendar_color(const std::optional<std::string>& api_hex);

}  // namespace ferrowin::calendar
