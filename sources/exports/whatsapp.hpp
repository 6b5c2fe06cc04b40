#pragma once

// WhatsApp's plain-text chat export ("Export chat → Without media"), as iOS and Android write it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"
#include "sources/exports/common.hpp"

namespace ferrowin::sources::exports {

// How the first two numbers of a date are ordered when neither says so by itself.
enum class DateOrder { MonthFirst, DayFirst };

// The parts of one message line: the date and time as written, the sender and the body.
struct WhatsAppLine {
  std::string_view date;
  std::string_view hour;
  std::string_view minute;
  std::string_view second;    // empty when the time has no seconds
  std::string_view meridiem;  // empty when the time has no AM or PM
  std::string_view sender;    // untrimmed
  std::string_view body;      // the rest of the line
};

// Splits a line (with its special spaces already made plain) into a message line's parts; absent when
// the line is not a message line and so continues the message before it. Never fails.
std::optional<WhatsAppLine> match_whatsapp_line(std::string_view line);

// The UTC instant a message line's stamp names, read as wall-clock time in `zone`; absent when the
// date or time is impossible. Never fails.
std::optional<util::Instant> whatsapp_stamp(const WhatsAppLine& line, DateOrder order, const util::Zone& zone);

// Whether a message body is one of WhatsApp's own notices (encryption notice, omitted media, deleted
// messages, missed calls, group changes, someone having left). Never fails.
bool is_whatsapp_system_text(std::string_view body);

// Reads a WhatsApp export: the `.txt` file at `location`, or every `.txt` file whose name contains
// "chat" at any depth in the folder at `location`, file by file, giving each message to `sink` as its
// file is read. A missing location gives nothing; a file that cannot be read gives nothing of its own;
// throws ExportError only when the location exists but cannot be opened or listed at all.
void read_whatsapp(const fs::path& location, const std::optional<std::string>& user_name, const SignalSink& sink);

}  // namespace ferrowin::sources::exports
