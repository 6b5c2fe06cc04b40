#pragma once

#include <string>
#include <string_view>

#include "core/review_item.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar::testing {

// An instant from ISO text; the text must be valid.
inline util::Instant at(std::string_view iso) {
  return util::parse_iso(iso).value();
}

// A zone by name; the name must be known.
inline util::Zone zone(std::string_view name) {
  return util::Zone::named(name).value();
}

// A pending message item from Ann, due at `due` (undated when empty).
inline core::ReviewItem item(std::string source, std::string guid, std::string_view due = {}) {
  core::ReviewItem out;
  out.source = std::move(source);
  out.guid = std::move(guid);
  out.body = "  can you bring the forms on friday?  ";
  out.sender = "Ann Lee";
  out.thread = "Ann Lee";
  out.sent_at = "2024-03-20T09:00:00+00:00";
  if (!due.empty()) out.due_at = std::string(due);
  out.intents = {"ask"};
  return out;
}

}  // namespace ferrowin::calendar::testing
