#pragma once

// Builds chat exports the way the platforms write them, for the export reader tests.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace ferrowin::testing {

// "[date, time] sender: body", as iOS writes a message line.
inline std::string ios_line(std::string_view date, std::string_view time, std::string_view sender,
                            std::string_view body) {
  return "[" + std::string(date) + ", " + std::string(time) + "] " + std::string(sender) + ": " +
         std::string(body);
}

// "date, time - sender: body", as Android writes a message line.
inline std::string android_line(std::string_view date, std::string_view time, std::string_view sender,
                                std::string_view body) {
  return std::string(date) + ", " + std::string(time) + " - " + std::string(sender) + ": " +
         std::string(body);
}

// Lines joined into a file's text, each ended by `eol`.
inline std::string text_file(std::initializer_list<std::string> lines, std::string_view eol = "\n") {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += eol;
  }
  return out;
}

// UTF-8 text garbled as Instagram and Messenger exports write it: every byte as its own character.
inline std::string meta_garble(std::string_view utf8) {
  std::string out;
  for (char c : utf8) util::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

struct MetaMessage {
  std::string sender;
  std::string content;
  std::int64_t timestamp_ms = 0;
};

// One Instagram or Messenger conversation file, with every text garbled as the platforms do.
inline nlohmann::json meta_conversation(const std::vector<std::string>& participants, std::string_view title,
                                        const std::vector<MetaMessage>& messages) {
  nlohmann::json doc;
  doc["participants"] = nlohmann::json::array();
  for (const auto& p : participants) doc["participants"].push_back({{"name", meta_garble(p)}});
  doc["messages"] = nlohmann::json::array();
  for (const auto& m : messages) {
    doc["messages"].push_back({{"sender_name", meta_garble(m.sender)},
                               {"timestamp_ms", m.timestamp_ms},
                               {"content", meta_garble(m.content)}});
  }
  doc["title"] = meta_garble(title);
  return doc;
}

// One Telegram Desktop message; `text` is a string or an array of strings and entity objects.
inline nlohmann::json telegram_message(std::int64_t id, std::string_view from, std::string_view from_id,
                                       nlohmann::json text, std::int64_t unixtime) {
  return {{"id", id},
          {"type", "message"},
          {"date", "2026-04-25T21:05:12"},
          {"date_unixtime", std::to_string(unixtime)},
          {"from", from},
          {"from_id", from_id},
          {"text", std::move(text)}};
}

}  // namespace ferrowin::testing
