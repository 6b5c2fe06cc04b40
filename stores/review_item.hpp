#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/sqlite.hpp"

namespace ferrowin::stores {

// Statuses of a review item.
inline constexpr std::string_view PENDING = "pending";
inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view DISMISSED = "dismissed";

// One row of the review queue, every column as a typed field (instants as their stored ISO text).
struct ReviewItem {
  std::string source;
  std::string guid;
  std::string body;
  std::optional<std::string> sender;
  std::optional<std::string> thread;
  std::optional<std::string> thread_raw;
  std::string sent_at;
  std::optional<std::string> due_at;
  std::vector<std::string> matched;
  std::vector<std::string> intents;
  double plan_score = 0.0;
  bool time_known = false;
  std::optional<double> score;
  std::string why;
  std::string summary;
  bool is_group = false;
  std::string date_kind;
  bool all_day = false;
  std::optional<std::string> end_at;
  std::optional<double> certainty;
  std::string title;
  nlohmann::ordered_json scheduled = nlohmann::ordered_json::object();
  std::string link;
  std::string status{PENDING};
  std::optional<std::string> decided_at;

  friend bool operator==(const ReviewItem&, const ReviewItem&) = default;
};

// The columns of table `review`, in the order a new file has them.
inline constexpr std::array<std::string_view, 25> REVIEW_COLUMNS{
    "source",  "guid",     "body",       "sender", "thread",    "thread_raw", "sent_at", "due_at", "matched",
    "intents", "plan_score", "time_known", "score", "why",      "summary",    "is_group", "date_kind",
    "all_day", "end_at",   "certainty",  "title",  "scheduled", "link",       "status",  "decided_at"};

// The JSON form: every column under its own name in column order; flags as 0 or 1, absent values as
// null, `matched` and `intents` as arrays and `scheduled` as an object. Never fails.
nlohmann::ordered_json to_json(const ReviewItem& item);
// Appends the same object as JSON text, written directly (a long list costs no document), with
// `extra_members` (text such as `,"who":"Ann"`) before its closing brace. Never fails.
void append_json(std::string& out, const ReviewItem& item, std::string_view extra_members = {});

// "SELECT <every column by name> FROM review ", ready for a WHERE or ORDER BY clause; naming the
// columns keeps reads right whatever order an upgraded file has them in.
const std::string& review_select();

// The item on the current row of a statement made from `review_select()`. Stored JSON that does not
// parse reads as an empty list or object rather than failing.
ReviewItem read_review_item(const util::Statement& row);

// A stored `scheduled` text as an object; null, empty or malformed text gives an empty object.
nlohmann::ordered_json parse_scheduled(std::string_view text);

}  // namespace ferrowin::stores
