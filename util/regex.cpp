#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.hpp"

#include <pcre2.h>

#include <algorithm>

#include "util/text.hpp"

namespace ferrowin::util {

struct Regex::Code {
  pcre2_code* code = nullptr;
  std::uint32_t capture_count = 0;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// One match-data block per thread, grown to the largest pattern seen, so matching allocates nothing.
struct MatchData {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  ~MatchData() { pcre2_match_data_free(data); }
  // The block is replaced only when a pattern needs more pairs than before: after needs of 3 and
  // then 6, a later need of 3 reuses the block of 6. A pointer obtained earlier on this thread is
  // invalid once the block has been replaced.
  pcre2_match_data* get(std::uint32_t needed) {
    if (needed > pairs) {
      pcre2_match_data_free(data);
      data = pcre2_match_data_create(needed, nullptr);
      pairs = needed;
    }
    return data;
  }
};

thread_local MatchData tls_match_data;

}  // namespace

// Validity is settled here once, so the viewed bytes must not change afterwards.
CheckedText::CheckedText(std::string_view text) : text_(text), valid_(is_valid_utf8(text)) {}

bool CheckedText::boundary(std::size_t pos) const {
  if (pos >= text_.size()) return pos == text_.size();
  return (static_cast<unsigned char>(text_[pos]) & 0xC0) != 0x80;
}

CheckedText CheckedText::sub(std::size_t pos, std::size_t n) const {
  pos = std::min(pos, text_.size());
  const std::string_view part = text_.substr(pos, n);
  if (valid_ && boundary(pos) && boundary(pos + part.size())) return CheckedText(part, true);
  return CheckedText(part);
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), code_(std::make_unique<Code>()) {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & CASELESS) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & EXTENDED) options |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                              &offset, nullptr);
  if (code_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw RegexError("pattern does not compile at offset " + std::to_string(offset) + ": " +
                     reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);  // interpreted matching remains when JIT is unavailable
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &code_->capture_count);
}

// Defined here because destroying the owned Code needs its full type, which the header only
// declares.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::match_at(std::string_view subject, std::size_t start, unsigned options) const {
  if (start > subject.size()) return std::nullopt;
  std::uint32_t pairs = code_->capture_count + 1;
  pcre2_match_data* md = tls_match_data.get(pairs);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       options, md, nullptr);
  if (rc < 0) return std::nullopt;  // no match, or a subject that is not UTF-8
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  std::vector<std::size_t> offsets(2 * static_cast<std::size_t>(pairs));
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    offsets[i] = ov[i] == PCRE2_UNSET ? Match::npos : static_cast<std::size_t>(ov[i]);
  }
  return Match(subject, std::move(offsets));
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
  return match_at(subject, start, 0);
}

bool Regex::search(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return false;
  pcre2_match_data* md = tls_match_data.get(code_->capture_count + 1);
  return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md,
                     nullptr) >= 0;
}

// Checked text skips PCRE2's own check, which reads the whole subject on every call; the engine then
// trusts the start offset too, so one inside a character is refused here instead.
bool Regex::search(const CheckedText& subject, std::size_t start) const {
  if (!subject.valid() || !subject.boundary(start)) return false;
  pcre2_match_data* md = tls_match_data.get(code_->capture_count + 1);
  return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.text().data()), subject.text().size(),
                     start, PCRE2_NO_UTF_CHECK, md, nullptr) >= 0;
}

std::optional<Match> Regex::find(const CheckedText& subject, std::size_t start) const {
  if (!subject.valid() || !subject.boundary(start)) return std::nullopt;
  return match_at(subject.text(), start, PCRE2_NO_UTF_CHECK);
}

// Anchoring both ends inside the matcher lets it try other alternatives: a|ab matches all of "ab",
// though a plain find would stop at "a".
bool Regex::full_match(std::string_view subject) const {
  auto m = match_at(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  return m.has_value();
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  return find_all(subject, 0);
}

std::vector<Match> Regex::find_all(const CheckedText& subject) const {
  if (!subject.valid()) return {};
  return find_all(subject.text(), PCRE2_NO_UTF_CHECK);
}

std::vector<Match> Regex::find_all(std::string_view subject, unsigned first_options) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  unsigned options = first_options;
  while (pos <= subject.size()) {
    auto m = match_at(subject, pos, options);
    if (!m) break;
    // The first call checked the whole subject. After an empty match the search resumes at the same
    // place but may not match empty there again, as Python's finditer does: a longer match starting
    // there is still found, and PCRE2 steps over a whole character otherwise.
    options = PCRE2_NO_UTF_CHECK | (m->end() == m->start() ? PCRE2_NOTEMPTY_ATSTART : 0U);
    pos = m->end();
    out.push_back(std::move(*m));
  }
  return out;
}

int Regex::group_index(std::string_view name) const {
  // PCRE2 expects a terminated name, which a view does not promise.
  std::string key(name);
  int n = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  return n < 0 ? -1 : n;
}

}  // namespace ferrowin::util
