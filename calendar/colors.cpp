/*
 * Turns Google's colour values into the hex colours to show, by searching one of two constant
 * tables from the top. The lookups share no changing state and differ on a miss: an unknown event
 * id gives nothing, while an unknown calendar colour comes back as itself in lower case.
 */
#include "calendar/colors.hpp"

#include "util/text.hpp"

namespace ferrowin::calendar {

const std::array<ColorEntry, 11> EVENT_COLORS{{
    {"1", "#7986cb"},
    {"2", "#33b679"},
    {"3", "#8e24aa"},
    {"4", "#e67c73"},
    {"5", "#f6bf26"},
    {"6", "#f4511e"},
    {"7", "#039be5"},
    {"8", "#616161"},
    {"9", "#3f51b5"},
    {"10", "#0b8043"},
    {"11", "#d50000"},
}};

// Keys must be lower case, because calendar_color lowers its input before comparing.
const std::array<ColorEntry, 24> CALENDAR_COLORS{{
    {"#ac725e", "#795548"}, {"#d06b64", "#e67c73"}, {"#f83a22", "#d50000"}, {"#fa573c", "#f4511e"},
    {"#ff7537", "#ef6c00"}, {"#ffad46", "#f09300"}, {"#42d692", "#009688"}, {"#16a765", "#0b8043"},
    {"#7bd148", "#7cb342"}, {"#b3dc6c", "#c0ca33"}, {"#fbe983", "#e4c441"}, {"#fad165", "#f6bf26"},
    {"#92e1c0", "#33b679"}, {"#9fe1e7", "#039be5"}, {"#9fc6e7", "#4285f4"}, {"#4986e7", "#3f51b5"},
    {"#9a9cff", "#7986cb"}, {"#b99aff", "#b39ddb"}, {"#c2c2c2", "#616161"}, {"#cabdbf", "#a79b8e"},
    {"#cca6ac", "#ad1457"}, {"#f691b2", "#d81b60"}, {"#cd74e6", "#8e24aa"}, {"#a47ae2", "#9e69af"},
}};

std::optional<std::string> event_color(std::string_view color_id) {
  for (const auto& entry : EVENT_COLORS) {
    if (entry.key == color_id) return std::string(entry.shown);
  }
  return std::nullopt;
}

std::string calendar_color(const std::optional<std::string>& api_hex) {
  // "#AC725E" is lowered to "#ac725e" and gives "#795548". The default is no key in the table, so
  // it passes through unchanged.
  const std::string lower =
      util::ascii_lower(api_hex && !api_hex->empty() ? *api_hex : DEFAULT_CALENDAR_COLOR);
  for (const auto& entry : CALENDAR_COLORS) {
    if (entry.key == lower) return std::string(entry.shown);
  }
  return lower;
}

}  // namespace ferrowin::calendar
