/*
 * Builds a repeatable list of 15000 short texts to feed the judgement patterns. texts() joins
 * words drawn from VOCABULARY, each passed through mangle_case, then appends 3000 generated
 * phrases. One engine with a constant seed serves both the word choice and the case changes, so
 * adding a draw or a vocabulary entry shifts the texts that come after it.
 */
#pragma once

// Texts built from the words the judgement patterns look for, in odd cases and spacings, so that near
// misses and overlaps are common; then everyday messages from the phrase generator.

#include <random>
#include <string>
#include <vector>

#include "bench/generators/phrases.hpp"

namespace ferrowin::judgement::rule_texts {

// An entry may be a phrase, punctuation, a line break or non-ASCII text. An entry listed twice,
// such as "gonna", is drawn twice as often.
inline constexpr const char* VOCABULARY[] = {
    "today", "tonight", "tomorrow", "tmrw", "tmr", "tmw", "tmmrw", "2morrow", "2mrw", "2nite", "tonite",
    "yesterday", "last", "night", "this", "morning", "afternoon", "evening", "week", "weekend", "next", "month",
    "mon", "monday", "tue", "tues", "tuesday", "wed", "weds", "wednesday", "thu", "thur", "thurs", "thursday",
    "fri", "friday", "sat", "saturday", "sun", "sunday", "jan", "feb", "mar", "march", "apr", "may", "jun",
    "jul", "aug", "sep", "sept", "oct", "nov", "dec", "the", "on", "of", "1st", "2nd", "3rd", "15th", "31st",
    "5", "12", "3/4", "1/2", "20/12", "24/7", "12/25/24", "2025-03-09", "at", "@", "3pm", "10am", "7:30", "14:00", "2-4pm",
    "10-2pm", "noon", "midday", "midnight", "eod", "eow", "eom", "cob", "end", "close of business", "in", "2",
    "hours", "a few", "days", "half an hour", "ago", "two", "couple", "deadline", "due", "by", "asap",
    "no later than", "cutoff", "cut off", "expire", "meeting", "call", "zoom", "appointment", "reschedule",
    "confirm", "book", "booked", "calendar", "invite", "can you", "could you", "please", "don't forget", "dont",
    "remember to", "make sure", "i'll", "ill", "i will", "we'll", "well", "promise", "on it", "send it",
    "sending", "over", "get back to you", "invoice", "quote", "$", "$40", "paid", "pay", "refund", "let's",
    "lets", "wanna", "free", "around", "are", "u", "r", "you", "what time", "when", "lemon", "cake?",
    "actually", "instead of", "can't", "make it", "wont", "rain check", "raincheck", "party", "bbq", "rsvp",
    "show", "concert", "pick up", "drop off", "look at", "gonna", "got it", "will do", "5ish", "7-ish",
    "breakfast", "lunch", "dinner", "after work", "every", "each", "usually", "was", "went", "did", "saw",
    "?", "!", ".", ";", "\n", "need", "it", "must be", "done", "before", "owe", "venmo", "mind if", "share",
    "check", "imma", "push", "back", "move", "not", "gonna", "busy", "function", "join us", "you're invited",
    "\xE2\x84\xAA", "\xC5\xBF", "\xC4\xB0", "\xD9\xA1\xD9\xA0", "\xD9\xA5pm", "\xF0\x9F\x91\x8D",
};

inline std::string mangle_case(std::string word, std::mt19937_64& rng) {
  // One roll covers the whole word: 0 or 1 puts it in capitals, 2 raises only a leading letter,
  // and 3 to 9 leave it alone. On a roll of 2, "3pm" stays as it is because its first character is
  // a digit.
  const auto roll = rng() % 10;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char& c = word[i];
    // Bytes of multi-byte UTF-8 characters fall outside a to z, so they are never altered.
    if (c < 'a' || c > 'z') continue;
    if (roll < 2 || (roll == 2 && i == 0)) c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

inline std::vector<std::string> texts() {
  std::vector<std::string> out;
  std::mt19937_64 rng(20250305);
  // A plain space has three chances in seven. The empty separator glues words together, so "mon"
  // and "5" become "mon5".
  const char* separators[] = {" ", " ", " ", "", "  ", "\t", ", "};
  for (int i = 0; i < 12000; ++i) {
    std::string text;
    const auto words = 1 + rng() % 9;
    // Drawn once per text, so all its gaps look alike.
    const char* sep = separators[rng() % std::size(separators)];
    for (std::size_t w = 0; w < words; ++w) {
      if (w) text += sep;
      text += mangle_case(VOCABULARY[rng() % std::size(VOCABULARY)], rng);
    }
    out.push_back(std::move(text));
  }
  bench::Dice dice(9);
  for (int i = 0; i < 3000; ++i) {
    // The kinds rotate, giving 1000 phrases of each.
    out.push_back(bench::phrase(dice, static_cast<bench::PhraseKind>(i % 3)));
  }
  return out;
}

}  // namespace ferrowin::judgement::rule_texts
