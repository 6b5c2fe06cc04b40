#pragma once

// The columns of table `review`, listed once. Each column names its SQL definition and the core::ReviewItem
// field it holds; its name is also the field's member in the JSON form. The CREATE TABLE statement,
// the columns added to older files, the SELECT and INSERT column lists, the row reader and both JSON
// writers are made from this table, in its order.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "stores/review_item.hpp"
#include "util/sqlite.hpp"

namespace ferrowin::stores {

// The field a column holds. Its type says how the column is stored and written:
//   std::string, std::optional<std::string>  TEXT; a JSON string, or null
//   double, std::optional<double>            REAL; a JSON number, or null
//   bool                                     INTEGER 0 or 1; the JSON number 0 or 1
//   std::vector<std::string>                 TEXT holding a JSON array of strings; that array
//   nlohmann::ordered_json                   TEXT holding a JSON object; that object
using ReviewField =
    std::variant<std::string core::ReviewItem::*, std::optional<std::string> core::ReviewItem::*,
                 double core::ReviewItem::*, std::optional<double> core::ReviewItem::*,
                 bool core::ReviewItem::*, std::vector<std::string> core::ReviewItem::*,
                 nlohmann::ordered_json core::ReviewItem::*>;

struct ReviewColumn {
  std::string_view name;
  std::string_view definition;  // type, constraints and default, as CREATE TABLE and ADD COLUMN take them
  ReviewField field;
  bool added = false;  // missing from the first version of the file; added on open, in table order
};

// In the order a new file has them. A column added later is marked `added`, so older files gain it
// when opened (raise the queue's SCHEMA_VERSION with it).
inline constexpr std::array<ReviewColumn, 25> REVIEW_COLUMNS{{
    {"source", "TEXT NOT NULL", &core::ReviewItem::source},
    {"guid", "TEXT NOT NULL", &core::ReviewItem::guid},
    {"body", "TEXT NOT NULL", &core::ReviewItem::body},
    {"sender", "TEXT", &core::ReviewItem::sender},
    {"thread", "TEXT", &core::ReviewItem::thread},
    {"thread_raw", "TEXT", &core::ReviewItem::thread_raw, true},
    {"sent_at", "TEXT NOT NULL", &core::ReviewItem::sent_at},
    {"due_at", "TEXT", &core::ReviewItem::due_at},
    {"matched", "TEXT NOT NULL DEFAULT '[]'", &core::ReviewItem::matched},
    {"intents", "TEXT NOT NULL DEFAULT '[]'", &core::ReviewItem::intents, true},
    {"plan_score", "REAL NOT NULL DEFAULT 0", &core::ReviewItem::plan_score, true},
    {"time_known", "INTEGER NOT NULL DEFAULT 0", &core::ReviewItem::time_known, true},
    {"score", "REAL", &core::ReviewItem::score, true},
    {"why", "TEXT NOT NULL DEFAULT ''", &core::ReviewItem::why, true},
    {"summary", "TEXT NOT NULL DEFAULT ''", &core::ReviewItem::summary, true},
    {"is_group", "INTEGER NOT NULL DEFAULT 0", &core::ReviewItem::is_group, true},
    {"date_kind", "TEXT NOT NULL DEFAULT ''", &core::ReviewItem::date_kind, true},
    {"all_day", "INTEGER NOT NULL DEFAULT 0", &core::ReviewItem::all_day, true},
    {"end_at", "TEXT", &core::ReviewItem::end_at, true},
    {"certainty", "REAL", &core::ReviewItem::certainty, true},
    {"title", "TEXT NOT NULL DEFAULT ''", &core::ReviewItem::title, true},
    {"scheduled", "TEXT NOT NULL DEFAULT '{}'", &core::ReviewItem::scheduled, true},
    {"link", "TEXT NOT NULL DEFAULT ''", &core::ReviewItem::link, true},
    {"status", "TEXT NOT NULL DEFAULT 'pending'", &core::ReviewItem::status},
    {"decided_at", "TEXT", &core::ReviewItem::decided_at},
}};

// Calls `visit(index, column, item.*field)` for every column in table order, each with its field's
// own type (const when `item` is).
template <class Item, class Visit>
void for_each_column(Item& item, Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit(I, REVIEW_COLUMNS[I], item.*std::get<REVIEW_COLUMNS[I].field.index()>(REVIEW_COLUMNS[I].field)),
     ...);
  }
  (std::make_index_sequence<REVIEW_COLUMNS.size()>{});
}

// "CREATE TABLE IF NOT EXISTS review (...)" with every column and the key (source, guid).
std::string review_create_table();

// "SELECT <every column by name> FROM review ", ready for a WHERE or ORDER BY clause; naming the
// columns keeps reads right whatever order an upgraded file has them in.
const std::string& review_select();

// The item on the current row of a statement made from `review_select()`. Stored JSON that does not
// parse reads as an empty list or object rather than failing.
core::ReviewItem read_review_item(const util::Statement& row);

// "INSERT INTO review (<every column>) VALUES (?, ...) ", ready for an ON CONFLICT clause.
const std::string& review_insert();

// Binds every column of `item` to a statement made from `review_insert()`.
void bind_review_item(util::Statement& insert, const core::ReviewItem& item);

}  // namespace ferrowin::stores
