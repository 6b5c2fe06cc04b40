#pragma once

// Reading the words of a mail: the new top of its body, and a one-line statement of what it wants.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowin::sources::gmail {

// Characters of cleaned body kept.
inline constexpr std::size_t BODY_LIMIT = 1200;
// The longest summary, in characters, its ellipsis included.
inline constexpr std::size_t SUMMARY_CHARS = 160;

// The body cut where quoted history or invitation boilerplate begins, links turned into spaces,
// white space collapsed (at most one blank line in a row), trimmed and kept to BODY_LIMIT characters.
// Invalid UTF-8 is read as U+FFFD. Never throws.
std::string clean(std::string_view text);

// The sentence of `body` that most looks like what the mail wants, without greeting, sign-off or a
// repeat of `subject`, at most SUMMARY_CHARS characters (cut at a word and ended with "…" when longer);
// empty when no sentence is long enough. Never throws.
std::string summarise(std::string_view body, std::string_view subject = "");

}  // namespace ferrowin::sources::gmail
