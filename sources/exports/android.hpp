#pragma once

// The XML backup of an Android phone's texts that the app "SMS Backup & Restore" writes: a `<smses>`
// root holding `<sms>` elements (address, date in milliseconds, type 1 received or 2 sent, body,
// contact_name) and `<mms>` elements (date in milliseconds, msg_box 1 received or 2 sent, the thread's
// addresses joined by "~", contact_name, `<part>` elements whose text/plain ones hold the text, and
// `<addr>` elements whose type 137 is the sender and 151 or 130 the recipients).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sources/exports/common.hpp"

namespace ferrowin::sources::exports {

// The key a phone number or other address is known by in thread and message ids: its digits, the last
// ten of them when there are more (so "+1 555-010-0123" and "(555) 010-0123" are one party, as are a
// country's international and national forms), or, for an address with letters in it (a mail address,
// a sender such as "BANK"), the address trimmed and lower-cased, its first 64 bytes. Empty for an empty
// address. Never fails.
std::string android_party(std::string_view address);

// Reads an Android backup: the file at `location`, or every `.xml` file at any depth in the folder at
// `location`, sorted by path, each read only when its first element is `<smses>`. Messages go to
// `sink` as they are read, with bounded memory whatever the file's size: bodies keep their first
// core::MAX_BODY_BYTES, other attributes a few kilobytes, attachments are passed over unread. Only
// received and sent messages are read (not drafts, the outbox or failed sends), and an MMS without
// text is nothing. A message's id is "an:" + its thread's parties (android_party of each, sorted,
// joined by ",") + ":" + its date in milliseconds + ":" + the body hash, all read from the message
// itself, so a later backup of the same phone gives the same ids; a message met again in a later file
// of the same folder is not given twice. A file cut short gives what precedes the cut; the user name
// is not needed, since the backup says which messages were sent. A missing location gives nothing; a
// file that cannot be read gives nothing of its own; throws ExportError only when the location exists
// but cannot be opened or listed.
void read_android(const fs::path& location, const std::optional<std::string>& user_name,
                  const SignalSink& sink);

// The backup files at `location`: the files read_android reads, with those whose name begins with
// "sms" although their first element is not `<smses>`; those from which no message can be read (each
// is read up to its first message); and those that end part-way, before the backup's closing
// `</smses>` (a copy or upload that stopped). A file is named by its path below the folder given, or
// by its own name when `location` is the file. Never fails: what cannot be opened is left out.
ChatFiles survey_android(const fs::path& location);

}  // namespace ferrowin::sources::exports
