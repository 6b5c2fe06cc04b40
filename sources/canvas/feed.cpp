/*
 * Turns the text of a Canvas calendar feed into assignments ordered by due time, and tidies the
 * course names and addresses that belong to them. parse() repairs the UTF-8, unfolds the lines,
 * cuts the text into events, keeps those whose UID marks an assignment, and has build() fill a
 * signal for each. Unfolding has to come before properties are read, because one property may be
 * spread over several lines. An unreadable date in a kept event throws CanvasError and ends the
 * whole parse, not just that event.
 */
#include "sources/canvas/feed.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::canvas {

namespace {

using util::Instant;
using util::Regex;

constexpr std::string_view BEGIN_EVENT = "BEGIN:VEVENT";
constexpr std::string_view END_EVENT = "END:VEVENT";
// How much of an unreadable date an error message quotes.
constexpr std::size_t QUOTED_CHARS = 40;

struct Property {
  std::string params;  // the name's text after its first ";" (possibly empty)
  std::string value;   // unescaped
};
using Event = std::map<std::string, Property, std::less<>>;

struct Due {
  Instant at;
  // True when the feed gave only a date; `at` is then 23:59 of that day in the chosen zone.
  bool all_day = false;
};

// Case is ignored and only the start of the UID counts: "event-assignment-12",
// "event-sub-assignment-12" and "event-assignment-override-12" match, "event-calendar-event-12"
// does not.
const Regex& assignment_uid() {
  static const Regex pattern(R"(\Aevent-(?:sub-)?assignment(?:-override)?-)", Regex::CASELESS);
  return pattern;
}

// Digits are ASCII on purpose: with Unicode properties on, \d would take other scripts' digits too.
const Regex& course_code() {
  static const Regex pattern(R"(\b([A-Z]{2,4})\s+([A-Z]?[0-9]{2,4}[A-Z]{0,2})\b)");
  return pattern;
}

// Group 1 is the scheme. Group 2 is everything up to the next "/", "?", "#" or white space, so it
// may still hold user information and a port.
const Regex& scheme_and_host() {
  static const Regex pattern(R"(\A([A-Za-z][A-Za-z0-9+.\-]*)://([^/?#\s]+))");
  return pattern;
}

// Folded lines joined: CR LF read as LF, then each line feed (with a CR before it) that a space or a
// tab follows is taken out together with that space or tab.
std::string unfold(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  std::string out;
  out.reserve(lf.size());
  const auto blank = [&](std::size_t i) { return i < lf.size() && (lf[i] == ' ' || lf[i] == '\t'); };
  for (std::size_t i = 0; i < lf.size(); ++i) {
    // The first pass took one CR from each CR LF, so a CR is left before a line feed only where
    // the feed had at least two in a row.
    if (lf[i] == '\r' && i + 1 < lf.size() && lf[i + 1] == '\n' && blank(i + 2)) {
      i += 2;
    } else if (lf[i] == '\n' && blank(i + 1)) {
      i += 1;
    } else {
      out += lf[i];
    }
  }
  return out;
}

// Builds a new string and resumes the search behind each match, so text just put in is not
// searched again in the same call.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t last = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, last)) {
    out.append(text, last, at - last);
    out.append(to);
    last = at + from.size();
  }
  out.append(text, last);
  text = std::move(out);
}

std::string unescape(std::string_view value) {
  std::string text(value);
  replace_every(text, "\\,", ",");
  replace_every(text, "\\;", ";");
  replace_every(text, "\\n", "\n");
  replace_every(text, "\\\\", "\\");
  return text;
}

// The properties of one event's text; a later property with the same key replaces an earlier one.
Event read_event(std::string_view piece) {
  Event event;
  piece = util::trim(piece);
  std::size_t pos = 0;
  while (pos < piece.size()) {
    std::size_t end = piece.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = piece.size();
    const std::string_view line = piece.substr(pos, end - pos);
    // CR LF is stepped over as one break. On the last line `end` is the size of the piece, so
    // `pos` lands one past it and the loop stops.
    pos = end + (piece.substr(end, 2) == "\r\n" ? 2 : 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::size_t semi = name.find(';');
    std::string key(name.substr(0, semi));
    // property() is asked for upper-case names, so keys are stored that way:
    // "dtstart;VALUE=DATE:20250301" gives key "DTSTART", params "VALUE=DATE" and value "20250301".
    for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const std::string params(semi == std::string_view::npos ? std::string_view() : name.substr(semi + 1));
    event[key] = Property{params, unescape(line.substr(colon + 1))};
  }
  return event;
}

// The events of unfolded feed text: each piece after a "BEGIN:VEVENT", cut at its first "END:VEVENT".
std::vector<Event> read_events(std::string_view text) {
  std::vector<Event> events;
  std::size_t begin = text.find(BEGIN_EVENT);
  while (begin != std::string_view::npos) {
    const std::size_t start = begin + BEGIN_EVENT.size();
    const std::size_t next = text.find(BEGIN_EVENT, start);
    std::string_view piece = text.substr(start, next == std::string_view::npos ? next : next - start);
    // An event without an end marker keeps its text up to the next begin marker or the end of the
    // feed, because substr() accepts npos as a length.
    piece = piece.substr(0, piece.find(END_EVENT));
    events.push_back(read_event(piece));
    begin = next;
  }
  return events;
}

// The pointer leads into `event` and is good only as long as that event lives; null means the
// property is missing.
const Property* property(const Event& event, std::string_view key) {
  const auto found = event.find(key);
  return found == event.end() ? nullptr : &found->second;
}

// A "VALUE=DATE" parameter; "VALUE=DATE-TIME" is a time, not a bare date.
bool is_bare_date(std::string_view params) {
  while (true) {
    const std::size_t semi = params.find(';');
    if (util::ascii_lower(util::trim(params.substr(0, semi))) == "value=date") return true;
    if (semi == std::string_view::npos) return false;
    params.remove_prefix(semi + 1);
  }
}

// Reads exactly `count` ASCII digits; text that is too short, a sign or a blank gives no value,
// unlike parsers that would skip or accept them.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<date::year_month_day> read_day(std::string_view text) {
  const auto y = digits(text, 0, 4), m = digits(text, 4, 2), d = digits(text, 6, 2);
  if (!y || !m || !d) return std::nullopt;
  const date::year_month_day day{date::year{*y}, date::month{static_cast<unsigned>(*m)},
                                 date::day{static_cast<unsigned>(*d)}};
  // Refuses days the calendar does not have: "20250230" passes the digit checks but fails here.
  return day.ok() ? std::optional(day) : std::nullopt;
}

// YYYYMMDDTHHMMSS (with a closing "Z" when `utc`) exactly; absent for anything else.
std::optional<Instant> read_stamp(std::string_view value, bool utc, const util::Zone& tz) {
  // The length is tested first, which makes reading value[8] valid: "20250301T235900" has 15
  // characters, and a closing "Z" makes 16.
  if (value.size() != (utc ? 16U : 15U) || value[8] != 'T') return std::nullopt;
  const auto day = read_day(value);
  const auto h = digits(value, 9, 2), m = digits(value, 11, 2), s = digits(value, 13, 2);
  if (!day || !h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  const auto time = std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s);
  // With "Z" the digits are a moment in UTC, shown in `tz`; without it they are taken as
  // wall-clock time in `tz` itself.
  if (utc) return tz.localize(Instant(util::SysMicros(date::sys_days(*day) + time)));
  return tz.at_local(util::LocalMicros(date::local_days(*day) + time));
}

Due read_due(const Property& p, const util::Zone& tz) {
  std::optional<Instant> at;
  const bool all_day = is_bare_date(p.params);
  if (all_day) {
    // A bare date is Canvas's end-of-day deadline exported without a time: midnight would move it a
    // day early.
    if (auto day = read_day(p.value.substr(0, 8))) {
      at = tz.at_local(
          util::LocalMicros(date::local_days(*day) + std::chrono::hours(23) + std::chrono::minutes(59)));
    }
  } else {
    at = read_stamp(p.value, !p.value.empty() && p.value.back() == 'Z', tz);
  }
  if (!at) {
    const std::string_view shown =
        std::string_view(p.value).substr(0, util::forward_code_points(p.value, 0, QUOTED_CHARS));
    throw CanvasError("The Canvas feed has a date that cannot be read: \"" + std::string(shown) + "\".");
  }
  return {*at, all_day};
}

// The host (and port) of an address's authority, without any user information before an "@".
std::string_view without_user(std::string_view netloc) {
  // The last "@" counts, so "a@b@host:8080" gives "host:8080" and no part of the user information
  // stays behind.
  const std::size_t at = netloc.rfind('@');
  return at == std::string_view::npos ? netloc : netloc.substr(at + 1);
}

std::string kept_text(std::string_view text) {
  return std::string(util::utf8_prefix(text, core::MAX_BODY_BYTES));
}

// Returns a reference to one of its arguments, so the result must be used or copied while all
// three still exist.
const std::string& first_non_empty(const std::string& a, const std::string& b, const std::string& fallback) {
  return !a.empty() ? a : (!b.empty() ? b : fallback);
}

Assignment build(const Event& event, const std::string& uid, const Due& due, const Instant& now,
                 const util::Zone& tz) {
  const Property* summary = property(event, "SUMMARY");
  auto [title, label] = course_of(summary != nullptr ? summary->value : std::string());
  const std::string code = short_code(label);
  const Property* stamp = property(event, "DTSTAMP");
  const Property* url = property(event, "URL");

  core::Signal s;
  s.source = std::string(SOURCE);
  s.guid = uid;
  // An event without DTSTAMP counts as sent at the time given to parse(). One with an unreadable
  // DTSTAMP throws, just as a bad due date does.
  s.sent_at = stamp != nullptr ? read_due(*stamp, tz).at.as_utc() : now.as_utc();
  s.direction = core::Direction::Inbound;
  // "Essay 2 [BIO 101]" becomes "Essay 2 is due in BIO 101."; without a bracketed course the text
  // ends at "is due."
  s.body = kept_text(util::trim(code.empty() ? title + " is due." : title + " is due in " + code + "."));
  static const std::string canvas_name = "Canvas";
  static const std::string canvas_key = "canvas";
  s.sender = first_non_empty(code, label, canvas_name);
  // The thread is keyed by the full label while its name is the short code: "BIO 101 Fall" and
  // "BIO 101 Spring" both show as "BIO 101" but stay separate threads.
  s.thread_id = first_non_empty(label, code, canvas_key);
  s.thread_name = first_non_empty(code, label, canvas_name);
  s.is_group = false;
  s.matched = {"deadline"};
  // Must be set for every assignment, since the sort in parse() reads it without a check.
  s.stated_due = due.at;
  s.summary = kept_text(title);
  return Assignment{std::move(s), due.all_day, std::move(label),
                    url != nullptr ? assignment_url(url->value) : ""};
}

}  // namespace

std::vector<Assignment> parse(std::string_view text, std::optional<Instant> now,
                              const std::optional<util::Zone>& tz) {
  const util::Zone zone = tz ? *tz : util::Zone::machine();
  const Instant published = now ? *now : util::now_utc();
  std::vector<Assignment> out;
  // The events hold their own copies of the text, so the unfolded string may vanish once
  // read_events() returns.
  for (const Event& event : read_events(unfold(util::to_valid_utf8(text)))) {
    const Property* uid = property(event, "UID");
    const Property* start = property(event, "DTSTART");
    // Other kinds of event are passed over before their dates are read, so a bad date in one of
    // them cannot end the parse.
    if (uid == nullptr || start == nullptr || !assignment_uid().search(uid->value)) continue;
    out.push_back(build(event, uid->value, read_due(*start, zone), published, zone));
  }
  // Stable, so assignments due at the same moment keep the feed's order.
  std::stable_sort(out.begin(), out.end(), [](const Assignment& a, const Assignment& b) {
    return *a.signal.stated_due < *b.signal.stated_due;
  });
  return out;
}

std::pair<std::string, std::string> course_of(std::string_view summary) {
  const std::string_view whole = util::trim(summary);
  // Only the last bracket pair, at the very end, names the course: "Lab [1] report [BIO 101]"
  // gives "Lab [1] report" and "BIO 101". In "x [a] b]" the text after the last "[" holds another
  // "]", so the whole summary stays the title.
  const std::size_t open = whole.rfind('[');
  if (!whole.empty() && whole.back() == ']' && open != std::string_view::npos) {
    const std::string_view inside = whole.substr(open + 1, whole.size() - open - 2);
    if (inside.find(']') == std::string_view::npos) {
      return {std::string(util::trim(whole.substr(0, open))), std::string(util::trim(inside))};
    }
  }
  return {std::string(whole), ""};
}

std::string short_code(std::string_view course) {
  const std::string label = util::to_valid_utf8(course);
  // "Fall BIO 101L" gives "BIO 101L", with any run of white space inside the code reduced to one
  // blank. Without a match, as in "CS101", the whole label is returned.
  if (auto m = course_code().find(label)) return std::string(m->str(1)) + " " + std::string(m->str(2));
  return label;
}

std::string assignment_url(std::string_view url) {
  const std::string checked = util::to_valid_utf8(url);
  const auto m = scheme_and_host().find(checked);
  if (!m) return std::string(url);
  const std::string_view netloc = m->str(2);
  const std::string_view host = without_user(netloc);
  const std::size_t hash = checked.find('#', m->end());
  const std::string_view fragment =
      hash == std::string::npos ? "" : std::string_view(checked).substr(hash + 1);
  // The fragment is cut off before the query is read, so it cannot become part of the last query
  // value. Both views point into `checked`, which must outlive them.
  const std::string_view target = std::string_view(checked).substr(0, hash);
  static const Regex course(R"(\Acourse_([0-9]+)\z)");
  static const Regex assignment(R"(\Aassignment_([0-9]+)\z)");
  const auto context = util::query_value(target, "include_contexts");
  const auto c = context ? course.find(*context) : std::nullopt;
  const auto a = assignment.find(fragment);
  // With include_contexts=course_12 and the fragment assignment_34, the path becomes
  // /courses/12/assignments/34 on the same host. Both patterns must match the whole value, so
  // "course_12,course_13" leaves the address as it came.
  if (!c || !a) return std::string(url);
  return std::string(m->str(1)) + "://" + std::string(host) + "/courses/" + std::string(c->str(1)) +
         "/assignments/" + std::string(a->str(1));
}

// Nothing after the host is copied into the result: the path only chooses between two fixed
// endings. An address that does not pass the checks is replaced by a fixed phrase, not quoted.
std::string redact_feed_url(std::string_view url) {
  static const Regex host_chars(R"(\A[A-Za-z0-9.\-:\[\]]+\z)");
  const std::string checked = util::to_valid_utf8(util::trim(url));
  const auto m = scheme_and_host().find(checked);
  if (!m) return "the Canvas feed";
  const std::string_view netloc = m->str(2);
  const std::string_view host = without_user(netloc);
  if (host.empty() || !host_chars.full_match(host)) return "the Canvas feed";
  const std::string_view path = std::string_view(checked).substr(m->end());
  // The host pattern also stops at white space, so a remainder that begins with anything but "/",
  // "?" or "#" means the address is malformed.
  if (!path.empty() && path[0] != '/' && path[0] != '?' && path[0] != '#') return "the Canvas feed";
  const bool feed = path.starts_with("/feeds/calendars/");
  return util::ascii_lower(m->str(1)) + "://" + std::string(host) +
         (feed ? "/feeds/calendars/\u2026" : "/\u2026");
}

}  // namespace ferrowin::sources::canvas
