/*
 * Turns one decoded request into the text a model is asked with, and describes the JSON its answer
 * must have. `build_prompt` lays out the recent conversation, then the labelled target message
 * between triple quotes, then the date if there is one. Text of unknown length goes through
 * `first_graphemes`, which leaves the search for the cut to `cut_point` and its ICU iterator.
 * `verdict_schema` holds the answer's shape, and `schema_note` renders that same object as prompt
 * text, so the two cannot drift apart.
 */
#include "tools/judge/prompt.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

namespace ferrowin::judge {

const std::string_view INSTRUCTIONS =
    "You read one message from a person's texts or email and decide whether it belongs on their calendar or "
    "to-do list.\n\n"
    "Schedulable: a specific upcoming plan, meeting, appointment, class, shift, event invitation, deadline, "
    "bill "
    "or payment due, or something someone promised to do by a certain time.\n\n"
    "Not schedulable: things that already happened, jokes and banter, a day mentioned in passing, general "
    "routines, questions already answered, advertising, delivery notices, verification codes, and news.\n\n"
    "Use the surrounding conversation to understand the TARGET message, but judge only the TARGET message.";

namespace {

constexpr std::size_t CONTEXT_LINES = 8;
constexpr std::size_t CONTEXT_CHARS = 240;
constexpr std::size_t TEXT_CHARS = 1200;
constexpr std::string_view QUOTES = "\"\"\"";

// One character break iterator per thread, made on first use: opening one loads ICU's rules, which
// costs far more than using it.
icu::BreakIterator* character_breaks() {
  // A failed creation is kept as null for the life of the thread and is not tried again, so
  // callers must handle null; `cut_point` then counts code points instead.
  thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return breaks.get();
}

// Byte offset just past the first `n` clusters (code points when ICU cannot break the text).
std::size_t cut_point(std::string_view text, std::size_t n) {
  // One `status` runs through both ICU calls: ICU functions return at once when handed a failed
  // status, so a failed open also makes `setText` a no-op, and the single check below covers both.
  UErrorCode status = U_ZERO_ERROR;
  UText source = UTEXT_INITIALIZER;
  utext_openUTF8(&source, text.data(), static_cast<int64_t>(text.size()), &status);
  icu::BreakIterator* breaks = character_breaks();
  if (breaks) breaks->setText(&source, status);
  std::size_t end = 0;
  if (breaks && U_SUCCESS(status)) {
    // On UTF-8 text ICU's positions are byte offsets.
    breaks->first();
    // Each `next` moves one cluster on. For "e", a combining acute accent (2 bytes) and "x" with
    // `n` = 1, the first boundary is 3, so the accent stays with its letter. DONE means the text
    // ran out before `n` clusters, so all of it is kept.
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t next = breaks->next();
      if (next == icu::BreakIterator::DONE) {
        end = text.size();
        break;
      }
      end = static_cast<std::size_t>(next);
    }
  } else {
    std::size_t count = 0;
    while (end < text.size() && count < n) {
      // Steps over the lead byte, then over continuation bytes (10xxxxxx). For "é", bytes C3 A9,
      // `end` goes from 0 to 2 and `count` rises by one.
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      ++count;
    }
  }
  utext_close(&source);
  return end;
}

}  // namespace

std::string first_graphemes(std::string_view text, std::size_t n) {
  // A cluster is at least one byte, so short text needs no breaking.
  if (text.size() <= n) return std::string(text);
  return std::string(text.substr(0, cut_point(text, n)));
}

std::string build_prompt(const Request& request) {
  std::string prompt;
  if (!request.context.empty()) {
    prompt += "Conversation around it:\n";
    // With 11 lines this starts at index 3 and keeps 3 to 10. The comparison comes first because
    // the subtraction is unsigned and would wrap for shorter conversations.
    const std::size_t start =
        request.context.size() > CONTEXT_LINES ? request.context.size() - CONTEXT_LINES : 0;
    for (std::size_t i = start; i < request.context.size(); ++i) {
      const ContextLine& line = request.context[i];
      prompt += "- ";
      // Any sender other than exactly "me" is shown as "Them".
      prompt += line.from == "me" ? "Me" : "Them";
      prompt += ": ";
      prompt += first_graphemes(line.text, CONTEXT_CHARS);
      prompt += "\n";
    }
    prompt += "\n";
  }
  prompt += "TARGET message from ";
  // An absent `from` does not compare equal to "me", so it falls through to `who`. When the sender
  // is "me", `who` is ignored.
  if (request.from == "me") {
    prompt += "Me (the person you are helping)";
  } else if (request.who && !request.who->empty()) {
    prompt += *request.who;
  } else {
    prompt += "Them";
  }
  if (request.sent) prompt += ", sent " + *request.sent;
  prompt += ":\n";
  prompt += QUOTES;
  prompt += "\n";
  prompt += first_graphemes(request.text, TEXT_CHARS);
  prompt += "\n";
  prompt += QUOTES;
  prompt += "\n";
  if (request.date) prompt += "\nThe date it seems to refer to: " + *request.date + "\n";
  return prompt;
}

// Built once, on the first call. `ordered_json` keeps insertion order, which plain `json` would
// replace with alphabetical order, so the order of the assignments below is the order the model
// sees.
const nlohmann::ordered_json& verdict_schema() {
  static const nlohmann::ordered_json schema = [] {
    using nlohmann::ordered_json;
    ordered_json properties;
    properties["reason"] = {
        {"type", "string"},
        {"description", "One short phrase, under 12 words, saying what the TARGET message is really about"}};
    properties["schedulable"] = {
        {"type", "boolean"},
        {"description",
         "true only if the TARGET message is about a specific upcoming event, plan, meeting, appointment, "
         "deadline, "
         "payment or promise that this person should put on their calendar or to-do list"}};
    properties["confidence"] = {{"type", "integer"},
                                {"minimum", 0},
                                {"maximum", 100},
                                {"description", "How sure you are of that answer, from 0 to 100"}};
    properties["title"] = {{"type", "string"},
                           {"description",
                            "If schedulable, a calendar title of 2 to 6 words naming the thing and the other "
                            "person, like 'Dinner with "
                            "Jess' or 'Send invoice to Mark'. Otherwise empty."}};
    ordered_json out;
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["required"] = {"reason", "schedulable", "confidence", "title"};
    out["additionalProperties"] = false;
    return out;
  }();
  return schema;
}

// `build_prompt` ends with a newline, so the leading one here leaves a blank line before the note
// when it is appended.
std::string schema_note() {
  return "\nAnswer with one JSON object that follows this JSON schema, named Verdict:\n" +
         verdict_schema().dump() + "\n";
}

}  // namespace ferrowin::judge
