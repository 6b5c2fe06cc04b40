#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex.hpp"
#include "util/time.hpp"

namespace ferrowin::core {

// The longest message body kept, in bytes: past it the rest of a message is dropped, cut on a whole
// character. A page of pasted text stays whole; a runaway message costs no more than this, in memory,
// in the queue and in every answer that lists it. The full text stays in the message's own source.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{1} << 16;

using util::Instant;

// Who wrote a message: someone else ("inbound") or the user ("outbound").
enum class Direction { Inbound, Outbound };

std::string_view to_text(Direction d);
// "inbound" or "outbound"; absent for anything else.
std::optional<Direction> direction_from_text(std::string_view text);

// Source keys.
inline constexpr std::string_view IMESSAGE = "imessage";
inline constexpr std::string_view TELEGRAM = "telegram";
inline constexpr std::string_view WHATSAPP = "whatsapp";
inline constexpr std::string_view ANDROID = "android";
inline constexpr std::string_view INSTAGRAM = "instagram";
inline constexpr std::string_view MESSENGER = "messenger";
inline constexpr std::string_view GMAIL = "gmail";
inline constexpr std::string_view CANVAS = "canvas";

struct Kind {
  std::string_view name;
  std::vector<std::string_view> sources;
};
// The kinds of core::SOURCES ("chat", "mail", "school"), in table order, with their sources.
const std::vector<Kind>& KINDS();
// The sources of a kind by name; absent for a name that is not a kind.
const std::vector<std::string_view>* kind_sources(std::string_view kind);

bool is_chat_source(std::string_view source);
bool is_mail_source(std::string_view source);
bool is_school_source(std::string_view source);

// How a source writes the two numbers of a numeric date: "20/12" is day first, "12/20" month first.
// Unknown where the source does not say.
enum class DateOrder { Unknown, DayFirst, MonthFirst };

// The normalised message record every source emits; (source, guid) identifies a message everywhere.
struct Signal {
  std::string source;
  std::string guid;
  Instant sent_at;
  Direction direction = Direction::Inbound;
  std::string body;
  std::optional<std::string> sender;
  std::optional<std::string> thread_id;
  std::optional<std::string> thread_name;
  bool is_group = false;
  std::vector<std::string> matched;
  std::optional<Instant> stated_due;
  std::string summary;
  // The order of the numbers in the source's own dates, which its writers most likely use in their
  // messages too; a reading aid, left out of the JSON form.
  DateOrder date_order = DateOrder::Unknown;

  // A copy with other prefilter tags.
  Signal with_matched(std::vector<std::string> tags) const;
  // A copy with another group flag.
  Signal with_group(bool group) const;

  friend bool operator==(const Signal&, const Signal&) = default;
};

// Receives each message of a source as soon as it is read, in the order the source gives them.
using SignalSink = std::function<void(Signal&&)>;

// The JSON form: every field but the date order under its own name, instants as ISO 8601 text, absent values
// as null.
nlohmann::ordered_json to_json(const Signal& signal);

// Replaces typographic quotes, dashes, no-break spaces and the ellipsis with plain ASCII punctuation,
// in one pass; every other character passes unchanged. Never fails.
std::string normalize(std::string_view text);

// The text as pattern rules read it: normalised, with each broken UTF-8 sequence read as U+FFFD
// (a pattern engine matches nothing at all in text that is not UTF-8). Never fails.
std::string normalize_for_matching(std::string_view text);

// The same, checked once for the pattern engine: a view of `text` itself when it is valid UTF-8 and
// has nothing to normalise (most messages), else a view of `copy`, which receives the normalised
// form. The result views one of the two, which must outlive it. Never fails.
util::CheckedText checked_for_matching(std::string_view text, std::string& copy);

// The body hash used in export guids: 64-bit FNV-1a over the UTF-8 bytes of the text, taken modulo
// 100000000. The same text gives the same number in every run and on every machine.
std::uint32_t body_hash(std::string_view text);

}  // namespace ferrowin::core
