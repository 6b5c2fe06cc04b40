#include "bench/generators/typedstream_writer.hpp"

#include "util/text.hpp"

namespace ferrowin::bench {

namespace {

constexpr std::uint8_t NEW_OBJECT = 0x84;  // "a new class or type string follows"
constexpr std::uint8_t NIL = 0x85;         // end of a class chain
constexpr std::uint8_t END = 0x86;         // end of an object
constexpr std::uint8_t REF_NSOBJECT = 0x95;
constexpr std::uint8_t REF_STRING = 0x98;  // the type code attribute strings are written with
// U+FFFC takes three bytes in UTF-8 but a single UTF-16 unit.
constexpr std::string_view OBJECT_REPLACEMENT = "\xEF\xBF\xBC";
constexpr std::string_view PART_ATTRIBUTE = "__kIMMessagePartAttributeName";
constexpr std::string_view FILE_ATTRIBUTE = "__kIMFileTransferGUIDAttributeName";

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  out.insert(out.end(), bytes);
}

void put(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Serves both for byte lengths of strings and for the unit counts of runs.
void put_length(Bytes& out, std::uint64_t length) {
  Bytes prefix = typedstream_length(length);
  out.insert(out.end(), prefix.begin(), prefix.end());
}

// A class description: name, version, as NSArchiver writes the first mention of a class.
void put_class(Bytes& out, std::string_view name, std::uint8_t version) {
  put(out, {NEW_OBJECT, NEW_OBJECT});
  put_length(out, name.size());
  put(out, name);
  put(out, {version});
}

// The last byte written is 0x2B, so whatever a caller appends next stands where the text's length
// belongs.
void put_header(Bytes& out) {
  put(out, {0x04, 0x0B});
  put(out, "streamtyped");
  put(out, {0x81, 0xE8, 0x03});  // archiver version 1000
  put(out, {NEW_OBJECT, 0x01, '@'});
  put(out, {NEW_OBJECT});
  put_class(out, "NSMutableAttributedString", 0x00);
  put_class(out, "NSAttributedString", 0x00);
  put_class(out, "NSObject", 0x00);
  put(out, {NIL, 0x92, NEW_OBJECT});
  put_class(out, "NSMutableString", 0x01);
  put_class(out, "NSString", 0x01);
  put(out, {REF_NSOBJECT, NEW_OBJECT, 0x01, 0x2B});
}

// Code points from 0x10000 up need a surrogate pair: "Hi " and one emoji are 7 bytes but 3 + 2 = 5
// units. The loop has no step of its own because next_code_point moves pos on.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) units += util::next_code_point(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

// One attribute run: its length in UTF-16 units, then a dictionary of one attribute name and value.
void put_run(Bytes& out, std::size_t units, std::string_view name, std::string_view value) {
  put(out, {NEW_OBJECT, 0x02, 'i', 'I', 0x01});
  put_length(out, units);
  put(out, {0x92, NEW_OBJECT, NEW_OBJECT, NEW_OBJECT, 0x0C});
  put(out, "NSDictionary");
  put(out, {0x00, 0x94, NEW_OBJECT, 0x01, 'i', 0x01, 0x92, NEW_OBJECT, REF_STRING, REF_STRING});
  put_length(out, name.size());
  put(out, name);
  put(out, {END, 0x92, NEW_OBJECT, REF_STRING, REF_STRING});
  put_length(out, value.size());
  put(out, value);
  put(out, {END, END});
}

// The index tells the attachments of one body apart; the rest is fixed, so different bodies reuse
// the same identifiers.
std::string placeholder_guid(int index) {
  std::string guid = "at_" + std::to_string(index) + "_5A1C2E7B-30F4-4D8E-9B6A-0C1D2E3F4A5B";
  return guid;
}

// Splits the text at each placeholder so every attachment has its own run, as Messages stores them.
void put_runs(Bytes& out, std::string_view text) {
  // Both kinds of run share this counter: one placeholder followed by "hi" gives a file run with
  // index 0 and then a text run of 2 units with the value "1".
  int part = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    if (text.substr(start).starts_with(OBJECT_REPLACEMENT)) {
      put_run(out, 1, FILE_ATTRIBUTE, placeholder_guid(part++));
      start += OBJECT_REPLACEMENT.size();
      continue;
    }
    // The text at start is not a placeholder here, so end lies beyond start and the loop always
    // moves on.
    std::size_t end = text.find(OBJECT_REPLACEMENT, start);
    if (end == std::string_view::npos) end = text.size();
    put_run(out, utf16_units(text.substr(start, end - start)), PART_ATTRIBUTE, std::to_string(part++));
    start = end;
  }
}

}  // namespace

Bytes typedstream_length(std::uint64_t length) {
  if (length < 0x80) return {static_cast<std::uint8_t>(length)};
  if (length <= 0xFFFF) {
    return {0x81, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
  }
  Bytes out{0x82};
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>((length >> shift) & 0xFF));
  return out;
}

Bytes typedstream_prefix() {
  Bytes out;
  put_header(out);
  return out;
}

// Placeholders already inside the text get file runs too, since put_runs looks only at the joined
// string. With no text and no attachments there are no runs.
Bytes typedstream_body(std::string_view text, int attachments) {
  std::string full;
  for (int i = 0; i < attachments; ++i) full += OBJECT_REPLACEMENT;
  full += text;
  Bytes out = typedstream_prefix();
  out.reserve(out.size() + full.size() + 96);
  put_length(out, full.size());
  put(out, full);
  put(out, {END});
  put_runs(out, full);
  put(out, {END});
  return out;
}

Bytes malformed_body(Malformation kind, std::string_view text) {
  Bytes out = typedstream_prefix();
  switch (kind) {
    case Malformation::WrongHeader:
      out = typedstream_body(text);
      // Index 2 is the first letter of "streamtyped", after the two leading bytes; the rest of the
      // stream stays as it was.
      out[2] = 'S';
      return out;
    case Malformation::NoLengthByte:
      return out;
    case Malformation::TruncatedInt16:
      // 0x2C would be the low byte of 300; the high byte is left off.
      put(out, {0x81, 0x2C});
      return out;
    case Malformation::TruncatedInt32:
      put(out, {0x82, 0x2C, 0x01, 0x00});
      return out;
    case Malformation::Overrun:
      // The default text has 12 bytes, so the stream declares 22 and ends after 12.
      put_length(out, text.size() + 10);
      put(out, text);
      return out;
  }
  return out;
}

}  // namespace ferrowin::bench
