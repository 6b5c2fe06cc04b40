#pragma once

// Every message source in one table: what it is called, what kind of messages it gives, which setting
// says where its export lies and which switches it off, and whether this build offers it. Everything
// that lists sources or sorts them into kinds reads this table.

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/config.hpp"

namespace ferrowin::core {

struct SourceRow {
  std::string_view key;    // the source key every Signal carries
  std::string_view label;  // its name in the page and the terminal
  std::string_view kind;   // "chat", "mail" or "school"
  std::string_view field;  // the setting naming its export's location; empty when it has none
  std::optional<std::filesystem::path> Config::*location;  // that setting's field; null when none
  std::string_view read_switch;  // the setting that switches it off; empty when it is always read
  bool offered;                  // false: never listed, never read, never offered to connect
};

// In kind order (chat, mail, school), and within a kind in the order the kind lists its sources.
inline constexpr std::array<SourceRow, 8> SOURCES{{
    {"imessage", "iMessage", "chat", "", nullptr, "read_imessage", true},
    {"telegram", "Telegram", "chat", "telegram_export", &Config::telegram_export, "", false},
    {"whatsapp", "WhatsApp", "chat", "whatsapp_export", &Config::whatsapp_export, "", true},
    {"android", "Android messages", "chat", "android_export", &Config::android_export, "", true},
    {"instagram", "Instagram", "chat", "instagram_export", &Config::instagram_export, "", false},
    {"messenger", "Messenger", "chat", "messenger_export", &Config::messenger_export, "", false},
    {"gmail", "Gmail", "mail", "", nullptr, "read_gmail", true},
    {"canvas", "Canvas", "school", "", nullptr, "read_canvas", true},
}};

// The row of a source key; null for a key no source has. Never fails.
constexpr const SourceRow* source_row(std::string_view key) {
  for (const SourceRow& row : SOURCES) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// Whether this build offers a source: true unless its row says it is not offered. Never fails.
constexpr bool offered(std::string_view key) {
  const SourceRow* row = source_row(key);
  return row == nullptr || row->offered;
}

// The kind of a source's messages; "chat" for a key no source has. Never fails.
constexpr std::string_view kind_of(std::string_view key) {
  const SourceRow* row = source_row(key);
  return row != nullptr ? row->kind : std::string_view("chat");
}

// Whether a setting is the switch that turns a source off. Never fails.
constexpr bool is_read_switch(std::string_view setting) {
  return std::any_of(SOURCES.begin(), SOURCES.end(),
                     [&](const SourceRow& r) { return r.read_switch == setting; });
}

// The export location setting of a source; empty for a source that has none. Never fails.
constexpr std::string_view field_of(std::string_view key) {
  const SourceRow* row = source_row(key);
  return row != nullptr ? row->field : std::string_view();
}

// The name a source is shown by; the key itself for a key no source has. Never fails.
constexpr std::string_view label_of(std::string_view key) {
  const SourceRow* row = source_row(key);
  return row != nullptr ? row->label : key;
}

namespace detail {
consteval std::size_t count_of_kind(std::string_view kind) {
  return static_cast<std::size_t>(
      std::count_if(SOURCES.begin(), SOURCES.end(), [&](const SourceRow& r) { return r.kind == kind; }));
}
template <std::size_t N>
consteval std::array<std::string_view, N> keys_of_kind(std::string_view kind) {
  std::array<std::string_view, N> out{};
  std::size_t i = 0;
  for (const SourceRow& row : SOURCES) {
    if (row.kind == kind) out[i++] = row.key;
  }
  return out;
}
}  // namespace detail

inline constexpr auto CHAT_SOURCES = detail::keys_of_kind<detail::count_of_kind("chat")>("chat");
inline constexpr auto MAIL_SOURCES = detail::keys_of_kind<detail::count_of_kind("mail")>("mail");
inline constexpr auto SCHOOL_SOURCES = detail::keys_of_kind<detail::count_of_kind("school")>("school");

}  // namespace ferrowin::core
