/*
 * Turns the script's conversations into one list of dated messages, ordered by send time. For each
 * exchange, render finds a start relative to the anchor, then walks the lines, adding each gap to
 * a running time. Each send time is put in the zone before resolve and fill use it, because both
 * read its local day.
 */
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "tools/demo/phrasing.hpp"
#include "tools/demo/script.hpp"

namespace ferrowin::demo {

namespace {

using std::chrono::minutes;

// The time is built on the local clock and only then converted by the zone, so a shift in the
// zone's offset between two days does not move the named hour.
util::Instant at_local(const util::Zone& zone, date::sys_days day, int hour, int minute) {
  const auto wall = date::local_days(day.time_since_epoch()) + std::chrono::hours(hour) + minutes(minute);
  return zone.at_local(std::chrono::time_point_cast<util::Micros>(wall));
}

// The anchor to the nearest half hour of its local clock, as people round a time they name.
util::Instant to_half_hour(const util::Instant& moment, const util::Zone& zone) {
  const auto wall = zone.localize(moment).local();
  const auto half = std::chrono::round<std::chrono::duration<std::int64_t, std::ratio<1800>>>(wall);
  return zone.at_local(std::chrono::time_point_cast<util::Micros>(half));
}

util::Instant resolve(const Target& t, const util::Instant& now, const util::Instant& sent,
                      const util::Zone& zone) {
  switch (t.from) {
    case Target::From::AnchorDay:
      return at_local(zone, local_day(now) + date::days(t.days), t.hour, t.minute);
    case Target::From::Anchor:
      // The offset is added before rounding, so the result may fall earlier than asked: 10:05 plus
      // 60 minutes is 11:05, which becomes 11:00.
      return to_half_hour(now + minutes(t.minutes), zone);
    case Target::From::SendDay:
      return at_local(zone, local_day(sent) + date::days(t.days), t.hour, t.minute);
    case Target::From::Sending:
      return sent + minutes(t.minutes);
    case Target::From::DayOfMonth: {
      date::sys_days day = local_day(sent);
      // Here days is a day number from 1 to 31, not an offset; no other value would end the
      // search. The send day itself counts as a match, and short months are passed over: 31 sought
      // from 1 April lands on 31 May.
      while (static_cast<unsigned>(date::year_month_day(day).day()) != static_cast<unsigned>(t.days)) {
        day += date::days(1);
      }
      return at_local(zone, day, t.hour, t.minute);
    }
  }
  throw std::logic_error("unknown target kind");
}

util::Instant exchange_start(const Exchange& e, const util::Instant& now, const util::Zone& zone) {
  // A set minutes_ago wins over the day and hour fields.
  if (e.minutes_ago) return now - minutes(*e.minutes_ago);
  return at_local(zone, local_day(now) - date::days(e.days_back), e.hour, e.minute);
}

}  // namespace

const Person& Script::person(const std::string& key) const {
  for (const auto& p : people) {
    if (p.key == key) return p;
  }
  throw std::out_of_range("no person " + key);
}

std::vector<Message> render(const Script& script, const util::Instant& now, const util::Zone& zone) {
  const util::Instant anchor = zone.localize(now);
  std::vector<Message> out;
  // Runs on across all exchanges and conversations.
  std::size_t seconds = 0;
  for (std::size_t c = 0; c < script.conversations.size(); ++c) {
    for (const Exchange& e : script.conversations[c].exchanges) {
      // An exchange that would reach into the last minute (or the future) moves back as a whole, so
      // its replies keep their spacing.
      util::Instant start = exchange_start(e, anchor, zone);
      int span = 0;
      for (const Line& line : e.lines) span += line.gap_minutes;
      // With gaps of 0, 5 and 10 the span is 15, so for a 12:00 anchor the latest start is 11:44.
      // The last line then falls at 11:59, and up to 59 added seconds still keep it before the
      // anchor.
      const util::Instant latest = anchor - minutes(1 + span);
      if (start > latest) start = latest;
      util::Instant at = start;
      for (const Line& line : e.lines) {
        // Seconds vary from message to message, as real send times do.
        at = at + minutes(line.gap_minutes);
        // The seconds go 0, 37, 14, 51 and so on, and are not added to the running time, so they
        // never build up.
        const util::Instant sent =
            zone.localize(at + std::chrono::seconds(static_cast<int>(seconds++ * 37 % 60)));
        Message m;
        m.conversation = c;
        m.from = line.from;
        m.sent_at = sent;
        m.reaction = line.reaction;
        if (line.target) {
          m.meant = zone.localize(resolve(*line.target, anchor, sent, zone));
          m.timed = line.target->timed;
        }
        m.text = fill(line.text, sent, m.meant);
        out.push_back(std::move(m));
      }
    }
  }
  // Messages sent at the same instant keep their script order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Message& a, const Message& b) { return a.sent_at < b.sent_at; });
  return out;
}

}  // namespace ferrowin::demo
