#pragma once

// The small vocabulary the demo's conversations are written in: who says what, how long after the
// line before, and which day it is about.

#include <string>
#include <utility>
#include <vector>

#include "tools/demo/script.hpp"

namespace ferrowin::demo::vocab {

// A picture sent on its own: Messages stores only the attachment placeholder as its text.
inline constexpr const char* PICTURE = "\xEF\xBF\xBC";

// A line said `gap` minutes after the one before, optionally reacted to with a tapback. Never fails.
inline Line say(std::string from, int gap, std::string text, int reaction = 0) {
  return Line{gap, std::move(from), std::move(text), std::nullopt, reaction};
}

// A line about `target`, whose placeholders name it. Never fails.
inline Line say(std::string from, int gap, std::string text, Target target) {
  return Line{gap, std::move(from), std::move(text), target, 0};
}

// The demo's date plus `days`, at a time of day the text states. Never fails (nor do the other makers).
inline Target on_day(int days, int hour, int minute = 0) {
  return Target{Target::From::AnchorDay, days, hour, minute, 0, true};
}

// As on_day, for texts that name the day but no time.
inline Target on_day_untimed(int days) {
  return Target{Target::From::AnchorDay, days, 9, 0, 0, false};
}

// `minutes` from the demo's moment (before it when negative), to the half hour, with its time stated.
inline Target from_now(int minutes) {
  return Target{Target::From::Anchor, 0, 0, 0, minutes, true};
}

// `minutes` after the message was sent ("in 2 hours", "in two weeks").
inline Target after_sending(int minutes, bool timed) {
  return Target{Target::From::Sending, 0, 0, 0, minutes, timed};
}

// 17:00 on the send day, what "by end of day" means.
inline Target end_of_send_day() {
  return Target{Target::From::SendDay, 0, 17, 0, 0, true};
}

// The next day of the month numbered `day` ("the 1st"), from the send date on.
inline Target day_of_month(int day) {
  return Target{Target::From::DayOfMonth, day, 9, 0, 0, false};
}

// An exchange starting `days_back` days before the demo's date at a local time.
inline Exchange at(int days_back, int hour, int minute, std::vector<Line> said) {
  return Exchange{days_back, hour, minute, std::nullopt, std::move(said)};
}

// An exchange starting `minutes` before the demo's moment.
inline Exchange ago(int minutes, std::vector<Line> said) {
  return Exchange{0, 0, 0, minutes, std::move(said)};
}

}  // namespace ferrowin::demo::vocab

namespace ferrowin::demo {

// The Messages conversations, one function each (script_messages.cpp). Never fail.
Conversation mom();
Conversation jamie();
Conversation roommates();
Conversation dana();
Conversation dental();
Conversation gary();
Conversation nora();
Conversation marcus();
Conversation leah();
Conversation study_group();

}  // namespace ferrowin::demo
