/*
 * Cuts TOML text into statements with byte offsets, so that an editor can replace one value and
 * leave the rest as it is. A Scanner moves one cursor through the text, and each statement begins
 * where the one before it ended, leaving no gaps. The reading methods return false on what they
 * cannot follow; statement() turns that into an Unreadable entry and goes on at the next line.
 * Only the structure is read: whether a number or date is valid, or a key repeated, is not
 * checked.
 */
#include "core/toml_lines.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace ferrowin::core::toml_lines {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Holds a view of the text, which must outlive the scanner. `p_` is the offset of the next byte to
// read and never passes the end.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {
    // A byte order mark belongs to no statement; the first one then begins at offset 3.
    if (t_.starts_with("\xEF\xBB\xBF")) p_ = 3;
  }

  std::vector<Statement> run() {
    std::vector<Statement> out;
    std::size_t line = 1;
    std::size_t counted = 0;  // line breaks before this offset are in `line`
    while (p_ < t_.size()) {
      line += static_cast<std::size_t>(std::count(t_.begin() + static_cast<std::ptrdiff_t>(counted),
                                                  t_.begin() + static_cast<std::ptrdiff_t>(p_), '\n'));
      counted = p_;
      Statement s = statement();
      s.line = line;
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  std::string_view t_;
  std::size_t p_ = 0;

  bool at(char c) const { return p_ < t_.size() && t_[p_] == c; }
  // The minimum keeps substr() from throwing if the cursor is ever past the end.
  bool at(std::string_view s) const { return t_.substr(std::min(p_, t_.size())).starts_with(s); }
  bool at_line_end() const { return p_ >= t_.size() || at('\n') || at("\r\n"); }
  void step(std::size_t n = 1) { p_ = std::min(p_ + n, t_.size()); }

  void skip_blanks() {
    while (at(' ') || at('\t')) step();
  }
  void skip_comment() {
    if (!at('#')) return;
    while (!at_line_end()) step();
  }
  bool skip_line_break() {
    if (at('\n')) {
      step();
    } else if (at("\r\n")) {
      step(2);
    } else {
      return false;
    }
    return true;
  }
  // Blanks, comments and line breaks, as allowed between the items of an array.
  void skip_trivia() {
    do {
      skip_blanks();
      skip_comment();
    } while (skip_line_break());
  }

  Statement statement() {
    Statement s;
    s.begin = p_;
    skip_blanks();
    bool ok = true;
    if (at_line_end() || at('#')) {
      s.kind = Statement::Kind::Blank;
    } else if (at('[')) {
      ok = header(s);
    } else {
      ok = key_value(s);
    }
    // Only blanks and a comment may follow on the same line, so `[run] x` is unreadable.
    if (ok) {
      skip_blanks();
      skip_comment();
      ok = at_line_end();
    }
    // Skipping starts where reading failed, which may be lines below the start: an unclosed
    // multi-line string takes the rest of the text with it. The path may be half filled and is
    // cleared.
    if (!ok) {
      s.kind = Statement::Kind::Unreadable;
      s.path.clear();
      while (!at_line_end()) step();
    }
    skip_line_break();
    s.end = p_;
    return s;
  }

  bool header(Statement& s) {
    step();
    const bool array = at('[');
    if (array) step();
    if (!key_path(s.path)) return false;
    skip_blanks();
    if (!at(']')) return false;
    step();
    if (array) {
      // The second bracket must follow at once; `] ]` does not close a list header.
      if (!at(']')) return false;
      step();
    }
    s.kind = array ? Statement::Kind::TableArray : Statement::Kind::Table;
    return true;
  }

  bool key_value(Statement& s) {
    if (!key_path(s.path)) return false;
    skip_blanks();
    if (!at('=')) return false;
    step();
    skip_blanks();
    // Blanks around the value stay outside its offsets: in `days = 30  # x` they cover just `30`.
    s.value_begin = p_;
    if (!value()) return false;
    s.value_end = p_;
    s.kind = Statement::Kind::KeyValue;
    return true;
  }

  // Parts separated by dots, with blanks allowed around each part.
  bool key_path(std::vector<std::string>& path) {
    for (;;) {
      skip_blanks();
      std::string part;
      if (at('"')) {
        if (!basic_string(&part)) return false;
      } else if (at('\'')) {
        if (!literal_string(&part)) return false;
      } else {
        const std::size_t start = p_;
        while (p_ < t_.size() && is_bare_key_char(t_[p_])) step();
        // Catches an empty part, as in `a..b` or a line that starts with `=`.
        if (p_ == start) return false;
        part = std::string(t_.substr(start, p_ - start));
      }
      path.push_back(std::move(part));
      skip_blanks();
      if (!at('.')) return true;
      step();
    }
  }

  bool value() {
    // Triple quotes are tested first, or `"""` would be read as an empty string with a stray quote
    // after it.
    if (at(R"(""")")) return multi_line_string('"');
    if (at("'''")) return multi_line_string('\'');
    if (at('"')) return basic_string(nullptr);
    if (at('\'')) return literal_string(nullptr);
    if (at('[')) return array();
    if (at('{')) return inline_table();
    // A number, boolean, date or time: up to whatever ends a value (a date and time may hold a space).
    const std::size_t start = p_;
    while (!at_line_end() && std::string_view(",]}#").find(t_[p_]) == std::string_view::npos) step();
    while (p_ > start && (t_[p_ - 1] == ' ' || t_[p_ - 1] == '\t')) --p_;
    // False when nothing stands before the end of the line or a closing character, as in `a = #
    // x`.
    return p_ > start;
  }

  // "..." on one line. With `out`, its text with the escapes undone (a key); without, only stepped over.
  bool basic_string(std::string* out) {
    step();
    while (!at_line_end()) {
      const char c = t_[p_];
      if (c == '"') {
        step();
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        if (out != nullptr) out->push_back(c);
        step();
      }
    }
    return false;
  }

  bool escape(std::string* out) {
    step();
    if (out == nullptr) {  // only stepping over: the escaped character cannot end the string
      step();
      return true;
    }
    if (p_ >= t_.size()) return false;
    const char c = t_[p_];
    step();
    // Pairs of an escape letter and the character it gives: 'n' is followed by a line feed.
    static constexpr std::string_view plain = "b\bt\tn\nf\fr\r\"\"\\\\";
    for (std::size_t i = 0; i < plain.size(); i += 2) {
      if (plain[i] == c) {
        out->push_back(plain[i + 1]);
        return true;
      }
    }
    if (c != 'u' && c != 'U') return false;
    const std::size_t digits = c == 'u' ? 4 : 8;
    char32_t cp = 0;
    for (std::size_t i = 0; i < digits; ++i, step()) {
      if (p_ >= t_.size()) return false;
      const char h = t_[p_];
      int v = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (v < 0) return false;
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    // Surrogates and numbers past the last code point have no UTF-8 form.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    util::append_utf8(*out, cp);
    return true;
  }

  // '...' on one line: no escapes.
  bool literal_string(std::string* out) {
    step();
    const std::size_t start = p_;
    while (!at_line_end() && !at('\'')) step();
    if (!at('\'')) return false;
    if (out != nullptr) *out = std::string(t_.substr(start, p_ - start));
    step();
    return true;
  }

  // """...""" or '''...''': up to three quotes close it, and up to two more right before them still
  // belong to the text.
  bool multi_line_string(char quote) {
    step(3);
    while (p_ < t_.size()) {
      // Only the double-quoted form has escapes; stepping over two bytes keeps an escaped quote
      // out of the count below.
      if (quote == '"' && at('\\')) {
        step(2);
        continue;
      }
      if (!at(quote)) {
        step();
        continue;
      }
      std::size_t run = 0;
      while (p_ + run < t_.size() && t_[p_ + run] == quote) ++run;
      if (run >= 3) {
        // Five quotes are two of text and three that close. From a longer run only five are taken,
        // and the rest makes the statement unreadable.
        step(std::min<std::size_t>(run, 5));
        return true;
      }
      step(run);
    }
    return false;
  }

  bool array() {
    step();
    for (;;) {
      skip_trivia();
      // Tested before each item, which lets through both an empty array and a comma after the last
      // item.
      if (at(']')) break;
      if (!value()) return false;
      skip_trivia();
      if (!at(',')) break;
      step();
    }
    if (!at(']')) return false;
    step();
    return true;
  }

  // { a = 1, b.c = "x" } on one line.
  bool inline_table() {
    step();
    skip_blanks();
    if (at('}')) {
      step();
      return true;
    }
    for (;;) {
      // Read only to get past it. A key must follow each comma, so a trailing comma fails, as does
      // a line break between entries.
      std::vector<std::string> key;
      if (!key_path(key)) return false;
      skip_blanks();
      if (!at('=')) return false;
      step();
      skip_blanks();
      if (!value()) return false;
      skip_blanks();
      if (!at(',')) break;
      step();
    }
    if (!at('}')) return false;
    step();
    return true;
  }
};

}  // namespace

// Offsets count from the start of `text`, including a byte order mark. Empty text gives no
// statements.
std::vector<Statement> scan(std::string_view text) {
  return Scanner(text).run();
}

}  // namespace ferrowin::core::toml_lines
