#include "stores/review_item.hpp"

#include "util/json_text.hpp"

#include <optional>
#include <utility>

namespace ferrowin::stores {

namespace {

using Json = nlohmann::ordered_json;

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json or_null(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// Stored lists are short arrays of plain tags; reading those directly rather than through the JSON
// parser keeps a listing of thousands of items cheap. Anything else (escapes, other value types,
// unusual spacing) is left to the parser.
std::optional<std::vector<std::string>> plain_string_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::size_t pos = 1;
  const std::size_t end = text.size() - 1;
  while (pos < end) {
    if (!out.empty()) {
      if (text[pos] != ',') return std::nullopt;
      ++pos;
      if (pos < end && text[pos] == ' ') ++pos;
    }
    if (pos >= end || text[pos] != '"') return std::nullopt;
    std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    std::string_view value = text.substr(pos + 1, close - pos - 1);
    if (value.find('\\') != std::string_view::npos) return std::nullopt;
    for (char c : value) {
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    out.emplace_back(value);
    pos = close + 1;
  }
  return out;
}

std::vector<std::string> parse_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty() || text == "[]") return out;
  if (auto plain = plain_string_list(text)) return std::move(*plain);
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& element : parsed) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

Json to_json(const ReviewItem& item) {
  Json j = Json::object();
  j["source"] = item.source;
  j["guid"] = item.guid;
  j["body"] = item.body;
  j["sender"] = or_null(item.sender);
  j["thread"] = or_null(item.thread);
  j["thread_raw"] = or_null(item.thread_raw);
  j["sent_at"] = item.sent_at;
  j["due_at"] = or_null(item.due_at);
  j["matched"] = item.matched;
  j["intents"] = item.intents;
  j["plan_score"] = item.plan_score;
  j["time_known"] = item.time_known ? 1 : 0;
  j["score"] = or_null(item.score);
  j["why"] = item.why;
  j["summary"] = item.summary;
  j["is_group"] = item.is_group ? 1 : 0;
  j["date_kind"] = item.date_kind;
  j["all_day"] = item.all_day ? 1 : 0;
  j["end_at"] = or_null(item.end_at);
  j["certainty"] = or_null(item.certainty);
  j["title"] = item.title;
  j["scheduled"] = item.scheduled.is_object() ? item.scheduled : Json::object();
  j["link"] = item.link;
  j["status"] = item.status;
  j["decided_at"] = or_null(item.decided_at);
  return j;
}

void append_json(std::string& out, const ReviewItem& item, std::string_view extra_members) {
  using util::append_json_string;
  using util::append_json_string_or_null;
  auto key = [&](std::string_view name) {
    out += out.back() == '{' ? "\"" : ",\"";
    out += name;
    out += "\":";
  };
  auto list = [&](const std::vector<std::string>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, values[i]);
    }
    out += ']';
  };
  auto number_or_null = [&](const std::optional<double>& value) {
    if (value) {
      util::append_json_number(out, *value);
    } else {
      out += "null";
    }
  };
  out += '{';
  key("source"), append_json_string(out, item.source);
  key("guid"), append_json_string(out, item.guid);
  key("body"), append_json_string(out, item.body);
  key("sender"), append_json_string_or_null(out, item.sender);
  key("thread"), append_json_string_or_null(out, item.thread);
  key("thread_raw"), append_json_string_or_null(out, item.thread_raw);
  key("sent_at"), append_json_string(out, item.sent_at);
  key("due_at"), append_json_string_or_null(out, item.due_at);
  key("matched"), list(item.matched);
  key("intents"), list(item.intents);
  key("plan_score"), util::append_json_number(out, item.plan_score);
  key("time_known"), out += item.time_known ? '1' : '0';
  key("score"), number_or_null(item.score);
  key("why"), append_json_string(out, item.why);
  key("summary"), append_json_string(out, item.summary);
  key("is_group"), out += item.is_group ? '1' : '0';
  key("date_kind"), append_json_string(out, item.date_kind);
  key("all_day"), out += item.all_day ? '1' : '0';
  key("end_at"), append_json_string_or_null(out, item.end_at);
  key("certainty"), number_or_null(item.certainty);
  key("title"), append_json_string(out, item.title);
  key("scheduled");
  out += item.scheduled.is_object() && !item.scheduled.empty()
             ? util::json_text(item.scheduled)
             : std::string("{}");
  key("link"), append_json_string(out, item.link);
  key("status"), append_json_string(out, item.status);
  key("decided_at"), append_json_string_or_null(out, item.decided_at);
  out += extra_members;
  out += '}';
}

const std::string& review_select() {
  static const std::string sql = [] {
    std::string s = "SELECT ";
    for (std::size_t i = 0; i < REVIEW_COLUMNS.size(); ++i) {
      if (i > 0) s += ", ";
      s += REVIEW_COLUMNS[i];
    }
    return s + " FROM review ";
  }();
  return sql;
}

Json parse_scheduled(std::string_view text) {
  if (text.empty() || text == "{}") return Json::object();
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

ReviewItem read_review_item(const util::Statement& row) {
  // Indexes follow REVIEW_COLUMNS, the order review_select() names them in.
  ReviewItem item;
  item.source = row.text(0);
  item.guid = row.text(1);
  item.body = row.text(2);
  item.sender = row.text_or_null(3);
  item.thread = row.text_or_null(4);
  item.thread_raw = row.text_or_null(5);
  item.sent_at = row.text(6);
  item.due_at = row.text_or_null(7);
  item.matched = parse_list(row.text(8));
  item.intents = parse_list(row.text(9));
  item.plan_score = row.real(10);
  item.time_known = row.int64(11) != 0;
  item.score = row.real_or_null(12);
  item.why = row.text(13);
  item.summary = row.text(14);
  item.is_group = row.int64(15) != 0;
  item.date_kind = row.text(16);
  item.all_day = row.int64(17) != 0;
  item.end_at = row.text_or_null(18);
  item.certainty = row.real_or_null(19);
  item.title = row.text(20);
  item.scheduled = parse_scheduled(row.text(21));
  item.link = row.text(22);
  item.status = row.text(23);
  item.decided_at = row.text_or_null(24);
  return item;
}

}  // namespace ferrowin::stores
