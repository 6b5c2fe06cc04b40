#pragma once

// The learner: a naive Bayes classifier trained by the user's own approvals and dismissals, kept in
// an SQLite file that several processes and threads may use at once (each with its own connection).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/sqlite.hpp"
#include "stores/review_item.hpp"

namespace ferrowin::judgement {

inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view DISMISSED = "dismissed";
inline constexpr long long MIN_EXAMPLES = 12;

// The result of scoring one feature list.
struct Verdict {
  double score = 0.5;       // probability of approval, three decimals; 0.5 when not confident
  bool confident = false;   // enough examples of both labels
  std::vector<std::pair<std::string, double>> top;  // up to five strongest features, two decimals

  // "learning", "likely", "unlikely" or "unsure".
  std::string_view label() const;
};

// What a feature list is built from; the named members default the way a caller usually needs.
struct FeatureInput {
  std::string_view body;
  std::vector<std::string> intent_keys;
  double plan_score = 0.0;
  bool is_group = false;
  std::string_view direction = "inbound";
  std::optional<std::string> sender;
  std::string_view date_kind;
  std::string_view source;
};

// The feature strings of a message: words first, then intents, plan, group, direction, sender,
// date kind and source as present. Never fails.
std::vector<std::string> features(const FeatureInput& input);

// The features a review-queue row was scored with, rebuilt from the row. The only place that turns
// rows into feature lists.
std::vector<std::string> item_features(const stores::ReviewItem& item);

class Learner {
 public:
  // Opens (creating folders and tables when missing) the store at `path`. Throws util::SqliteError
  // when the file cannot be opened or is not a database.
  explicit Learner(const std::string& path);

  // Adds one example; a label other than "approved" or "dismissed" is ignored.
  void observe(const std::vector<std::string>& features, std::string_view label);
  // Undoes one earlier observe of the same features and label; counts never go below zero.
  void forget(const std::vector<std::string>& features, std::string_view label);
  // Examples per label, with exactly the keys "approved" and "dismissed".
  std::map<std::string, long long> totals();
  Verdict score(const std::vector<std::string>& features);
  // Up to five readable lines naming the features that drove the score; empty when not confident.
  std::vector<std::string> explain(const std::vector<std::string>& features);

 private:
  util::Db db_;
};

}  // namespace ferrowin::judgement
