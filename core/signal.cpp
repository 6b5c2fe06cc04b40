/*
 * Names directions and kinds, writes signals as JSON and prepares message text for matching.
 * Questions about kinds are answered from the SOURCES table, grouped once at first use and only
 * read after that. Text passes through two helpers, one that finds bytes which may begin a
 * typographic character and one that decides on its plain form; normalize joins them, and the
 * matching functions first make sure the text is valid UTF-8.
 */
#include "core/signal.hpp"

#include <algorithm>
#include <cstring>

#include "core/source_table.hpp"
#include "util/text.hpp"

namespace ferrowin::core {

std::string_view to_text(Direction d) {
  return d == Direction::Outbound ? "outbound" : "inbound";
}

// Accepts exactly the lowercase words that to_text writes; "Inbound" or an empty text gives null.
std::optional<Direction> direction_from_text(std::string_view text) {
  if (text == "inbound") return Direction::Inbound;
  if (text == "outbound") return Direction::Outbound;
  return std::nullopt;
}

const std::vector<Kind>& KINDS() {
  // Built once, on the first call, even when several threads ask together. The list never changes
  // afterwards, so pointers from kind_sources stay good.
  static const std::vector<Kind> kinds = [] {
    std::vector<Kind> out;
    for (const SourceRow& row : SOURCES) {
      auto kind = std::find_if(out.begin(), out.end(), [&](const Kind& k) { return k.name == row.kind; });
      // Kinds keep the order of their first row: rows of kinds chat, mail, chat give chat with two
      // sources, then mail with one. Taking the iterator from insert matters, since growth
      // invalidates the old one.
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
  // A source without a row belongs to no kind, so all three tests below answer false.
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
    // A missing value is written as null, so the key is present either way.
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

namespace {

bool is_lead(unsigned char b) {
  // Must cover the first byte of every character replacement_at knows; one starting with another
  // byte would be stepped over by next_lead.
  return b == 0xC2 || b == 0xCA || b == 0xE2;
}

// Where the next byte that may begin a replaced character lies, at or after `pos`. Every character of
// the table is two or three bytes long and starts with 0xC2, 0xCA or 0xE2, so runs of ASCII are
// stepped over eight bytes at a time.
std::size_t next_lead(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      // Bytes outside ASCII have their top bit set, so a zero result means eight ASCII bytes,
      // whatever the machine's byte order.
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    // The eight-byte steps can end exactly at the end of the text, where there is no byte left to
    // look at.
    if (pos >= text.size()) break;
    if (is_lead(static_cast<unsigned char>(text[pos]))) return pos;
    ++pos;
  }
  return text.size();
}

// The plain form of the character starting at `pos` and its length in bytes; null when it is not one
// the table replaces.
const char* replacement_at(std::string_view text, std::size_t pos, std::size_t& width) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  const auto at = [&](std::size_t k) {
    // Reads as 0 past the end, so a character cut off by the end of the text matches nothing.
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0U;
  };
  // Set before the match is known; it means something only when the result is not null.
  width = 2;
  if (b0 == 0xC2 && at(1) == 0xA0) return " ";  // U+00A0
  if (b0 == 0xCA && at(1) == 0xBC) return "'";  // U+02BC
  if (b0 != 0xE2 || pos + 2 >= text.size()) return nullptr;
  width = 3;
  if (at(1) == 0x88) return at(2) == 0x92 ? "-" : nullptr;  // U+2212
  if (at(1) != 0x80) return nullptr;
  switch (at(2)) {
    case 0x98:
    case 0x99:
      return "'";  // U+2018, U+2019
    case 0x9C:
    case 0x9D:
      return "\"";  // U+201C, U+201D
    case 0x93:
    case 0x94:
      return "-";  // U+2013, U+2014
    case 0xAF:
      return " ";  // U+202F
    case 0xA6:
      return "...";  // U+2026
    default:
      return nullptr;
  }
}

}  // namespace

// Most messages hold none of these characters: they are copied whole, and the rest in runs.
std::string normalize(std::string_view text) {
  std::size_t pos = next_lead(text, 0);
  if (pos == text.size()) return std::string(text);
  std::string out;
  // No replacement is longer than the bytes it stands for, so the result always fits.
  out.reserve(text.size() + 8);
  std::size_t copied = 0;
  while (pos < text.size()) {
    std::size_t width = 0;
    if (const char* plain = replacement_at(text, pos, width)) {
      // `copied` marks the end of what is already in `out`. For "a–b" the dash fills bytes 1 to 3:
      // "a" and "-" are appended, `copied` becomes 4, and the last append adds "b".
      out.append(text, copied, pos - copied);
      out += plain;
      pos += width;
      copied = pos;
    } else {
      // A possible first byte of some other character, such as the euro sign; it stays in the run
      // to be copied.
      ++pos;
    }
    pos = next_lead(text, pos);
  }
  out.append(text, copied);
  return out;
}

std::string normalize_for_matching(std::string_view text) {
  return util::is_valid_utf8(text) ? normalize(text) : normalize(util::to_valid_utf8(text));
}

util::CheckedText checked_for_matching(std::string_view text, std::string& copy) {
  util::CheckedText checked(text);
  // Valid text with nothing to replace is used as it is and `copy` stays untouched; otherwise the
  // result is built on `copy`.
  if (checked.valid() && next_lead(text, 0) == text.size()) return checked;
  copy = checked.valid() ? normalize(text) : normalize(util::to_valid_utf8(text));
  return util::CheckedText(copy);
}

std::uint32_t body_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    // Without the cast, a signed char above 0x7F would be sign-extended and flip the upper bits
    // too.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // The 64-bit FNV-1a hash is cut to its last eight decimal digits, so it fits 32 bits and
  // different texts can share a value. An empty text gives 46656037.
  return static_cast<std::uint32_t>(h % 100000000ULL);
}

}  // namespace ferrowin::core
