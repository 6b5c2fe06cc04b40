#pragma once

// The text of a Messages body: the `attributedBody` rich-text blob (an NSArchiver typedstream) and
// the clean-up every body goes through before it becomes a message's text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferrowin::sources {

// A blob that claims to be a rich-text stream but is malformed; the message says what is wrong.
class AttributedBodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 13 bytes every decodable `attributedBody` blob begins with.
inline constexpr std::array<std::uint8_t, 13> HEADER{0x04, 0x0B, 's', 't', 'r', 'e', 'a',
                                                     'm',  't',  'y', 'p', 'e', 'd'};
// The type byte (ASCII "+") that precedes the message text in the stream.
inline constexpr std::uint8_t CSTRING_TYPE = 0x2B;
// U+FFFC, the character that stands for an attachment inside a message's text.
inline constexpr std::string_view OBJECT_REPLACEMENT = "\xEF\xBF\xBC";

// The message text held in a rich-text blob, with invalid UTF-8 replaced by U+FFFD; absent for an
// empty blob, a blob without an NSString, or an empty string. Throws AttributedBodyError when the
// header is wrong, the length prefix is cut short or the declared length runs past the blob's end.
std::optional<std::string> decode(std::span<const std::uint8_t> blob);

// A message text ready to use: every U+FFFC turned into a space, invalid UTF-8 replaced by U+FFFD,
// surrounding white space trimmed; absent when the input is absent or nothing is left. Never fails.
std::optional<std::string> clean(std::optional<std::string> text);

// The raw payload bytes of a blob, as `decode` finds them but before any UTF-8 repair; a view into
// `blob`. Same absences and errors as `decode`.
std::optional<std::string_view> payload_of(std::span<const std::uint8_t> blob);

// `clean` over bytes that may not be valid UTF-8, without an intermediate copy.
std::optional<std::string> clean_bytes(std::string_view text);

}  // namespace ferrowin::sources
