#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::util {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Byte offsets of one match and its capture groups in the subject it was found in. It views that
// subject, which must outlive it.
class Match {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  Match(std::string_view subject, std::vector<std::size_t> ovector)
      : subject_(subject), ovector_(std::move(ovector)) {}

  std::size_t groups() const { return ovector_.size() / 2; }
  // Whether group `i` took part in the match (group 0 always does).
  bool has(std::size_t i) const { return i < groups() && ovector_[2 * i] != npos; }
  std::size_t start(std::size_t i = 0) const { return i < groups() ? ovector_[2 * i] : npos; }
  std::size_t end(std::size_t i = 0) const { return i < groups() ? ovector_[2 * i + 1] : npos; }
  // The text of group `i`; empty when the group did not take part.
  std::string_view str(std::size_t i = 0) const {
    return has(i) ? subject_.substr(start(i), end(i) - start(i)) : std::string_view{};
  }

 private:
  std::string_view subject_;
  std::vector<std::size_t> ovector_;
};

// Text checked once for valid UTF-8, so that several patterns can search it without each checking it
// again. It views the text, which must outlive it.
class CheckedText {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  explicit CheckedText(std::string_view text);
  std::string_view text() const { return text_; }
  bool valid() const { return valid_; }
  std::size_t size() const { return text_.size(); }
  // The `n` bytes from `pos` (clamped to the text), valid without a second check when the text is and
  // both ends lie on character boundaries; a part cut inside a character is checked on its own.
  CheckedText sub(std::size_t pos, std::size_t n = npos) const;
  // Whether `pos` is the start of a character or the end of the text (false past the end).
  bool boundary(std::size_t pos) const;

 private:
  CheckedText(std::string_view text, bool valid) : text_(text), valid_(valid) {}
  std::string_view text_;
  bool valid_;
};

// A PCRE2 pattern compiled once with UTF and Unicode properties on, JIT-compiled when the platform
// allows. Matching is safe from several threads at once. Subjects must be UTF-8; a subject that is
// not valid UTF-8 never matches.
class Regex {
 public:
  enum Flag : unsigned {
    NONE = 0,
    CASELESS = 1U << 0,
    MULTILINE = 1U << 1,
    DOTALL = 1U << 2,
    EXTENDED = 1U << 3
  };

  // Throws RegexError naming the offset and the problem when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `start`, or absent.
  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  // Whether there is a match at or after `start`; allocates nothing, for hot paths.
  bool search(std::string_view subject, std::size_t start = 0) const;
  // The same for text checked beforehand, without checking it again; text that is not valid UTF-8
  // never matches. A `start` that is not a character boundary finds no match, as above.
  bool search(const CheckedText& subject, std::size_t start = 0) const;
  std::optional<Match> find(const CheckedText& subject, std::size_t start = 0) const;
  std::vector<Match> find_all(const CheckedText& subject) const;
  // Whether the pattern matches the whole subject.
  bool full_match(std::string_view subject) const;
  // Every non-overlapping match, left to right, as Python's finditer gives them: after an empty match
  // the next may start at the same place only if it is not empty.
  std::vector<Match> find_all(std::string_view subject) const;
  // The number of a named group, or -1 when the pattern has no such name.
  int group_index(std::string_view name) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::optional<Match> match_at(std::string_view subject, std::size_t start, unsigned options) const;
  std::vector<Match> find_all(std::string_view subject, unsigned first_options) const;
  struct Code;
  std::string pattern_;
  std::unique_ptr<Code> code_;
};

}  // namespace ferrowin::util
