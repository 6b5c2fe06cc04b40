#include "sources/gmail/mime.hpp"

#include <array>
#include <vector>

#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::gmail {

namespace {

using nlohmann::json;

constexpr int NOT_BASE64 = -1;
constexpr int SKIP = -2;

constexpr std::array<int, 256> base64_values() {
  std::array<int, 256> v{};
  for (auto& x : v) x = NOT_BASE64;
  for (int i = 0; i < 26; ++i) {
    v[static_cast<std::size_t>('A' + i)] = i;
    v[static_cast<std::size_t>('a' + i)] = 26 + i;
  }
  for (int i = 0; i < 10; ++i) v[static_cast<std::size_t>('0' + i)] = 52 + i;
  v['-'] = v['+'] = 62;
  v['_'] = v['/'] = 63;
  for (char c : {' ', '\t', '\r', '\n', '\f', '\v'}) v[static_cast<unsigned char>(c)] = SKIP;
  return v;
}

constexpr std::array<int, 256> BASE64 = base64_values();

// The children of a MIME part, or nullptr.
const json* children(const json& part) {
  return util::member_array(part, "parts");
}

// Calls `visit` on every part of the tree in depth-first order (a part, then its children in order)
// until it returns true. An explicit stack: the tree's depth is whatever the sender made it.
template <class Visit>
void depth_first(const json& payload, Visit&& visit) {
  std::vector<const json*> stack{&payload};
  while (!stack.empty()) {
    const json* part = stack.back();
    stack.pop_back();
    if (!part->is_object()) continue;
    if (visit(*part)) return;
    if (const json* kids = children(*part)) {
      for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.push_back(&*it);
    }
  }
}

std::string mime_type(const json& part) {
  return util::member_text(part, "mimeType").value_or("");
}

// The text of the first part of exactly this type whose data decodes to something.
std::string first_text_of_type(const json& payload, std::string_view type, std::size_t max_bytes) {
  std::string found;
  depth_first(payload, [&](const json& part) {
    if (mime_type(part) != type) return false;
    const json* body = util::member_object(part, "body");
    const auto data = body != nullptr ? util::member_text(*body, "data") : std::nullopt;
    if (!data || data->empty()) return false;
    found = part_text(*data, max_bytes);
    return !found.empty();
  });
  return found;
}

std::string unquote(std::string_view name) {
  name = util::trim(name);
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
  std::string out;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '\\' && i + 2 < name.size()) ++i;
    out += name[i];
  }
  return out;
}

// The first entry of an address list: up to the first comma outside quotes and angle brackets.
std::string_view first_entry(std::string_view header) {
  bool quoted = false;
  int angle = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const char c = header[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (c == ',' && angle == 0) {
      return header.substr(0, i);
    }
  }
  return header;
}

}  // namespace

std::optional<std::string> decode_base64url(std::string_view text, std::size_t max_bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;            // bits waiting in `bits`
  std::size_t digits = 0;  // Base64 digits read
  bool padding = false;
  for (const char c : text) {
    const int value = BASE64[static_cast<unsigned char>(c)];
    if (value == SKIP) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (value == NOT_BASE64 || padding) return std::nullopt;
    ++digits;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      if (out.size() < max_bytes) out += static_cast<char>((bits >> held) & 0xFFU);
    }
  }
  // One digit left over carries less than a byte: the text was cut short.
  if (digits % 4 == 1) return std::nullopt;
  return out;
}

std::string part_text(std::string_view data, std::size_t max_bytes) {
  // A few bytes past the limit keep the last whole character whole before the cut.
  const std::size_t room = max_bytes > std::string::npos - 4 ? max_bytes : max_bytes + 4;
  auto bytes = decode_base64url(data, room);
  if (!bytes) return {};
  std::string text = util::to_valid_utf8(*bytes);
  text.resize(util::utf8_prefix(text, max_bytes).size());
  return text;
}

Headers header_map(const json& payload) {
  Headers headers;
  const json* list = util::member_array(payload, "headers");
  if (list == nullptr) return headers;
  for (const json& entry : *list) {
    auto name = util::member_text(entry, "name");
    auto value = util::member_text(entry, "value");
    if (!name || !value) continue;
    headers[util::ascii_lower(*name)] = std::move(*value);
  }
  return headers;
}

Address first_address(std::string_view header) {
  const std::string_view entry = util::trim(first_entry(header));
  const std::size_t open = entry.rfind('<');
  const std::size_t close = open == std::string_view::npos ? open : entry.find('>', open);
  if (close != std::string_view::npos) {
    return {unquote(entry.substr(0, open)),
            std::string(util::trim(entry.substr(open + 1, close - open - 1)))};
  }
  // The old form: an address followed by the name as a comment in parentheses.
  const std::size_t paren = entry.find('(');
  if (paren != std::string_view::npos && !entry.empty() && entry.back() == ')') {
    return {unquote(entry.substr(paren + 1, entry.size() - paren - 2)),
            std::string(util::trim(entry.substr(0, paren)))};
  }
  return {"", std::string(entry)};
}

std::optional<CalendarPart> find_calendar_part(const json& payload) {
  std::optional<CalendarPart> found;
  depth_first(payload, [&](const json& part) {
    if (util::ascii_lower(mime_type(part)).rfind("text/calendar", 0) != 0) return false;
    CalendarPart calendar;
    if (const json* body = util::member_object(part, "body")) {
      calendar.data = util::member_text(*body, "data").value_or("");
      calendar.attachment_id = util::member_text(*body, "attachmentId").value_or("");
    }
    found = std::move(calendar);
    return true;
  });
  return found;
}

std::string best_text(const json& payload, std::size_t max_bytes) {
  // Plain text anywhere wins: some mail programs put the HTML alternative before the plain one.
  std::string text = first_text_of_type(payload, "text/plain", max_bytes);
  if (!text.empty()) return text;
  return strip_tags(first_text_of_type(payload, "text/html", max_bytes));
}

std::string strip_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t open = html.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = html.find('>', open + 1);
    // Without a closing bracket no later "<" can open a tag either.
    if (close == std::string_view::npos) break;
    if (close == open + 1) {  // "<>" is not a tag; the search goes on after the "<"
      out.append(html.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(html.substr(pos, open - pos));
    out += ' ';
    pos = close + 1;
  }
  out.append(html.substr(pos));
  return out;
}

}  // namespace ferrowin::sources::gmail
