#pragma once

// Rich-text message bodies as Messages stores them in `attributedBody`: NSArchiver typedstreams of an
// NSMutableAttributedString. Used to build test fixtures and synthetic databases, never to read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::bench {

using Bytes = std::vector<std::uint8_t>;

// A typedstream integer used as a byte length: one byte below 0x80, else 0x81 and a 16-bit
// little-endian value, else 0x82 and a 32-bit one. Never fails.
Bytes typedstream_length(std::uint64_t length);

// The stream of an attributed string holding `text` (UTF-8, written as is), preceded by `attachments`
// U+FFFC placeholders. Each placeholder gets a file-transfer attribute run and each stretch of other
// text a message-part run, as Messages writes them. Never fails.
Bytes typedstream_body(std::string_view text, int attachments = 0);

// The bytes of a body up to and including the 0x2B type byte that precedes the text, for building
// streams whose length prefix or payload is deliberately wrong.
Bytes typedstream_prefix();

// Deliberately broken bodies, each one of the ways a blob can be damaged.
enum class Malformation {
  WrongHeader,     // a valid stream whose first bytes are not the typedstream header
  NoLengthByte,    // ends right after the 0x2B type byte
  TruncatedInt16,  // 0x81 followed by only one byte
  TruncatedInt32,  // 0x82 followed by only three bytes
  Overrun,         // declares more bytes than follow
};
// A malformed body around `text`; for Overrun the declared length is the text's size plus 10.
Bytes malformed_body(Malformation kind, std::string_view text = "see you at 3");

}  // namespace ferrowin::bench
