#pragma once

// Gmail API message resources (format "full") built in code: parts with URL-safe Base64 data,
// nested multiparts, attachments by id, and the headers of a message.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::bench {

// URL-safe Base64 without padding, as Gmail writes part data.
inline std::string base64url(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += ALPHABET[(bits >> held) & 0x3FU];
    }
  }
  if (held > 0) out += ALPHABET[(bits << (6 - held)) & 0x3FU];
  return out;
}

// A leaf part whose data is `text`, encoded.
inline nlohmann::json leaf(std::string_view mime_type, std::string_view text) {
  return {{"mimeType", mime_type}, {"body", {{"size", text.size()}, {"data", base64url(text)}}}};
}

// A leaf part with data given as it is (already encoded, or broken on purpose).
inline nlohmann::json raw_leaf(std::string_view mime_type, std::string_view data) {
  return {{"mimeType", mime_type}, {"body", {{"size", data.size()}, {"data", data}}}};
}

// A part whose content lies in an attachment.
inline nlohmann::json attachment(std::string_view mime_type, std::string_view attachment_id) {
  return {{"mimeType", mime_type},
          {"filename", "invite.ics"},
          {"body", {{"size", 400}, {"attachmentId", attachment_id}}}};
}

inline nlohmann::json multipart(std::string_view mime_type, std::vector<nlohmann::json> parts) {
  return {{"mimeType", mime_type}, {"body", {{"size", 0}}}, {"parts", std::move(parts)}};
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A message resource: `payload` with `headers` added, and `internalDate` as text unless empty.
inline nlohmann::json mail(std::string_view id, const HeaderList& headers, nlohmann::json payload,
                           std::string_view internal_date = "1767950000000",
                           std::string_view thread_id = "t1") {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
  payload["headers"] = std::move(list);
  nlohmann::json m = {{"id", id}, {"labelIds", {"INBOX"}}, {"payload", std::move(payload)}};
  if (!thread_id.empty()) m["threadId"] = thread_id;
  if (!internal_date.empty()) m["internalDate"] = internal_date;
  return m;
}

}  // namespace ferrowin::bench
