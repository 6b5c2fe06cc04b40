#include "sources/gmail/message.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "sources/gmail/listing.hpp"
#include "sources/gmail/text.hpp"
#include "util/json_text.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::gmail {

namespace {

using nlohmann::json;
using util::Instant;
using util::Regex;

// Names must stay in lower case: header_map lower-cases its keys and is_bulk looks them up
// exactly. Presence alone counts; the header's value is not read.
constexpr std::array<std::string_view, 11> BULK_HEADERS{"list-unsubscribe",
                                                        "list-id",
                                                        "list-post",
                                                        "list-help",
                                                        "feedback-id",
                                                        "auto-submitted",
                                                        "x-auto-response-suppress",
                                                        "x-autoreply",
                                                        "x-campaign-id",
                                                        "x-mailgun-sid",
                                                        "x-ses-outgoing"};
constexpr std::array<std::string_view, 4> BULK_PRECEDENCE{"bulk", "junk", "list", "auto_reply"};

// An invitation worth reading is small; this only bounds what a hostile part can cost. Past it the
// text is cut, and an event whose end falls beyond the cut has no start.
constexpr std::size_t CALENDAR_BYTES = std::size_t{1} << 20;
// The latest `internalDate` taken, in milliseconds: the end of the year 9999.
constexpr std::int64_t LATEST_MILLIS = 253402300799999;

// Meant for a full match of the local part. "no-reply" and "alerts+eu" match, while "automation"
// does not, because after "auto" only one of the four separators may follow.
const Regex& robot_local_part() {
  static const Regex pattern(
      R"((?:no[-_.]?reply|do[-_.]?not[-_.]?reply|notifications?|alerts?|mailer|mailer-daemon|bounces?|postmaster|)"
      R"(automated|auto|autoresponder|system|daemon)(?:[-_.+][\s\S]*)?)",
      Regex::CASELESS);
  return pattern;
}

const Regex& bulk_subject() {
  static const Regex pattern(
      R"(\b(?:your (?:order|receipt|purchase|shipment|package|delivery)|order (?:confirmation|confirmed|#|no\.|number))"
      R"(|has (?:shipped|been shipped|been delivered)|shipping (?:confirmation|update|notification)|out for delivery)"
      R"(|receipt (?:for|from)|payment (?:received|confirmation)|thank you for (?:your )?(?:order|purchase|payment))"
      R"(|newsletter|weekly (?:digest|update|roundup)|daily digest|your (?:statement|invoice|bill) is (?:ready|available))\b)",
      Regex::CASELESS);
  return pattern;
}

const Regex& bulk_footer() {
  static const Regex pattern(
      R"(\b(?:unsubscribe|manage (?:your )?(?:email |mail )?(?:preferences|subscriptions?|notifications))"
      R"(|(?:update|change) your (?:email |mail )?preferences|email preferences)"
      R"(|view (?:this|it|the) (?:email |message )?(?:online|in (?:your|a) (?:web )?browser))"
      R"(|you(?:'re| are) receiving this (?:email|e-mail|message|newsletter|because))"
      R"(|opt out of (?:these|future|all) (?:emails|messages)|no longer wish to receive)\b)",
      Regex::CASELESS);
  return pattern;
}

// Group 1 is the date, group 2 the time, and group 3 is present only with a "Z". Parameters before
// the colon are passed over, so "DTSTART;VALUE=DATE:20250314" gives a date and no time.
const Regex& dtstart_line() {
  static const Regex pattern(R"(\ADTSTART(?:;[^:\n]*)?:([0-9]{8})(?:T([0-9]{6})(Z)?)?)", Regex::CASELESS);
  return pattern;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         util::ascii_lower(text.substr(0, prefix.size())) == util::ascii_lower(prefix);
}

// Callers pass two or four digits already matched by the pattern, so the value fits an int. Text
// that is not a number would leave 0.
int digits_value(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// The instant of DTSTART's date and optional time; absent for an impossible date or time.
std::optional<Instant> start_instant(std::string_view date, std::string_view time, bool utc,
                                     const util::Zone& zone) {
  const date::year_month_day day{date::year{digits_value(date.substr(0, 4))},
                                 date::month{static_cast<unsigned>(digits_value(date.substr(4, 2)))},
                                 date::day{static_cast<unsigned>(digits_value(date.substr(6, 2)))}};
  // This check comes before the conversions below, which need a real calendar day: 20250230 is
  // refused here, 20240229 passes.
  if (!day.ok()) return std::nullopt;
  int h = 0, m = 0, s = 0;
  if (!time.empty()) {
    h = digits_value(time.substr(0, 2));
    m = digits_value(time.substr(2, 2));
    s = digits_value(time.substr(4, 2));
  }
  // The pattern lets through any six digits, so 246000 is caught here. A leap second written as 60
  // is refused as well.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  const auto since_midnight = std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
  if (utc) return Instant(util::SysMicros(date::sys_days(day) + since_midnight));
  return zone.at_local(util::LocalMicros(date::local_days(day) + since_midnight));
}

// Milliseconds since the Unix epoch, written as digits (Gmail sends text) or as a number.
std::optional<Instant> internal_date(const json& resource) {
  const auto text = util::text_or_number(util::member(resource, "internalDate"));
  if (!text || text->empty()) return std::nullopt;
  std::int64_t millis = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), millis);
  // The end pointer must reach the end of the text, so "123x" is refused rather than read as 123.
  // The upper bound also keeps the multiplication by 1000 within 64 bits.
  if (ec != std::errc{} || end != text->data() + text->size() || millis < 0 || millis > LATEST_MILLIS) {
    return std::nullopt;
  }
  return Instant::from_unix_micros(millis * 1000);
}

// `name` must be given in lower case, as the map's keys are. A missing header and an empty one
// look the same to the caller.
std::string header(const Headers& headers, std::string_view name) {
  const auto found = headers.find(std::string(name));
  return found == headers.end() ? std::string() : found->second;
}

std::string kept_text(std::string_view text) {
  return std::string(util::utf8_prefix(text, core::MAX_BODY_BYTES));
}

std::optional<std::string> name_or_address(const Address& a) {
  if (!a.name.empty()) return kept_text(a.name);
  if (!a.address.empty()) return kept_text(a.address);
  return std::nullopt;
}

// The invitation's text: its inline data, else the attachment's (empty when refused).
std::string calendar_text(const CalendarPart& part, const AttachmentFetch& fetch) {
  // Inline data takes precedence even when it does not decode: the result is then empty and the
  // attachment is not requested.
  if (!part.data.empty()) return part_text(part.data, CALENDAR_BYTES);
  if (part.attachment_id.empty() || !fetch) return {};
  const auto data = fetch(part.attachment_id);
  return data ? part_text(*data, CALENDAR_BYTES) : std::string();
}

}  // namespace

bool is_bulk(const Headers& headers) {
  for (std::string_view name : BULK_HEADERS) {
    if (headers.contains(std::string(name))) return true;
  }
  const auto precedence = headers.find("precedence");
  if (precedence == headers.end()) return false;
  // Trimming and lower-casing let " Bulk " match "bulk"; the whole value must equal a listed word.
  const std::string value = util::ascii_lower(util::trim(precedence->second));
  return std::find(BULK_PRECEDENCE.begin(), BULK_PRECEDENCE.end(), value) != BULK_PRECEDENCE.end();
}

bool reads_as_bulk(std::string_view subject, std::string_view text) {
  return bulk_subject().search(util::to_valid_utf8(subject)) ||
         bulk_footer().search(util::to_valid_utf8(text));
}

bool is_robot_sender(std::string_view address) {
  // Without an "@", find gives npos and the whole address counts as the local part. Invalid bytes
  // are replaced before the pattern sees the text.
  const std::string local = util::to_valid_utf8(address.substr(0, address.find('@')));
  return !local.empty() && robot_local_part().full_match(local);
}

// Walks the text line by line with two pieces of state: whether an event has begun, and whether
// its DTSTART has been read. The start is only handed out at END:VEVENT, so text cut off inside
// the event gives nothing.
std::optional<Instant> meeting_start(std::string_view ics, const util::Zone& zone) {
  bool in_event = false;
  std::optional<Instant> start;
  bool start_read = false;
  std::size_t pos = 0;
  while (pos < ics.size()) {
    // A last line without a line feed ends at the text's size; pos then moves past the size and
    // the loop stops.
    const std::size_t end = std::min(ics.find('\n', pos), ics.size());
    const std::string_view line = ics.substr(pos, end - pos);
    pos = end + 1;
    if (!in_event) {
      std::string_view bare = line;
      while (!bare.empty() && std::isspace(static_cast<unsigned char>(bare.back())) != 0)
        bare.remove_suffix(1);
      // Trailing white space, including the CR of a CR LF ending, is already off. Length 12 plus
      // the prefix test means equality, so "BEGIN:VEVENTX" does not open an event.
      in_event = bare.size() == 12 && starts_with_ci(bare, "BEGIN:VEVENT");
      continue;
    }
    if (starts_with_ci(line, "END:VEVENT")) return start;
    if (start_read || !starts_with_ci(line, "DTSTART")) continue;
    const std::string checked = util::to_valid_utf8(line);
    if (auto m = dtstart_line().find(checked)) {
      // Set even when the date proves impossible, so a later DTSTART in the same event cannot
      // replace it. A DTSTART line that does not fit the pattern leaves it unset, and the next one
      // is tried.
      start_read = true;
      start = start_instant(m->str(1), m->str(2), m->has(3), zone);
    }
  }
  return std::nullopt;  // the event never ends: not a whole invitation
}

MessageRead read_message(std::string_view resource_json, std::string_view mailbox,
                         const AttachmentFetch& fetch_attachment, const util::Zone& zone) {
  return read_resource(util::parse_json(resource_json), mailbox, fetch_attachment, zone);
}

MessageRead read_resource(const json& resource, std::string_view mailbox,
                          const AttachmentFetch& fetch_attachment, const util::Zone& zone) {
  const auto id = util::text_or_number(util::member(resource, "id"));
  if (!id || id->empty()) return {std::nullopt, Dropped::Unreadable};
  static const json no_payload = json::object();
  const json* found_payload = util::member_object(resource, "payload");
  const json& payload = found_payload != nullptr ? *found_payload : no_payload;

  const Headers headers = header_map(payload);
  const auto calendar = find_calendar_part(payload);
  const Address from = first_address(header(headers, "from"));
  // Moved and cancelled meetings arrive machine-made and still matter.
  if (!calendar && is_bulk(headers)) return {std::nullopt, Dropped::Bulk};
  if (!calendar && is_robot_sender(from.address)) return {std::nullopt, Dropped::Robot};

  const std::string subject = kept_text(util::trim(header(headers, "subject")));
  const std::string text = best_text(payload, core::MAX_BODY_BYTES);
  // The footer of a newsletter lies below where the text is cut, so the whole text is asked.
  if (!calendar && reads_as_bulk(subject, text)) return {std::nullopt, Dropped::Bulk};
  const std::string cleaned = clean(text);
  if (subject.empty() && cleaned.empty()) return {std::nullopt, Dropped::Empty};
  const auto sent_at = internal_date(resource);
  if (!sent_at) return {std::nullopt, Dropped::Undated};

  core::Signal s;
  s.source = std::string(SOURCE);
  s.guid = guid(mailbox, *id);
  s.sent_at = *sent_at;
  const bool outbound = !from.address.empty() && util::fold_case(from.address) == util::fold_case(mailbox);
  s.direction = outbound ? core::Direction::Outbound : core::Direction::Inbound;
  const std::string joined = subject.empty() ? cleaned : subject + "\n" + cleaned;
  s.body = kept_text(util::trim(joined));
  if (!outbound) s.sender = name_or_address(from);
  const auto thread = util::member_text(resource, "threadId");
  s.thread_id = thread && !thread->empty() ? *thread : *id;
  if (!subject.empty())
    s.thread_name = subject;
  else
    s.thread_name = name_or_address(outbound ? first_address(header(headers, "to")) : from);
  const std::string to = header(headers, "to");
  s.is_group = std::count(to.begin(), to.end(), '@') > 1 || headers.contains("cc");
  if (calendar) {
    const std::string ics = calendar_text(*calendar, fetch_attachment);
    if (!ics.empty()) s.stated_due = meeting_start(ics, zone);
  }
  s.summary = summarise(cleaned, subject);
  return {std::move(s), Dropped::None};
}

}  // namespace ferrowin::sources::gmail
