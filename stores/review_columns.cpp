#include "stores/review_columns.hpp"

#include <type_traits>

#include "util/json_text.hpp"

namespace ferrowin::stores {

namespace {

using Json = nlohmann::ordered_json;

// Strips const and reference from `decltype(value)`, without which none of the `is_same` tests
// below would match.
template <class T>
using Plain = std::remove_cvref_t<T>;

// Stored lists are short arrays of plain tags; reading those directly rather than through the JSON
// parser keeps a listing of thousands of items cheap. Anything else (escapes, other value types,
// unusual spacing) is left to the parser.
std::optional<std::vector<std::string>> plain_string_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::size_t pos = 1;
  const std::size_t end = text.size() - 1;
  while (pos < end) {
    // An element has already been read, so a comma must come next; an empty string counts as an
    // element too.
    if (!out.empty()) {
      if (text[pos] != ',') return std::nullopt;
      ++pos;
      if (pos < end && text[pos] == ' ') ++pos;
    }
    // The bounds test also catches a trailing comma: in `["a",]` the closing bracket is at 5 and
    // `pos` reaches 5 after the comma, so the parser decides.
    if (pos >= end || text[pos] != '"') return std::nullopt;
    std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    std::string_view value = text.substr(pos + 1, close - pos - 1);
    // A backslash may escape the very quote taken as the end of the value, so the text cannot be
    // cut here.
    if (value.find('\\') != std::string_view::npos) return std::nullopt;
    for (char c : value) {
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    out.emplace_back(value);
    pos = close + 1;
  }
  return out;
}

// Tries the cheap reader first and the full parser second. Anything but an array gives an empty
// list, and elements that are not strings are dropped: `["a",3]` fails the cheap reader at the 3
// and ends up as just "a".
std::vector<std::string> parse_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty() || text == "[]") return out;
  if (auto plain = plain_string_list(text)) return std::move(*plain);
  Json parsed = util::parse_ordered_json(text);
  if (!parsed.is_array()) return out;
  for (const auto& element : parsed) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// "a, b, c" of every column's name, as `name_of` writes each.
template <class Name>
std::string column_list(Name name_of) {
  std::string out;
  for (std::size_t i = 0; i < REVIEW_COLUMNS.size(); ++i) {
    if (i > 0) out += ", ";
    out += name_of(REVIEW_COLUMNS[i]);
  }
  return out;
}

}  // namespace

std::string review_create_table() {
  std::string sql = "CREATE TABLE IF NOT EXISTS review (\n";
  for (const auto& column : REVIEW_COLUMNS) {
    sql += "  ";
    sql += column.name;
    sql += ' ';
    sql += column.definition;
    // The comma is right even after the last column, because the key clause follows. That key is
    // what the queue's ON CONFLICT(source, guid) relies on.
    sql += ",\n";
  }
  return sql + "  PRIMARY KEY (source, guid)\n);";
}

const std::string& review_select() {
  static const std::string sql =
      "SELECT " + column_list([](const ReviewColumn& column) { return column.name; }) + " FROM review ";
  return sql;
}

core::ReviewItem read_review_item(const util::Statement& row) {
  core::ReviewItem item;
  for_each_column(item, [&row](std::size_t index, const ReviewColumn&, auto& value) {
    using T = Plain<decltype(value)>;
    const int col = static_cast<int>(index);
    if constexpr (std::is_same_v<T, std::string>) {
      value = row.text(col);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      value = row.text_or_null(col);
    } else if constexpr (std::is_same_v<T, double>) {
      value = row.real(col);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
      value = row.real_or_null(col);
    } else if constexpr (std::is_same_v<T, bool>) {
      value = row.int64(col) != 0;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      value = parse_list(row.text(col));
    } else {
      static_assert(std::is_same_v<T, Json>);
      value = parse_scheduled(row.text(col));
    }
  });
  return item;
}

const std::string& review_insert() {
  static const std::string sql =
      "INSERT INTO review (" + column_list([](const ReviewColumn& column) { return column.name; }) +
      ") VALUES (" + column_list([](const ReviewColumn&) { return std::string_view("?"); }) + ") ";
  return sql;
}

void bind_review_item(util::Statement& insert, const core::ReviewItem& item) {
  for_each_column(item, [&insert](std::size_t index, const ReviewColumn&, const auto& value) {
    using T = Plain<decltype(value)>;
    const int parameter = static_cast<int>(index) + 1;
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      insert.bind(parameter, util::json_text(Json(value)));
    } else if constexpr (std::is_same_v<T, Json>) {
      insert.bind(parameter, util::json_text(value.is_object() ? value : Json::object()));
    } else {
      insert.bind(parameter, value);
    }
  });
}

}  // namespace ferrowin::stores
