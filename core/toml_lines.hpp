#pragma once

// TOML text read statement by statement, just enough to change one value in place: where each table
// header and key-value pair lies, its key path with quotes and escapes undone, and where a value starts
// and ends. Strings of every kind, arrays and inline tables are stepped over whole, so text inside them
// is never taken for a header or a key. Nothing else is checked and no value is read: toml++ is the
// reader of the settings file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::core::toml_lines {

struct Statement {
  enum class Kind {
    Blank,       // empty, white space or a comment only
    Table,       // [a.b]
    TableArray,  // [[a.b]]
    KeyValue,    // a.b = value
    Unreadable,  // none of the above; kept as it is
  };
  Kind kind = Kind::Blank;
  // The header's path, or the key's path inside the table the pair belongs to.
  std::vector<std::string> path;
  // Whole lines: from the start of the first line to just past the last one's line break (or the end
  // of the text). A value that spans lines makes its statement span them too.
  std::size_t begin = 0;
  std::size_t end = 0;
  // KeyValue only: the value's own bytes, without the blanks and comment around it.
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  std::size_t line = 1;  // of `begin`, from 1
};

// Every statement of `text` in order; together they cover the text (after a leading byte order mark).
// Never fails: what cannot be read becomes Unreadable up to the end of its line, or to the end of the
// text when an opened string, array or inline table never closes.
std::vector<Statement> scan(std::string_view text);

}  // namespace ferrowin::core::toml_lines
