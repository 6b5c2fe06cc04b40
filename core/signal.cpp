#include "core/signal.hpp"

#include <algorithm>

#include "core/source_table.hpp"
#include "util/text.hpp"

namespace ferrowin::core {

std::string_view to_text(Direction d) {
  return d == Direction::Outbound ? "outbound" : "inbound";
}

std::optional<Direction> direction_from_text(std::string_view text) {
  if (text == "inbound") return Direction::Inbound;
  if (text == "outbound") return Direction::Outbound;
  return std::nullopt;
}

const std::vector<Kind>& KINDS() {
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> out;
    for (const SourceRow& row : SOURCES) {
      auto kind = std::find_if(out.begin(), out.end(), [&](const Kind& k) { return k.name == row.kind; });
      if (kind == out.end()) kind = out.insert(out.end(), Kind{row.kind, {}});
      kind->sources.push_back(row.key);
    }
    return out;
  }();
  return kinds;
}

const std::vector<std::string_view>* kind_sources(std::string_view kind) {
  for (const auto& k : KINDS()) {
    if (k.name == kind) return &k.sources;
  }
  return nullptr;
}

namespace {
bool of_kind(std::string_view source, std::string_view kind) {
  const SourceRow* row = source_row(source);
  return row != nullptr && row->kind == kind;
}
}  // namespace

bool is_chat_source(std::string_view source) {
  return of_kind(source, "chat");
}
bool is_mail_source(std::string_view source) {
  return of_kind(source, "mail");
}
bool is_school_source(std::string_view source) {
  return of_kind(source, "school");
}

Signal Signal::with_matched(std::vector<std::string> tags) const {
  Signal copy = *this;
  copy.matched = std::move(tags);
  return copy;
}

Signal Signal::with_group(bool group) const {
  Signal copy = *this;
  copy.is_group = group;
  return copy;
}

nlohmann::ordered_json to_json(const Signal& s) {
  auto opt = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["source"] = s.source;
  j["guid"] = s.guid;
  j["sent_at"] = s.sent_at.iso();
  j["direction"] = to_text(s.direction);
  j["body"] = s.body;
  j["sender"] = opt(s.sender);
  j["thread_id"] = opt(s.thread_id);
  j["thread_name"] = opt(s.thread_name);
  j["is_group"] = s.is_group;
  j["matched"] = s.matched;
  j["stated_due"] =
      s.stated_due ? nlohmann::ordered_json(s.stated_due->iso()) : nlohmann::ordered_json(nullptr);
  j["summary"] = s.summary;
  return j;
}

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    auto b0 = static_cast<unsigned char>(text[i]);
    // Every character of the table is two or three bytes long and starts with 0xC2, 0xCA or 0xE2.
    if (b0 == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      out.push_back(' ');  // U+00A0
      i += 2;
      continue;
    }
    if (b0 == 0xCA && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBC) {
      out.push_back('\'');  // U+02BC
      i += 2;
      continue;
    }
    if (b0 == 0xE2 && i + 2 < text.size()) {
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      auto b2 = static_cast<unsigned char>(text[i + 2]);
      const char* replacement = nullptr;
      if (b1 == 0x80) {
        switch (b2) {
          case 0x98:
          case 0x99:
            replacement = "'";
            break;  // U+2018, U+2019
          case 0x9C:
          case 0x9D:
            replacement = "\"";
            break;  // U+201C, U+201D
          case 0x93:
          case 0x94:
            replacement = "-";
            break;  // U+2013, U+2014
          case 0xAF:
            replacement = " ";
            break;  // U+202F
          case 0xA6:
            replacement = "...";
            break;  // U+2026
          default:
            break;
        }
      } else if (b1 == 0x88 && b2 == 0x92) {
        replacement = "-";  // U+2212
      }
      if (replacement != nullptr) {
        out += replacement;
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string normalize_for_matching(std::string_view text) {
  return util::is_valid_utf8(text) ? normalize(text) : normalize(util::to_valid_utf8(text));
}

std::uint32_t body_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::uint32_t>(h % 100000000ULL);
}

}  // namespace ferrowin::core
