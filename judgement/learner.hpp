#pragma once

// The learner: a naive Bayes classifier trained by the user's own approvals and dismissals, kept in
// an SQLite file that several processes and threads may use at once (each with its own connection).

#include <compare>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/review_item.hpp"
#include "util/sqlite.hpp"

namespace ferrowin::judgement {

inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view DISMISSED = "dismissed";
inline constexpr long long MIN_EXAMPLES = 12;

// The result of scoring one feature list.
struct Verdict {
  double score = 0.5;      // probability of approval, three decimals; 0.5 when not confident
  bool confident = false;  // enough examples of both labels
  std::vector<std::pair<std::string, double>> top{};  // up to five strongest features, two decimals

  // "learning", "likely", "unlikely" or "unsure".
  std::string_view label() const;
};

// What a feature list is built from; the named members default the way a caller usually needs.
struct FeatureInput {
  std::string_view body{};
  std::vector<std::string> intent_keys{};
  double plan_score = 0.0;
  bool is_group = false;
  std::string_view direction = "inbound";
  std::optional<std::string> sender{};
  std::string_view date_kind{};
  std::string_view source{};
};

// The feature strings of a message: words first, then intents, plan, group, direction, sender,
// date kind and source as present. Never fails.
std::vector<std::string> features(const FeatureInput& input);

// The features a review-queue row was scored with, rebuilt from the row; a row without a sender (null
// or empty) is the user's own message, so its direction is outbound. The only place that turns rows
// into feature lists. Never fails.
std::vector<std::string> item_features(const core::ReviewItem& item);

// A review-queue item as the learner records it.
struct ItemKey {
  std::string source;
  std::string guid;
  auto operator<=>(const ItemKey&) const = default;
};

// What the learner should hold for one item: its example under `label` ("approved" or "dismissed"),
// or no example for any other label (a pending item), built from `features`.
struct Decision {
  ItemKey key;
  std::string label;
  std::vector<std::string> features;
};

// How a store written before it recorded its decisions was taken over by `adopt`.
enum class Adopted {
  rebuilt,     // the counts were rebuilt from the queue's decided items
  kept_counts  // the counts were kept as they were and the decided items recorded as held
};

// One connection to the learner's store. Several objects (in threads or processes) may share a file;
// one object is used by one thread at a time.
class Learner {
 public:
  // Opens (creating private folders, an owner-only file and the tables when missing) the store at
  // `path`. Throws util::SqliteError naming the file when it cannot be opened, is not a database or
  // holds tables of another shape, and std::filesystem::filesystem_error when its folder cannot be
  // made. A failed open loses nothing: a file that is not a database is left byte for byte, and
  // another program's database keeps its tables and rows (it may be left in WAL mode).
  explicit Learner(const std::string& path);
  ~Learner();
  Learner(Learner&&) noexcept;
  Learner& operator=(Learner&&) noexcept;

  // Adds one example in one transaction (a feature listed twice counts twice); a label other than
  // "approved" or "dismissed" is ignored. Throws util::SqliteError (nothing written) when the store
  // stays locked past the busy timeout or cannot be written.
  void observe(const std::vector<std::string>& features, std::string_view label);
  // Undoes one earlier observe of the same features and label in one transaction; counts never go
  // below zero and no row is created. Other labels are ignored. Throws util::SqliteError as observe.
  void forget(const std::vector<std::string>& features, std::string_view label);
  // Makes the store hold each item's example under its decision's label: forgets the example under
  // the label recorded for the item (if any), observes it under the new one (if approved or
  // dismissed) and records the new label, all in one transaction, so the counts and the record of
  // which items they came from never disagree. An item already held under that label is left alone,
  // so applying a decision twice trains once. Returns how many items moved. Throws util::SqliteError
  // (nothing written) as observe.
  std::size_t hold(const std::vector<Decision>& decisions);
  // The label recorded for every item the store holds an example of. Throws util::SqliteError.
  std::map<ItemKey, std::string> held();
  // Removes the records of these items without changing any count: what was learned from an item
  // that left the queue stays learned. Throws util::SqliteError (nothing removed).
  void drop_records(const std::vector<ItemKey>& keys);
  // Whether the records cover every count: true for a store made since decisions were recorded (or
  // taken over by `adopt`), false for an older store whose examples came from unknown items. Throws
  // util::SqliteError.
  bool records_complete();
  // Takes over a store whose records are not complete, given every decided item of the queue, in one
  // transaction. When the store holds no more examples than the queue has decided items, what it
  // learned can be learned again from the queue: the counts are set to zero (rows stay) and every
  // decided item observed, which also undoes any decision the store missed or failed to move. With
  // more examples than that it holds examples of items that have since left the queue (purged for
  // age), which nothing could teach it again, so the counts are kept as they are. Either way the
  // decided items are then recorded as held. Absent when the records were complete already (nothing
  // changes). Throws util::SqliteError (nothing written).
  std::optional<Adopted> adopt(const std::vector<Decision>& decided);
  // Examples per label, with exactly the keys "approved" and "dismissed". Throws util::SqliteError.
  std::map<std::string, long long> totals();
  // The naive Bayes verdict for a feature list, read from one snapshot of the store (the count of
  // distinct features is reused only while no connection has changed the file). Throws
  // util::SqliteError when the store cannot be read.
  Verdict score(const std::vector<std::string>& features);
  // Up to five readable lines naming the features that drove the score; empty when not confident.
  // Throws util::SqliteError as score.
  std::vector<std::string> explain(const std::vector<std::string>& features);

 private:
  struct Statements;
  Learner(util::Db db, std::unique_ptr<Statements> sql);
  static Learner open(const std::string& path);
  // observe and forget without their own transaction.
  void add_example(const std::vector<std::string>& features, std::string_view label);
  void lower_example(const std::vector<std::string>& features, std::string_view label);
  // The number of distinct features, inside score's read transaction.
  long long current_vocabulary();

  util::Db db_;
  std::unique_ptr<Statements> sql_;  // prepared once per connection; finalised before db_ closes
};

}  // namespace ferrowin::judgement
