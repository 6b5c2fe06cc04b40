#pragma once

// One Gmail message as a Signal: the filters for bulk mail and robot senders, the start of an
// attached invitation, and the record built from a message resource (format "full").

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/signal.hpp"
#include "sources/gmail/mime.hpp"
#include "util/time.hpp"

namespace ferrowin::sources::gmail {

// Whether the headers declare bulk mail: a list, feedback, campaign or auto-reply header, or a
// `precedence` of bulk, junk, list or auto_reply.
bool is_bulk(const Headers& headers);

// Whether a mail reads as machine-made for many, whatever its headers say: an order, shipping or
// receipt notice by its subject, or a newsletter's footer (unsubscribe, email preferences, "view in
// your browser") in its text. Case is ignored; never throws.
bool reads_as_bulk(std::string_view subject, std::string_view text);

// Whether an address's local part (before its first "@") is a word of senders that cannot be replied
// to (no-reply, notifications, mailer-daemon, ...), alone or followed by "-", "_", "." or "+" and more;
// case is ignored.
bool is_robot_sender(std::string_view address);

// When the first event of an iCalendar text begins: its DTSTART date and time in UTC when written
// with "Z", else as wall-clock time in `zone` (a date alone is midnight there). Absent when there is
// no complete event, no readable DTSTART or an impossible date. Never throws.
std::optional<util::Instant> meeting_start(std::string_view ics,
                                           const util::Zone& zone = util::Zone::machine());

// Why a message resource gave no Signal.
enum class Dropped {
  None,        // it gave one
  Unreadable,  // not a message resource (not JSON, no id)
  Bulk,        // declared bulk and no invitation
  Robot,       // from a sender that cannot be replied to, and no invitation
  Empty,       // neither subject nor body
  Undated,     // no `internalDate`
};

// What reading one message resource gave.
struct MessageRead {
  std::optional<core::Signal> signal;
  Dropped dropped = Dropped::None;
};

// Fetches one attachment of the message being read: the attachment's data (URL-safe Base64, the
// `data` of the attachments answer), or absent when the request is refused.
using AttachmentFetch = std::function<std::optional<std::string>(const std::string& attachment_id)>;

// Reads one message resource of the mailbox `mailbox` (its address) into a Signal, or says why it was
// dropped. `fetch_attachment` is asked at most once, only for a kept message whose invitation lies in
// an attachment; it may be empty, which reads as a refusal. Invitation times without "Z" are read in
// `zone`. Bad input of any kind gives Dropped::Unreadable or empty text, never an exception from here
// (what `fetch_attachment` throws passes through).
MessageRead read_message(std::string_view resource_json, std::string_view mailbox,
                         const AttachmentFetch& fetch_attachment,
                         const util::Zone& zone = util::Zone::machine());
// The same from a resource already parsed.
MessageRead read_resource(const nlohmann::json& resource, std::string_view mailbox,
                          const AttachmentFetch& fetch_attachment,
                          const util::Zone& zone = util::Zone::machine());

}  // namespace ferrowin::sources::gmail
