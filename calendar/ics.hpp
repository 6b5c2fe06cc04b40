#pragma once

// The `.ics` route: one event as an iCalendar document, written to a private file in the user's
// temporary folder and handed to the desktop's calendar application.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "calendar/writer.hpp"
#include "platform/opener.hpp"
#include "util/time.hpp"

namespace ferrowin::calendar {

// The UID's domain-style suffix, naming the product.
inline constexpr std::string_view ICS_UID_DOMAIN = "ferrowin.local";

// A text value escaped for iCalendar: backslash, ";" and "," get a backslash, and each line break (LF,
// CR LF or a lone CR) becomes "\n". Never fails.
std::string ics_escape(std::string_view text);

// One content line folded to at most 75 octets per physical line (continuations start with a space),
// never inside a UTF-8 sequence, joined with CR LF; no trailing CR LF. Never fails.
std::string ics_fold(std::string_view line);

// The complete iCalendar document for one event, CR LF line ends, stamped `now`: UID from the key's
// event id (a random UUID without a key), timed events in UTC with a 30-minute alarm, all-day ones as
// one day (an end is ignored). A link holding control characters is left out. Throws PlannerError
// NO_DATE when `due` is absent.
std::string build_ics(const EventPlan& plan, const util::Instant& now = util::now_utc());

// A random version-4 UUID in its hyphenated lower-case form. Throws PlannerError when the system's
// random source fails.
std::string random_uuid();

// Writes `document` to a new file "ferrowin-" + 8 random hex digits + ".ics" in `folder` (the user's
// temporary folder when empty), owner-only and whole, never replacing an existing file; returns its
// path. Throws PlannerError when it cannot be written.
std::filesystem::path write_ics_file(std::string_view document, const std::filesystem::path& folder = {});

// The `.ics` route: builds the document, writes it and hands its path to `open` (the platform's
// opener when empty), ignoring the opener's answer. Returns route "ics" with no id and no link.
// Throws PlannerError as build_ics and write_ics_file do.
Scheduled add_by_ics(const EventPlan& plan, const FileOpener& open = {},
                     const std::filesystem::path& folder = {});

// How long the desktop's opener may take to say whether it opened an `.ics` file.
inline constexpr std::chrono::seconds ICS_OPEN_WAIT{10};

// What became of the `.ics` file handed to the desktop's calendar application.
struct IcsHandover {
  std::filesystem::path file{};  // empty while no file was handed over
  platform::Opened answer = platform::Opened::yes;
};

// An opener for EventRoutes that hands the file on through `open` (when empty, the desktop's opener,
// waiting up to ICS_OPEN_WAIT; an `open` answering false counts as refused) and notes the file and the
// answer in `handover`, which must outlive it.
FileOpener noting_opener(const FileOpener& open, IcsHandover& handover);

// Throws PlannerError naming the file, so the user can open it themselves, when the opener refused it
// or did not answer in time; does nothing when it opened it or no file was handed over.
void require_opened(const IcsHandover& handover);

}  // namespace ferrowin::calendar
