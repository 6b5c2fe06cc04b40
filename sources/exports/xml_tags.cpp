#include "sources/exports/xml_tags.hpp"

#include <cstring>

#include "util/text.hpp"

namespace ferrowin::sources::exports {

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 16;
constexpr char32_t REPLACEMENT = 0xFFFD;
// The longest entity or character reference read between "&" and ";" ("#x10FFFF" and a margin).
constexpr std::size_t MAX_REFERENCE = 10;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_name(int c) {
  return c < 0 || is_space(c) || c == '>' || c == '/' || c == '=' || c == '<' || c == '"' || c == '\'';
}

// The code point a character reference's digits name ("#65", "#x41"); absent when they name none.
std::optional<char32_t> numeric_reference(std::string_view ref) {
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  const bool hex = ref[1] == 'x' || ref[1] == 'X';
  const std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char d : digits) {
    int v = -1;
    if (d >= '0' && d <= '9') v = d - '0';
    if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
    if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
    if (v < 0) return std::nullopt;
    value = value * (hex ? 16U : 10U) + static_cast<std::uint32_t>(v);
    if (value > 0x10FFFF) return REPLACEMENT;  // at most eight digits reach here, so no overflow
  }
  return value == 0 ? REPLACEMENT : static_cast<char32_t>(value);
}

}  // namespace

XmlTags::XmlTags(std::unique_ptr<ByteSource> source, Keep keep)
    : source_(std::move(source)), keep_(keep), buffer_(BUFFER_SIZE) {}

bool XmlTags::fill() {
  if (eof_) return false;
  pos_ = 0;
  end_ = source_->read(buffer_.data(), buffer_.size());
  if (end_ == 0) eof_ = true;
  return end_ > 0;
}

int XmlTags::peek() {
  if (pos_ == end_ && !fill()) return -1;
  return static_cast<unsigned char>(buffer_[pos_]);
}

int XmlTags::get() {
  const int c = peek();
  if (c >= 0) ++pos_;
  return c;
}

void XmlTags::skip_spaces() {
  while (is_space(peek())) ++pos_;
}

void XmlTags::skip_past(std::string_view terminator) {
  // Terminators are at most three bytes; the last three read are compared after each byte.
  char last[3] = {0, 0, 0};
  const std::size_t n = terminator.size();
  for (;;) {
    const int c = get();
    if (c < 0) {
      cut_short_ = true;
      return;
    }
    last[0] = last[1];
    last[1] = last[2];
    last[2] = static_cast<char>(c);
    if (std::string_view(last + 3 - n, n) == terminator) return;
  }
}

void XmlTags::skip_declaration() {
  int c = peek();
  if (c == '-') {
    ++pos_;
    if (peek() == '-') {
      ++pos_;
      skip_past("-->");
      return;
    }
  } else if (c == '[') {
    skip_past("]]>");
    return;
  }
  // A document type declaration, with its internal subset between brackets and quoted literals.
  int brackets = 0;
  int quote = 0;
  for (;;) {
    c = get();
    if (c < 0) {
      cut_short_ = true;
      return;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']' && brackets > 0) {
      --brackets;
    } else if (c == '>' && brackets == 0) {
      return;
    }
  }
}

void XmlTags::read_name(std::string& into) {
  into.clear();
  for (int c = peek(); !ends_name(c); c = peek()) {
    if (into.size() < MAX_NAME) into.push_back(static_cast<char>(c));
    ++pos_;
  }
}

XmlTags::Tag XmlTags::next() {
  for (;;) {
    // Text between tags is passed over.
    for (;;) {
      if (pos_ == end_ && !fill()) {
        if (depth_ > 0) cut_short_ = true;
        return {};
      }
      const void* lt = std::memchr(buffer_.data() + pos_, '<', end_ - pos_);
      if (lt != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(lt) - buffer_.data()) + 1;
        break;
      }
      pos_ = end_;
    }
    const int c = peek();
    if (c < 0) {
      cut_short_ = true;
      return {};
    }
    Tag tag;
    if (c == '?') {
      ++pos_;
      skip_past("?>");
    } else if (c == '!') {
      ++pos_;
      skip_declaration();
    } else if (c == '/') {
      ++pos_;
      read_close_tag(tag);
      return tag;
    } else if (!ends_name(c) && read_start_tag(tag)) {
      return tag;
    }
  }
}

void XmlTags::read_close_tag(Tag& tag) {
  read_name(name_);
  for (int c = get(); c != '>'; c = get()) {
    if (c < 0) {
      cut_short_ = true;
      tag = {};
      return;
    }
  }
  if (depth_ > 0) --depth_;
  tag = {Kind::Close, name_, false};
}

bool XmlTags::read_start_tag(Tag& tag) {
  read_name(name_);
  attribute_count_ = 0;
  for (;;) {
    skip_spaces();
    int c = get();
    if (c < 0) {
      cut_short_ = true;
      return false;
    }
    if (c == '>') {
      ++depth_;
      tag = {Kind::Open, name_, false};
      return true;
    }
    if (c == '/') {
      if (peek() == '>') {
        ++pos_;
        tag = {Kind::Open, name_, true};
        return true;
      }
      continue;
    }
    if (c == '<') {
      --pos_;  // a broken tag: the "<" begins the next one
      return false;
    }
    if (c == '=') continue;
    if (c == '"' || c == '\'') {
      if (!read_value(c, 0, nullptr)) return cut_short_ = true, false;
      continue;
    }
    --pos_;
    read_name(attribute_name_);
    skip_spaces();
    if (peek() != '=') continue;  // a name without a value
    ++pos_;
    skip_spaces();
    c = peek();
    if (c != '"' && c != '\'') continue;  // an unquoted value: its words are read as names and dropped
    ++pos_;
    const std::size_t keep = keep_(name_, attribute_name_);
    std::string* into = nullptr;
    if (keep > 0) {
      std::size_t i = 0;
      while (i < attribute_count_ && attributes_[i].first != attribute_name_) ++i;
      if (i == attribute_count_) {
        if (i == attributes_.size()) attributes_.emplace_back();
        attributes_[i].first = attribute_name_;
        ++attribute_count_;
      }
      into = &attributes_[i].second;
    }
    if (!read_value(c, keep, into)) {
      cut_short_ = true;
      return false;
    }
  }
}

bool XmlTags::read_value(int quote, std::size_t keep, std::string* into) {
  if (into == nullptr) {
    for (;;) {
      if (pos_ == end_ && !fill()) return false;
      const void* q = std::memchr(buffer_.data() + pos_, quote, end_ - pos_);
      if (q != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(q) - buffer_.data()) + 1;
        return true;
      }
      pos_ = end_;
    }
  }
  into->clear();
  high_ = 0;
  for (;;) {
    if (pos_ == end_ && !fill()) return false;
    char c = buffer_[pos_++];
    if (c == quote) {
      flush_high(*into, keep);
      if (!util::is_valid_utf8(*into)) *into = util::to_valid_utf8(*into);
      return true;
    }
    if (c == '&') {
      read_reference(*into, keep);
      continue;
    }
    flush_high(*into, keep);
    if (c == '\r') {
      if (peek() == '\n') ++pos_;
      c = ' ';
    } else if (c == '\n' || c == '\t') {
      c = ' ';
    }
    if (into->size() < keep) into->push_back(c);
  }
}

void XmlTags::read_reference(std::string& into, std::size_t keep) {
  char ref[MAX_REFERENCE];
  std::size_t n = 0;
  bool closed = false;
  while (n < MAX_REFERENCE) {
    const int c = peek();
    if (c == ';') {
      ++pos_;
      closed = true;
      break;
    }
    if (c < 0 || c == '&' || c == '<' || c == '"' || c == '\'' || is_space(c)) break;
    ref[n++] = static_cast<char>(c);
    ++pos_;
  }
  const std::string_view name(ref, n);
  if (closed) {
    if (auto cp = numeric_reference(name)) {
      if (*cp >= 0xD800 && *cp <= 0xDBFF) {
        // Emoji are often written as the two halves of a UTF-16 surrogate pair, each its own reference.
        flush_high(into, keep);
        high_ = *cp;
      } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
        const char32_t high = high_;
        high_ = 0;
        put_code_point(into, keep,
                       high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (*cp - 0xDC00) : REPLACEMENT);
      } else {
        put_code_point(into, keep, *cp);
      }
      return;
    }
    constexpr std::pair<std::string_view, char> NAMED[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, ch] : NAMED) {
      if (name == entity) {
        put_code_point(into, keep, static_cast<char32_t>(ch));
        return;
      }
    }
  }
  // Anything else stays as written.
  flush_high(into, keep);
  std::string literal = "&" + std::string(name) + (closed ? ";" : "");
  if (into.size() + literal.size() <= keep) into += literal;
}

void XmlTags::put_code_point(std::string& into, std::size_t keep, char32_t cp) {
  flush_high(into, keep);
  std::string bytes;
  util::append_utf8(bytes, cp);
  if (into.size() + bytes.size() <= keep) into += bytes;
}

void XmlTags::flush_high(std::string& into, std::size_t keep) {
  if (high_ == 0) return;
  high_ = 0;
  put_code_point(into, keep, REPLACEMENT);
}

const std::string* XmlTags::attribute(std::string_view name) const {
  for (std::size_t i = 0; i < attribute_count_; ++i) {
    if (attributes_[i].first == name) return &attributes_[i].second;
  }
  return nullptr;
}

}  // namespace ferrowin::sources::exports
