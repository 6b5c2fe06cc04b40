#pragma once

// WhatsApp's plain-text chat export ("Export chat → Without media"), as iOS and Android write it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sources/exports/common.hpp"
#include "util/time.hpp"

namespace ferrowin::sources::exports {

// The longest message kept, in bytes: a line or a message past it keeps its first 64 KiB (cut on a
// whole character). A chat message is a few hundred bytes at most; a page of pasted text stays whole,
// and a runaway line (a corrupted file, a pasted log) costs no more than this.
inline constexpr std::size_t MAX_MESSAGE_BYTES = core::MAX_BODY_BYTES;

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
std::optional<util::Instant> whatsapp_stamp(const WhatsAppLine& line, DateOrder order,
                                            const util::Zone& zone);

// Whether a message body is one of WhatsApp's own notices (encryption notice, omitted media, deleted
// messages, missed calls, group changes, someone having left). Never fails.
bool is_whatsapp_system_text(std::string_view body);

// The id an earlier version of this reader gave the message, when it differs from its id today:
// iPhone chats ("_chat.txt") were known by the folder they had been unpacked into, "wa:<folder>:…",
// so the same export unpacked twice gave every message twice. The collection pass counts a message
// whose earlier id is already recorded as seen, so that an upgrade does not queue it again. Absent
// for every other message. Never fails.
std::optional<std::string> earlier_guid(const core::Signal& signal);

// Reads a WhatsApp export: the `.txt` file at `location`, or every `.txt` file whose name contains
// "chat" at any depth in the folder at `location`, file by file, giving each message to `sink` as its
// file is read. A `.zip` archive (at `location`, or in the folder with "chat" in its name) is read in
// place: its `.txt` entries whose names contain "chat" are read as files (see ZipArchive for which
// entries are refused). A missing location gives nothing; a file that cannot be read gives nothing of its
// own; throws ExportError only when the location exists but cannot be opened or listed at all.
void read_whatsapp(const fs::path& location, const std::optional<std::string>& user_name,
                   const SignalSink& sink);

// The chat files at `location`, found as read_whatsapp finds them, and those from which no message
// can be read: no line of them is a message line whose stamp names a real time (a form of stamp this
// reader does not know, or not a chat at all). A file is named by its path below the folder given
// (its own name when `location` is the file), one inside an archive by the archive's and its own.
// Each file is read up to its first message. Never fails: what cannot be opened is left out.
ChatFiles survey_whatsapp(const fs::path& location);

}  // namespace ferrowin::sources::exports
