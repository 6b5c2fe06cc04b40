#include "stores/review_item.hpp"

#include <type_traits>

#include "stores/review_columns.hpp"
#include "util/json_text.hpp"

namespace ferrowin::stores {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
using Plain = std::remove_cvref_t<T>;

}  // namespace

Json to_json(const core::ReviewItem& item) {
  Json j = Json::object();
  for_each_column(item, [&j](std::size_t, const ReviewColumn& column, const auto& value) {
    using T = Plain<decltype(value)>;
    Json& member = j[std::string(column.name)];
    if constexpr (std::is_same_v<T, bool>) {
      member = value ? 1 : 0;
    } else if constexpr (std::is_same_v<T, Json>) {
      member = value.is_object() ? value : Json::object();
    } else if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                         std::is_same_v<T, std::optional<double>>) {
      member = value ? Json(*value) : Json(nullptr);
    } else {
      member = value;
    }
  });
  return j;
}

void append_json(std::string& out, const core::ReviewItem& item, std::string_view extra_members) {
  out += '{';
  for_each_column(item, [&out](std::size_t index, const ReviewColumn& column, const auto& value) {
    using T = Plain<decltype(value)>;
    out += index == 0 ? "\"" : ",\"";
    out += column.name;
    out += "\":";
    if constexpr (std::is_same_v<T, std::string>) {
      util::append_json_string(out, value);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      util::append_json_string_or_null(out, value);
    } else if constexpr (std::is_same_v<T, double>) {
      util::append_json_number(out, value);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
      if (value) {
        util::append_json_number(out, *value);
      } else {
        out += "null";
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      out += value ? '1' : '0';
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        util::append_json_string(out, value[i]);
      }
      out += ']';
    } else {
      static_assert(std::is_same_v<T, Json>);
      out += value.is_object() && !value.empty() ? util::json_text(value) : std::string("{}");
    }
  });
  out += extra_members;
  out += '}';
}

Json parse_scheduled(std::string_view text) {
  // These two common values skip the parser, which matters when many rows are read.
  if (text.empty() || text == "{}") return Json::object();
  Json parsed = util::parse_ordered_json(text);
  return parsed.is_object() ? parsed : Json::object();
}

}  // namespace ferrowin::stores
