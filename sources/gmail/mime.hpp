#pragma once

// The pieces of one Gmail API message resource (`users.messages.get` with format "full"): its part
// data, its headers, the addresses in them, and the walks over its MIME tree that find the invitation
// and the text to read.

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::sources::gmail {

// The bytes of Base64 text in the URL-safe alphabet (the standard alphabet's "+" and "/" are read too,
// white space is passed over, trailing "=" may be left out), at most `max_bytes` of them; the whole
// text is checked even when less is decoded. Absent when the text is not Base64. Never throws.
std::optional<std::string> decode_base64url(std::string_view text, std::size_t max_bytes = std::string::npos);

// Part data as text: decoded, each invalid UTF-8 sequence replaced by U+FFFD, kept to at most
// `max_bytes` bytes ending on a whole character. Empty when the data cannot be decoded. Never throws.
std::string part_text(std::string_view data, std::size_t max_bytes);

// Headers by lower-cased name.
using Headers = std::map<std::string, std::string>;

// The headers of a message payload (its `headers` list of name and value), a later header of the same
// name replacing an earlier one; entries that are not a name and a text value are passed over.
Headers header_map(const nlohmann::json& payload);

// One address of an address header: the display name (possibly empty) and the address itself.
struct Address {
  std::string name;
  std::string address;
};

// The first address of an address header ("Sam Lee" <sam@example.com>, Sam <sam@example.com>,
// sam@example.com (Sam), a bare address), with the display name's quotes removed. Both parts are empty
// for an empty header. Never throws.
Address first_address(std::string_view header);

// The invitation part of a message: its inline data (URL-safe Base64) or, when it has none, the id of
// the attachment that holds it (both may be empty).
struct CalendarPart {
  std::string data;
  std::string attachment_id;
};

// The first part, depth-first from the top, whose type begins with "text/calendar" (any case); absent
// when the message has none. Never throws.
std::optional<CalendarPart> find_calendar_part(const nlohmann::json& payload);

// The text to read: the first "text/plain" part that decodes to non-empty text, searched depth-first
// over the whole tree, else the first such "text/html" part with its tags reduced to spaces, else
// empty; at most `max_bytes` bytes of it. Never throws.
std::string best_text(const nlohmann::json& payload, std::size_t max_bytes);

// HTML with every tag replaced by one space; character references are left as they are. Never throws.
std::string strip_tags(std::string_view html);

}  // namespace ferrowin::sources::gmail
