#include "calendar/ics.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <exception>
#include <vector>

#include "calendar/days.hpp"
#include "platform/opener.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace ferrowin::calendar {

namespace {

// iCalendar allows at most 75 octets on a physical line, the leading space of a continuation included.
constexpr std::size_t FOLD_OCTETS = 75;

// A link goes into the document unescaped, so one holding a line break could add lines of its own.
bool holds_controls(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::vector<std::string> event_lines(const EventPlan& plan, const util::Instant& now) {
  const std::string title = ics_escape(util::to_valid_utf8(plan.title));
  const std::string uid =
      (plan.key ? event_id(*plan.key) : random_uuid()) + "@" + std::string(ICS_UID_DOMAIN);
  std::vector<std::string> lines{"BEGIN:VCALENDAR",
                                 "VERSION:2.0",
                                 "PRODID:-//Ferrowin//EN",
                                 "CALSCALE:GREGORIAN",
                                 "METHOD:PUBLISH",
                                 "BEGIN:VEVENT",
                                 "UID:" + uid,
                                 "DTSTAMP:" + days::utc_stamp(now)};
  if (plan.all_day) {
    const date::local_days day = days::day_of(*plan.due);
    lines.push_back("DTSTART;VALUE=DATE:" + days::day_text(day, true));
    lines.push_back("DTEND;VALUE=DATE:" + days::day_text(day + date::days{1}, true));
  } else {
    const EventWindow window = event_window(*plan.due, plan.end);
    lines.push_back("DTSTART:" + days::utc_stamp(window.start));
    lines.push_back("DTEND:" + days::utc_stamp(window.end));
  }
  lines.push_back("SUMMARY:" + title);
  lines.push_back("DESCRIPTION:" + ics_escape(util::to_valid_utf8(plan.notes)));
  if (plan.link && !holds_controls(*plan.link)) lines.push_back("URL:" + util::to_valid_utf8(*plan.link));
  if (!plan.all_day) {
    lines.insert(lines.end(),
                 {"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:" + title, "TRIGGER:-PT30M", "END:VALARM"});
  }
  lines.insert(lines.end(), {"END:VEVENT", "END:VCALENDAR"});
  return lines;
}

}  // namespace

std::string ics_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case ';':
        out += "\\;";
        break;
      case ',':
        out += "\\,";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        // A CR would end the content line as surely as a LF does; CR LF is one line break.
        out += "\\n";
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string ics_fold(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / 70 * 3);
  std::size_t room = FOLD_OCTETS;
  bool first = true;
  while (!line.empty()) {
    std::string_view piece = util::utf8_prefix(line, room);
    // Only broken text could give nothing here; a single byte still moves the fold on.
    if (piece.empty()) piece = line.substr(0, 1);
    if (!first) out += "\r\n ";
    out += piece;
    line.remove_prefix(piece.size());
    first = false;
    room = FOLD_OCTETS - 1;
  }
  return out;
}

std::string build_ics(const EventPlan& plan, const util::Instant& now) {
  if (!plan.due) throw PlannerError(NO_DATE);
  std::string out;
  for (const std::string& line : event_lines(plan, now)) {
    out += ics_fold(line);
    out += "\r\n";
  }
  return out;
}

std::string random_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw PlannerError("The system's random source failed, so no calendar file was made.");
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 0x0F];
  }
  return out;
}

std::filesystem::path write_ics_file(std::string_view document, const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder.empty() ? util::temp_folder() : folder;
  // The folder is shared with other users: the name is unguessable, and a name someone placed there
  // first (a link to elsewhere, say) is never written through or replaced.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path path = dir / ("ferrowin-" + random_uuid().substr(0, 8) + ".ics");
    try {
      if (util::write_new_file_atomic(path, document)) return path;
    } catch (const util::FileError& error) {
      throw PlannerError("Could not write the calendar file: " + std::string(error.what()));
    }
  }
  throw PlannerError("Could not write the calendar file: no free name in " + dir.string());
}

Scheduled add_by_ics(const EventPlan& plan, const FileOpener& open, const std::filesystem::path& folder) {
  const std::filesystem::path path = write_ics_file(build_ics(plan), folder);
  try {
    // The file is there for the user whether or not an application took it, so the opener's answer
    // does not change the result.
    if (open) {
      open(path.string());
    } else {
      platform::open_with_default_app(path.string());
    }
  } catch (const std::exception&) {
  }
  return Scheduled{.how = std::string(ROUTE_ICS)};
}

FileOpener noting_opener(const FileOpener& open, IcsHandover& handover) {
  return [open, &handover](const std::string& path) {
    handover.file = path;
    if (open) {
      handover.answer = open(path) ? platform::Opened::yes : platform::Opened::refused;
    } else {
      handover.answer = platform::open_and_wait(path, ICS_OPEN_WAIT);
    }
    return handover.answer == platform::Opened::yes;
  };
}

void require_opened(const IcsHandover& handover) {
  if (handover.file.empty() || handover.answer == platform::Opened::yes) return;
  const std::string where = handover.file.string();
  if (handover.answer == platform::Opened::no_answer) {
    throw PlannerError("Your calendar app had not opened the event after " +
                       std::to_string(ICS_OPEN_WAIT.count()) + " seconds. If it does not appear, open " +
                       where + " to add it.");
  }
  throw PlannerError("Your calendar app did not open the event. The event is saved as " + where +
                     " — open that file to add it.");
}

}  // namespace ferrowin::calendar
