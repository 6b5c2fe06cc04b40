// Message bodies come from a database another program wrote: any bytes must either decode or raise
// AttributedBodyError, and a decoded body is always valid UTF-8.
#include <cstdint>
#include <span>

#include "sources/messages/typedstream.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto text = ferrowin::sources::decode(std::span<const std::uint8_t>(data, size));
    if (text && ferrowin::util::to_valid_utf8(*text) != *text) __builtin_trap();
    ferrowin::sources::clean(text);
  } catch (const ferrowin::sources::AttributedBodyError&) {
  }
  return 0;
}
