#pragma once

// Candidates for triage with known send times and date reads, and contacts that know two handles.

#include <optional>
#include <string>
#include <string_view>

#include "judgement/phrasing.hpp"
#include "judgement/triage.hpp"

namespace ferrowin::judgement::fixtures {

using OptText = std::optional<std::string>;

inline util::Instant at(const char* iso) {
  return *util::parse_iso(iso);
}

// Contacts that know two handles.
inline ContactLookup known_contacts() {
  return [](std::string_view handle) -> std::optional<std::string> {
    if (handle == "+15550001111") return "Sam Reyes";
    if (handle == "alex@example.com") return "Alex Kim";
    return std::nullopt;
  };
}

inline core::Signal signal_of(std::string guid, std::string body, OptText sender = "+15559990000") {
  core::Signal s;
  s.source = std::string(core::IMESSAGE);
  s.guid = std::move(guid);
  s.sent_at = at("2025-03-03T12:00:00+00:00");  // a Monday
  s.direction = sender ? core::Direction::Inbound : core::Direction::Outbound;
  s.body = std::move(body);
  s.sender = std::move(sender);
  s.thread_id = "chat1";
  return s;
}

// A future read four days after the send time, neither sharp nor vague unless asked.
inline DateRead read_of(bool time_known, double confidence = 0.7, std::string orientation = "future") {
  DateRead r;
  r.when = at("2025-03-07T19:00:00+00:00");
  r.kind = "weekday";
  r.confidence = confidence;
  r.time_known = time_known;
  r.all_day = !time_known;
  r.orientation = std::move(orientation);
  r.phrase = "friday";
  return r;
}

}  // namespace ferrowin::judgement::fixtures
