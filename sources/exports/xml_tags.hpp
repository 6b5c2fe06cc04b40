#pragma once

// A small pull reader for XML whose content lies in attributes, as phone backups write it: it hands
// over one start or end tag at a time and passes over text, comments, processing instructions, CDATA
// sections and a document type declaration. Memory stays bounded whatever the input holds: only the
// attributes the caller asks for are kept, each up to its own cap, and names are cut at MAX_NAME
// bytes. Entities other than XML's five and character references are never expanded, so a document
// type declaration cannot make the input grow.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sources/exports/common.hpp"

namespace ferrowin::sources::exports {

class XmlTags {
 public:
  // How many bytes of an attribute's decoded value to keep for an element; 0 passes it over unread.
  using Keep = std::size_t (*)(std::string_view element, std::string_view attribute);

  // The longest element or attribute name kept; a longer one is cut and so matches no short name.
  static constexpr std::size_t MAX_NAME = 64;

  enum class Kind {
    Open,   // a start tag, or an empty-element tag (see Tag::empty)
    Close,  // an end tag
    End,    // the end of the input (or a read error: see failed())
  };
  struct Tag {
    Kind kind = Kind::End;
    std::string_view name;  // valid until the next call of next()
    bool empty = false;     // an empty-element tag ("<sms ... />"), which opens nothing
  };

  XmlTags(std::unique_ptr<ByteSource> source, Keep keep);

  // The next tag. A start tag broken before its ">" (a "<" inside it, or the input ending) is passed
  // over. Never throws for content.
  Tag next();

  // The decoded value of a kept attribute of the last start tag (valid UTF-8: broken bytes and lone
  // surrogates read as U+FFFD, a literal line break or tab as a space, as XML reads attributes); null
  // when the tag has no such attribute or it was not kept. Valid until the next call of next().
  const std::string* attribute(std::string_view name) const;

  // Whether the input ended inside markup or with elements still open: a file cut short.
  bool cut_short() const { return cut_short_; }
  // Whether reading stopped on a read error rather than at the end of the input.
  bool failed() const { return source_->failed(); }

 private:
  int peek();
  int get();
  bool fill();
  void skip_spaces();
  void skip_past(std::string_view terminator);
  void skip_declaration();
  void read_name(std::string& into);
  bool read_start_tag(Tag& tag);
  void read_close_tag(Tag& tag);
  bool read_value(int quote, std::size_t keep, std::string* into);
  void read_reference(std::string& into, std::size_t keep);
  void put_code_point(std::string& into, std::size_t keep, char32_t cp);
  void flush_high(std::string& into, std::size_t keep);

  std::unique_ptr<ByteSource> source_;
  Keep keep_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool cut_short_ = false;
  std::size_t depth_ = 0;
  std::string name_;
  std::string attribute_name_;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::size_t attribute_count_ = 0;  // of attributes_, those of the last start tag
  char32_t high_ = 0;                // a high surrogate waiting for its low half
};

}  // namespace ferrowin::sources::exports
