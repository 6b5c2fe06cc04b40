#pragma once

// The review item: one message judged worth asking about, as the queue keeps it and every layer
// above reads it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::core {

// Statuses of a review item.
inline constexpr std::string_view PENDING = "pending";
inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view DISMISSED = "dismissed";

// One row of the review queue, every column as a typed field (instants as their stored ISO text); the
// columns themselves are listed in stores/review_columns.hpp.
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

}  // namespace ferrowin::core
