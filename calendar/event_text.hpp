#pragma once

// The text inside a Google event: its description as plain text, the video call it names and the
// secure links it holds.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::calendar {

// Google's light-HTML description as plain text: line breaks for <br> and closing p, div and li; a
// one-line link as its text plus " (address)" unless the text holds the address; other tags removed;
// character references decoded; at most one blank line in a row; trimmed. Never fails.
std::string plain_description(std::string_view html);

// A video call: its address and what to call it.
struct Meeting {
  std::string url;
  std::string label;
  friend bool operator==(const Meeting&, const Meeting&) = default;
};
// The event's video call: a conference entry point of type "video", else its Meet link, else the first
// Zoom, Google Meet, Teams or Webex link in its location, then in `description` (plain text). Absent
// when there is none. Never fails.
std::optional<Meeting> video_call(const nlohmann::json& event, std::string_view description);

// Every "https://" link in a text, each ending before white space, "<", ">", a quote, ")" or "]", with
// trailing ".", "," and ";" removed. Never fails.
std::vector<std::string> secure_links(std::string_view text);

}  // namespace ferrowin::calendar
