/*
 * Learns from approved and dismissed items how likely a new one is to be approved, with a naive
 * Bayes model whose counts live in SQLite. An item is first turned into tagged feature strings,
 * and training and scoring must build them the same way, since the counts are keyed on the exact
 * text. `observe` and `forget` change the counts alone, while `hold` also records which label each
 * item was counted under, so a repeated decision trains nothing and a changed one is moved.
 * `adopt` brings in a store whose counts predate those records. `score` reads totals, vocabulary
 * and feature counts in one transaction and passes them to `weigh`; `explain` words the strongest
 * features of that verdict.
 */
#include "judgement/learner.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "util/store_file.hpp"

namespace ferrowin::judgement {

namespace {

// The views point at string literals, so the set can hold them without owning text. Entries must
// be lower case, because words are looked up after lowering, and words under three letters need no
// entry since the length test drops them.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> WORDS{
      "the",  "and", "you", "your", "that",  "this",  "for",    "with",  "have",   "has",    "was",
      "are",  "but", "not", "what", "when",  "they",  "them",   "then",  "there",  "here",   "just",
      "like", "get", "got", "can",  "could", "would", "should", "about", "out",    "from",   "into",
      "who",  "how", "why", "our",  "its",   "it's",  "i'm",    "don't", "didn't", "doesn't"};
  return WORDS;
}

// Meant for text already lowered. The apostrophe counts as a letter, so "don't" stays one word and
// matches its stop-word entry; digits and bytes outside ASCII end a word.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || c == '\'';
}

// Words are runs over the body lower-cased the way Unicode lower-cases it. Only two characters
// outside ASCII become ASCII letters that way: the Kelvin sign (to "k") and the capital I with a dot
// above (to "i" followed by a combining dot, which ends the word).
std::string lowered_for_words(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (body.compare(i, 3, "\xE2\x84\xAA") == 0) {
      // The sign takes three bytes: two are skipped here and the third by the loop's own
      // increment.
      out += 'k';
      i += 2;
    } else if (body.compare(i, 2, "\xC4\xB0") == 0) {
      // The space stands in for the combining dot, so the "i" can close a word but nothing after
      // it joins on.
      out += "i ";
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

// Adds one "w:" feature for each distinct word of three bytes or more that is no stop word, in
// order of first appearance. "Call the plumber, call now" gives w:call, w:plumber and w:now.
void add_word_features(std::string_view body, std::vector<std::string>& out) {
  const std::string text = lowered_for_words(body);
  // Holds views into `text`, which therefore must stay unchanged until the loop ends.
  std::unordered_set<std::string_view> seen;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_byte(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && is_word_byte(text[i])) ++i;
    std::string_view word(text.data() + start, i - start);
    if (word.size() < 3 || stop_words().contains(word) || !seen.insert(word).second) continue;
    out.push_back("w:" + std::string(word));
  }
}

// Rounds to the nearest value with that many decimals, judged on the exact binary value with ties to
// even; printf rounds exactly that way, so going through text avoids the error of scaling by 10^n.
double round_to(double value, int decimals) {
  std::array<char, 512> buf{};  // room for the longest double written out in full
  std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
  return std::strtod(buf.data(), nullptr);
}

// Snaps the score to the nearest third so that close scores share a feature and their counts add
// up. 0.4 becomes 1.2 thirds, then 1, giving "plan:0.33"; 0.5 becomes 1.5, which rounds to the
// even 2, giving "plan:0.67".
std::string plan_feature(double plan_score) {
  // nearbyint rounds ties to even under the default rounding mode.
  double thirds = std::nearbyint(plan_score * 3.0);
  std::array<char, 512> buf{};
  std::snprintf(buf.data(), buf.size(), "plan:%.2f", thirds / 3.0);
  return buf.data();
}

// Decides whether a decision trains at all. Other labels are ignored by `observe`, `forget` and
// `adopt`, while `hold` takes them as a withdrawal.
bool is_label(std::string_view label) {
  return label == APPROVED || label == DISMISSED;
}

// Keys are the prefixes that `features` writes, so a new family needs an entry here to read well.
// An unknown family is returned as passed in, a view that lives no longer than the caller's
// string.
std::string_view family_name(std::string_view family) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> NAMES{{
      {"w", "the word"},
      {"i", "intent"},
      {"from", "sender"},
      {"plan", "plan signal"},
      {"grp", "group chat"},
      {"dir", "direction"},
      {"when", "date kind"},
      {"src", "source"},
  }};
  for (const auto& [key, name] : NAMES) {
    if (key == family) return name;
  }
  return family;
}

constexpr std::size_t LOOKUP_CHUNK = 400;
// Lookup statements come in a few fixed widths (unused places bound to NULL, which matches nothing)
// so a connection prepares at most this many of them.
constexpr std::array<std::size_t, 10> LOOKUP_WIDTHS{1, 2, 4, 8, 16, 32, 64, 128, 256, LOOKUP_CHUNK};

// Picks the narrowest width that fits: 5 features use the 8-wide statement, 300 the 400-wide one.
// Callers must not pass more than LOOKUP_CHUNK, since the fallback would leave the excess without
// a place.
std::size_t lookup_width(std::size_t n) {
  for (std::size_t width : LOOKUP_WIDTHS) {
    if (width >= n) return width;
  }
  return LOOKUP_CHUNK;
}

// Expects a width of at least 1, as the first placeholder is written unconditionally.
std::string lookup_sql(std::size_t width) {
  std::string sql = "SELECT feature, label, n FROM feature_counts WHERE feature IN (?";
  for (std::size_t i = 1; i < width; ++i) sql += ",?";
  sql += ")";
  return sql;
}

// A statement left mid-result keeps its read snapshot open; every use ends with a reset, even when
// it throws.
struct Resetting {
  util::Statement& statement;
  explicit Resetting(util::Statement& s) : statement(s) {}
  ~Resetting() { statement.reset(true); }
  Resetting(const Resetting&) = delete;
  Resetting& operator=(const Resetting&) = delete;
};

struct Counts {
  long long approved = 0;
  long long dismissed = 0;
};

}  // namespace

// Without confidence the score means nothing, so that is tested first. Both bounds are inclusive:
// 0.66 is "likely", 0.34 is "unlikely", and what lies between is "unsure".
std::string_view Verdict::label() const {
  if (!confident) return "learning";
  if (score >= 0.66) return "likely";
  if (score <= 0.34) return "unlikely";
  return "unsure";
}

// The prefix keeps families apart, so an intent and a word with the same text are counted
// separately. Plan, group and direction are present for any input; an empty sender, date kind or
// source adds nothing rather than a feature with an empty value. Changing a prefix or format here
// cuts new items off from the counts already stored under the old text.
std::vector<std::string> features(const FeatureInput& input) {
  std::vector<std::string> out;
  add_word_features(input.body, out);
  for (const auto& key : input.intent_keys) out.push_back("i:" + key);
  out.push_back(plan_feature(input.plan_score));
  out.emplace_back(input.is_group ? "grp:1" : "grp:0");
  out.push_back("dir:" + std::string(input.direction));
  if (input.sender && !input.sender->empty()) out.push_back("from:" + *input.sender);
  if (!input.date_kind.empty()) out.push_back("when:" + std::string(input.date_kind));
  if (!input.source.empty()) out.push_back("src:" + std::string(input.source));
  return out;
}

// The direction is derived from the sender: an item with a missing or empty one is treated as
// outbound.
std::vector<std::string> item_features(const core::ReviewItem& item) {
  bool has_sender = item.sender && !item.sender->empty();
  return features({.body = item.body,
                   .intent_keys = item.intents,
                   .plan_score = item.plan_score,
                   .is_group = item.is_group,
                   .direction = has_sender ? "inbound" : "outbound",
                   .sender = item.sender,
                   .date_kind = item.date_kind,
                   .source = item.source});
}

// The prepared statements for one connection. The tables must exist before this is built, since
// SQLite resolves table names while preparing. The lowering statements are plain updates clamped
// at zero: they create no row for an unknown feature, and a row that reaches zero stays and still
// counts in the vocabulary.
struct Learner::Statements {
  explicit Statements(util::Db& db)
      : add_feature(db.prepare("INSERT INTO feature_counts (feature, label, n) VALUES (?, ?, 1) "
                               "ON CONFLICT (feature, label) DO UPDATE SET n = n + 1")),
        add_label(db.prepare("INSERT INTO label_counts (label, n) VALUES (?, 1) "
                             "ON CONFLICT (label) DO UPDATE SET n = n + 1")),
        lower_feature(
            db.prepare("UPDATE feature_counts SET n = max(n - 1, 0) WHERE feature = ? AND label = ?")),
        lower_label(db.prepare("UPDATE label_counts SET n = max(n - 1, 0) WHERE label = ?")),
        label_counts(db.prepare("SELECT label, n FROM label_counts WHERE label IN (?, ?)")),
        vocabulary(db.prepare("SELECT count(DISTINCT feature) FROM feature_counts")),
        data_version(db.prepare("PRAGMA data_version")),
        begin_read(db.prepare("BEGIN")),
        end_read(db.prepare("COMMIT")),
        record_of(db.prepare("SELECT label FROM decisions WHERE source = ? AND guid = ?")),
        put_record(db.prepare("INSERT INTO decisions (source, guid, label) VALUES (?, ?, ?) "
                              "ON CONFLICT (source, guid) DO UPDATE SET label = excluded.label")),
        drop_record(db.prepare("DELETE FROM decisions WHERE source = ? AND guid = ?")),
        records(db.prepare("SELECT source, guid, label FROM decisions")),
        complete(db.prepare("SELECT count(*) FROM decision_records_complete")) {}

  // Prepares each width on first use and keeps it. The returned reference survives later
  // insertions, because an unordered_map does not move its elements when it rehashes.
  util::Statement& lookup(util::Db& db, std::size_t width) {
    auto found = lookups.find(width);
    if (found == lookups.end()) found = lookups.emplace(width, db.prepare(lookup_sql(width))).first;
    return found->second;
  }

  util::Statement add_feature;
  util::Statement add_label;
  util::Statement lower_feature;
  util::Statement lower_label;
  util::Statement label_counts;
  util::Statement vocabulary;
  util::Statement data_version;
  util::Statement begin_read;
  util::Statement end_read;
  util::Statement record_of;
  util::Statement put_record;
  util::Statement drop_record;
  util::Statement records;
  util::Statement complete;
  std::unordered_map<std::size_t, util::Statement> lookups;

  // V takes a scan of the whole table, which dominates a score once the store holds a few thousand
  // features; it is kept together with the data version it was counted at and counted again as soon
  // as any connection (this one included) may have changed the file.
  struct Vocabulary {
    std::int64_t data_version;
    long long count;
  };
  std::optional<Vocabulary> known_vocabulary;
};

namespace {

// Can run at each opening: existing tables are left as they are, and the completeness marker is
// limited to a single row by its check on `one`.
void create_tables(util::Db& db) {
  db.exec(R"sql(
    CREATE TABLE IF NOT EXISTS feature_counts (
      feature TEXT NOT NULL,
      label TEXT NOT NULL,
      n INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (feature, label));
    CREATE TABLE IF NOT EXISTS label_counts (
      label TEXT PRIMARY KEY,
      n INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS decisions (
      source TEXT NOT NULL,
      guid TEXT NOT NULL,
      label TEXT NOT NULL,
      PRIMARY KEY (source, guid));
    CREATE TABLE IF NOT EXISTS decision_records_complete (
      one INTEGER PRIMARY KEY CHECK (one = 1));
  )sql");
  // A store without a single example has nothing of unknown origin: its records are complete from
  // the start. One written before decisions were recorded waits for `adopt`.
  db.exec(R"sql(
    INSERT OR IGNORE INTO decision_records_complete (one)
      SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM label_counts WHERE n > 0);
  )sql");
}

}  // namespace

Learner Learner::open(const std::string& path) {
  std::unique_ptr<Statements> sql;
  // Preparing inside the opening transaction means a database whose tables have another shape is
  // refused by name, and the tables created for it are rolled back.
  util::Db db = util::open_store_file(path, [&sql](util::Db& opened) {
    create_tables(opened);
    sql = std::make_unique<Statements>(opened);
  });
  return {std::move(db), std::move(sql)};
}

Learner::Learner(const std::string& path) : Learner(open(path)) {}

Learner::Learner(util::Db db, std::unique_ptr<Statements> sql) : db_(std::move(db)), sql_(std::move(sql)) {}

Learner::~Learner() = default;
Learner::Learner(Learner&&) noexcept = default;
Learner& Learner::operator=(Learner&&) noexcept = default;

// Adds one to each listed feature under the label and one to the label's total. A feature listed
// twice is counted twice. It opens no transaction, so the caller must hold one to keep the feature
// counts and the total in step.
void Learner::add_example(const std::vector<std::string>& features, std::string_view label) {
  sql_->known_vocabulary.reset();  // this connection's own commits leave the data version alone
  for (const auto& feature : features) {
    Resetting use(sql_->add_feature);
    sql_->add_feature.bind_all(feature, label).run();
  }
  Resetting use(sql_->add_label);
  sql_->add_label.bind_all(label).run();
}

// The reverse of `add_example`, to be given the same features and label that were added; with
// others, unrelated counts would drop.
void Learner::lower_example(const std::vector<std::string>& features, std::string_view label) {
  sql_->known_vocabulary.reset();
  for (const auto& feature : features) {
    Resetting use(sql_->lower_feature);
    sql_->lower_feature.bind_all(feature, label).run();
  }
  Resetting use(sql_->lower_label);
  sql_->lower_label.bind_all(label).run();
}

// Trains without leaving a record, so calling it twice for one item counts that item twice. `hold`
// is the call that guards against repeats.
void Learner::observe(const std::vector<std::string>& features, std::string_view label) {
  if (!is_label(label)) return;
  util::Transaction tx(db_);
  add_example(features, label);
  tx.commit();
}

void Learner::forget(const std::vector<std::string>& features, std::string_view label) {
  if (!is_label(label)) return;
  util::Transaction tx(db_);
  lower_example(features, label);
  tx.commit();
}

// Brings the counts in line with the given decisions and returns how many changed something. An
// item recorded as approved and now dismissed loses its approved example, gains a dismissed one
// and counts as one move. The record stores just the label, so lowering relies on the features
// passed now being those counted earlier. A key repeated in the batch is compared with the record
// its earlier entry left.
std::size_t Learner::hold(const std::vector<Decision>& decisions) {
  std::size_t moved = 0;
  util::Transaction tx(db_);
  for (const auto& decision : decisions) {
    std::optional<std::string> now;
    {
      // The inner scope resets the query before the writes below; the label is copied into `now`
      // first because the row is gone after the reset.
      Resetting use(sql_->record_of);
      if (sql_->record_of.bind_all(decision.key.source, decision.key.guid).step())
        now = sql_->record_of.text(0);
    }
    const bool trains = is_label(decision.label);
    // A training label is settled when the record already carries it; any other label is settled
    // when there is no record to withdraw.
    if (trains ? now == decision.label : !now) continue;
    if (now) lower_example(decision.features, *now);
    if (trains) {
      add_example(decision.features, decision.label);
      Resetting use(sql_->put_record);
      sql_->put_record.bind_all(decision.key.source, decision.key.guid, decision.label).run();
    } else {
      Resetting use(sql_->drop_record);
      sql_->drop_record.bind_all(decision.key.source, decision.key.guid).run();
    }
    ++moved;
  }
  tx.commit();
  return moved;
}

std::map<ItemKey, std::string> Learner::held() {
  std::map<ItemKey, std::string> out;
  Resetting use(sql_->records);
  while (sql_->records.step())
    out.emplace(ItemKey{sql_->records.text(0), sql_->records.text(1)}, sql_->records.text(2));
  return out;
}

// Deletes the records but leaves the counts, so what the items taught is kept. A later `hold` on
// such a key finds no record and would add its example anew.
void Learner::drop_records(const std::vector<ItemKey>& keys) {
  if (keys.empty()) return;
  util::Transaction tx(db_);
  for (const auto& key : keys) {
    Resetting use(sql_->drop_record);
    sql_->drop_record.bind_all(key.source, key.guid).run();
  }
  tx.commit();
}

bool Learner::records_complete() {
  Resetting use(sql_->complete);
  return sql_->complete.step() && sql_->complete.int64(0) > 0;
}

// Creates records for a store that has counts without them. Returns nothing when the records are
// already complete; otherwise it says whether the counts were rebuilt from `decided` or kept.
std::optional<Adopted> Learner::adopt(const std::vector<Decision>& decided) {
  util::Transaction tx(db_);
  // Another connection may have taken the store over since the caller looked.
  if (records_complete()) return std::nullopt;
  long long in_queue = 0;
  for (const auto& decision : decided) {
    if (is_label(decision.label)) ++in_queue;
  }
  auto now = totals();
  // Rebuilding is chosen when the decided items are at least as many as the counted examples. With
  // 12 counted and 15 decided the counts are redone; with 20 counted and 15 decided they stay, as
  // the decided items could not replace all 20.
  const bool rebuild = now[std::string(APPROVED)] + now[std::string(DISMISSED)] <= in_queue;
  db_.exec("DELETE FROM decisions");
  if (rebuild) {
    sql_->known_vocabulary.reset();
    // Rows are zeroed, not deleted, so their features remain part of the vocabulary.
    db_.exec("UPDATE feature_counts SET n = 0; UPDATE label_counts SET n = 0;");
  }
  for (const auto& decision : decided) {
    if (!is_label(decision.label)) continue;
    // When the counts are kept, the item is recorded without training, on the footing that it is
    // already among them.
    if (rebuild) add_example(decision.features, decision.label);
    Resetting use(sql_->put_record);
    sql_->put_record.bind_all(decision.key.source, decision.key.guid, decision.label).run();
  }
  // Set in the same transaction as the records, so no other connection sees the marker without
  // them.
  db_.exec("INSERT OR IGNORE INTO decision_records_complete (one) VALUES (1)");
  tx.commit();
  return rebuild ? Adopted::rebuilt : Adopted::kept_counts;
}

// Both labels start at zero because a label that was never trained has no row.
std::map<std::string, long long> Learner::totals() {
  std::map<std::string, long long> out{{std::string(APPROVED), 0}, {std::string(DISMISSED), 0}};
  Resetting use(sql_->label_counts);
  sql_->label_counts.bind_all(APPROVED, DISMISSED);
  while (sql_->label_counts.step()) out[sql_->label_counts.text(0)] = sql_->label_counts.int64(1);
  return out;
}

namespace {

// Counts of the distinct features of `features`, asked for in chunks so no statement exceeds the
// chunk's number of parameters; features never seen are left at zero.
template <typename Lookup>
std::unordered_map<std::string_view, Counts> feature_counts(const std::vector<std::string>& features,
                                                            Lookup&& lookup) {
  // The keys are views into `features`, so the map must not outlive that vector or see it change.
  std::unordered_map<std::string_view, Counts> counts;
  std::vector<std::string_view> distinct;
  for (const auto& feature : features) {
    if (counts.emplace(feature, Counts{}).second) distinct.push_back(feature);
  }
  for (std::size_t start = 0; start < distinct.size(); start += LOOKUP_CHUNK) {
    // 500 distinct features take two queries: 400 in the first, then 100 in the 128-wide statement
    // with 28 places bound to NULL.
    std::size_t n = std::min(LOOKUP_CHUNK, distinct.size() - start);
    std::size_t width = lookup_width(n);
    util::Statement& query = lookup(width);
    Resetting use(query);
    for (std::size_t i = 0; i < width; ++i) {
      int index = static_cast<int>(i) + 1;
      if (i < n) {
        query.bind(index, distinct[start + i]);
      } else {
        query.bind(index, nullptr);
      }
    }
    while (query.step()) {
      auto found = counts.find(query.text_view(0));
      if (found == counts.end()) continue;
      std::string_view label = query.text_view(1);
      if (label == APPROVED) found->second.approved = query.int64(2);
      if (label == DISMISSED) found->second.dismissed = query.int64(2);
    }
  }
  return counts;
}

// The verdict from the store's numbers: A and D examples, V distinct features.
Verdict weigh(const std::vector<std::string>& features, long long approved, long long dismissed,
              long long vocabulary, const std::unordered_map<std::string_view, Counts>& counts) {
  const auto a_total = static_cast<double>(approved);
  const auto d_total = static_cast<double>(dismissed);
  const auto v = static_cast<double>(vocabulary);
  double la = std::log(a_total / (a_total + d_total));
  double ld = std::log(d_total / (a_total + d_total));
  std::vector<std::pair<std::string, double>> noted;
  for (const auto& feature : features) {
    const Counts& c = counts.at(feature);
    double lpa = std::log((static_cast<double>(c.approved) + 1.0) / (a_total + v));
    double lpd = std::log((static_cast<double>(c.dismissed) + 1.0) / (d_total + v));
    la += lpa;
    ld += lpd;
    // A feature never counted still shifts the sums slightly when the totals differ, but it is no
    // evidence worth showing, so it stays out of the explanation.
    if (c.approved != 0 || c.dismissed != 0) noted.emplace_back(feature, lpa - lpd);
  }
  // Long feature lists push both sums so low that their exponentials could both underflow to zero
  // and give 0/0. Subtracting the larger makes one exponential exactly 1.
  double m = std::max(la, ld);
  double ea = std::exp(la - m);
  double ed = std::exp(ld - m);
  // Ordered by strength whichever way it points, before rounding, so close weights keep their true
  // order; exact ties stay in feature order.
  std::stable_sort(noted.begin(), noted.end(),
                   [](const auto& x, const auto& y) { return std::fabs(x.second) > std::fabs(y.second); });
  if (noted.size() > 5) noted.resize(5);
  for (auto& entry : noted) entry.second = round_to(entry.second, 2);
  return Verdict{.score = round_to(ea / (ea + ed), 3), .confident = true, .top = std::move(noted)};
}

}  // namespace

// Runs inside the read transaction of `score`, so the version and the count describe the same
// state of the file. Without that, a change between the two reads could pair an old version with a
// newer count.
long long Learner::current_vocabulary() {
  std::int64_t version = 0;
  {
    Resetting use(sql_->data_version);
    if (sql_->data_version.step()) version = sql_->data_version.int64(0);
  }
  if (sql_->known_vocabulary && sql_->known_vocabulary->data_version == version)
    return sql_->known_vocabulary->count;
  long long count = 0;
  {
    Resetting use(sql_->vocabulary);
    if (sql_->vocabulary.step()) count = sql_->vocabulary.int64(0);
  }
  sql_->known_vocabulary = Statements::Vocabulary{version, count};
  return count;
}

// Must not be called while this connection has a transaction open, since SQLite refuses a nested
// BEGIN. Too few examples, or none under one of the labels, returns the verdict as default
// constructed; `weigh` depends on that check for its logarithms.
Verdict Learner::score(const std::vector<std::string>& features) {
  // One read transaction, so the totals and the feature counts come from the same moment even while
  // another connection is training.
  {
    Resetting use(sql_->begin_read);
    sql_->begin_read.run();
  }
  try {
    // A plain BEGIN takes no snapshot by itself; this first read fixes the one that the later
    // queries share.
    auto totals_now = totals();
    long long approved = totals_now[std::string(APPROVED)];
    long long dismissed = totals_now[std::string(DISMISSED)];
    Verdict verdict;
    if (approved + dismissed >= MIN_EXAMPLES && approved != 0 && dismissed != 0) {
      long long vocabulary = current_vocabulary();
      auto counts = feature_counts(
          features, [&](std::size_t width) -> util::Statement& { return sql_->lookup(db_, width); });
      verdict = weigh(features, approved, dismissed, std::max(vocabulary, 1LL), counts);
    }
    {
      Resetting use(sql_->end_read);
      sql_->end_read.run();
    }
    return verdict;
  } catch (...) {
    try {
      // Without this the connection would stay inside the failed transaction and the next BEGIN
      // would be refused.
      db_.exec("ROLLBACK");
    } catch (const util::SqliteError&) {  // the failure being reported matters more
    }
    throw;
  }
}

std::vector<std::string> Learner::explain(const std::vector<std::string>& features) {
  std::vector<std::string> lines;
  // Binding the loop to the member `top` extends the life of the whole temporary verdict, so
  // `feature` and the views cut from it stay valid.
  for (const auto& [feature, weight] : score(features).top) {
    std::string_view whole = feature;
    // Splits at the first colon, so a value that contains colons itself is shown whole. Without a
    // colon the entire text is taken as the family and the value is empty.
    std::size_t colon = whole.find(':');
    std::string_view family = whole.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : whole.substr(colon + 1);
    lines.push_back(std::string(family_name(family)) + " \u201C" + std::string(value) + "\u201D " +
                    (weight > 0 ? "toward keeping" : "toward dismissing"));
  }
  return lines;
}

}  // namespace ferrowin::judgement
