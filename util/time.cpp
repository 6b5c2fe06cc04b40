/*
 * Converts between moments, ISO 8601 text and wall-clock time in named zones. An Instant stores
 * UTC microseconds plus a display offset, so parsing subtracts the offset and formatting adds it
 * back. parse_iso_in and start_of_day work out a wall-clock time and hand it to Zone::at_local,
 * which settles gaps and repeats in the local clock. A Zone holds a pointer into the tz library's
 * database, or null as a built-in UTC. The one state kept between calls here is the per-thread
 * cache in Zone::machine.
 */
#include "util/time.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace ferrowin::util {

namespace {

// Takes exactly `count` ASCII digits. On failure `pos` and `out` stay as they were.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

// Text that ends here counts as offset 0. Whatever follows the offset is left for the caller to
// refuse, and absent means malformed or out of range.
std::optional<std::int32_t> read_offset(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return 0;
  char c = s[pos];
  if (c == 'Z' || c == 'z') {
    ++pos;
    return 0;
  }
  if (c != '+' && c != '-') return std::nullopt;
  int sign = c == '-' ? -1 : 1;
  ++pos;
  int hours = 0;
  int minutes = 0;
  if (!read_digits(s, pos, 2, hours)) return std::nullopt;
  if (pos < s.size()) {
    if (s[pos] == ':') ++pos;
    if (!read_digits(s, pos, 2, minutes)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {  // seconds in an offset, as Python writes rare ones
      int secs = 0;
      ++pos;
      if (!read_digits(s, pos, 2, secs) || hours > 23 || minutes > 59 || secs > 59) return std::nullopt;
      // The sign covers the whole sum, so "-03:30" is -12600 seconds and not -3 hours plus 30
      // minutes.
      return sign * (hours * 3600 + minutes * 60 + secs);
    }
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

}  // namespace

Instant Instant::from_unix_seconds(double seconds, std::int32_t offset_seconds) {
  // Rounded to the nearest microsecond, because a decimal fraction held in a double can fall just
  // below its intended value and truncation would lose a microsecond.
  return from_unix_micros(static_cast<std::int64_t>(std::llround(seconds * 1e6)), offset_seconds);
}

Instant Instant::from_unix_micros(std::int64_t micros, std::int32_t offset_seconds) {
  return Instant(SysMicros(Micros(micros)), offset_seconds);
}

std::int64_t Instant::unix_seconds_floor() const {
  // Floor, unlike duration_cast, also rounds down before 1970: half a second before the epoch
  // gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(utc_).time_since_epoch().count();
}

std::string Instant::iso() const {
  auto wall = local();
  // Floored so that the time of day is never negative, even for dates before 1970.
  auto day = std::chrono::floor<date::days>(wall);
  date::year_month_day ymd{day};
  auto tod = wall - day;
  auto secs_total = std::chrono::duration_cast<std::chrono::seconds>(tod).count();
  auto micros = (tod - std::chrono::seconds(secs_total)).count();
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<long long>(secs_total / 3600), static_cast<long long>((secs_total / 60) % 60),
                    static_cast<long long>(secs_total % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    out += buf;
  }
  int off = offset_;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first, since dividing a negative offset would give negative minutes as
  // well: -12600 becomes '-' with 3 and 30.
  off = std::abs(off);
  // Seconds are written only for offsets that are not whole minutes; read_offset accepts that form
  // too.
  if (off % 60 != 0) {
    std::snprintf(buf, sizeof buf, "%c%02d:%02d:%02d", sign, off / 3600, (off / 60) % 60, off % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
  }
  out += buf;
  return out;
}

// Reads strictly from left to right, with `pos` marking what has been consumed. Each separator is
// read only after a bounds check.
std::optional<Instant> parse_iso(std::string_view s) {
  std::size_t pos = 0;
  int y = 0;
  int mo = 0;
  int d = 0;
  if (!read_digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !read_digits(s, pos, 2, mo) ||
      pos >= s.size() || s[pos++] != '-' || !read_digits(s, pos, 2, d)) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                           date::day{static_cast<unsigned>(d)}};
  // Refuses dates the calendar lacks, such as 2023-02-29 or month 0.
  if (!ymd.ok()) return std::nullopt;
  int h = 0;
  int mi = 0;
  int sec = 0;
  std::int64_t micros = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !read_digits(s, pos, 2, mi)) {
      return std::nullopt;
    }
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!read_digits(s, pos, 2, sec)) return std::nullopt;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        std::size_t start = pos;
        // The weight of the next fraction digit in microseconds: ".25" adds 2 * 100000 and 5 *
        // 10000, giving 250000. After six digits it reaches 0, so further digits are consumed but
        // dropped without rounding.
        std::int64_t scale = 100000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (scale > 0) micros += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  }
  auto offset = read_offset(s, pos);
  // Leftover text after the offset makes the whole input invalid.
  if (!offset || pos != s.size()) return std::nullopt;
  auto local = date::local_days{ymd}.time_since_epoch() + std::chrono::hours(h) + std::chrono::minutes(mi) +
               std::chrono::seconds(sec) + Micros(micros);
  // Wall-clock time minus offset gives UTC: 12:00+02:00 is 10:00 UTC.
  auto utc = SysMicros(std::chrono::duration_cast<Micros>(local) - std::chrono::seconds(*offset));
  return Instant(utc, *offset);
}

std::optional<Instant> parse_iso_in(std::string_view text, const Zone& zone) {
  auto parsed = parse_iso(text);
  if (!parsed) return std::nullopt;
  // Past the ten characters of the date, only an offset can bring a sign or a "Z".
  const bool has_offset = text.size() > 10 && text.find_first_of("Zz+-", 10) != std::string_view::npos;
  if (has_offset) return parsed;
  // parse_iso took the bare time as UTC, so its count holds the wall-clock fields unchanged and
  // can be read again as local time in `zone`.
  return zone.at_local(LocalMicros(parsed->utc().time_since_epoch()));
}

Instant now_utc() {
  return Instant(std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now()), 0);
}

// The offset is looked up again for midnight, as it may differ from the one at `moment` on a day
// when the clocks change.
Instant start_of_day(const Instant& moment, const Zone& zone) {
  const LocalMicros wall = zone.localize(moment).local();
  return zone.at_local(std::chrono::floor<date::days>(wall));
}

Zone Zone::machine() {
  // Without TZ the system zone costs a file look-up per call, a large share of reading one short
  // message, so the answer is kept until TZ itself changes.
  struct Cached {
    bool set = false;
    std::string tz;
    Zone zone;
  };
  thread_local std::optional<Cached> cached;
  // An empty TZ is treated like an unset one and leads to the system zone.
  auto look_up = []() -> Zone {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      std::string_view name(tz);
      if (name.front() == ':') name.remove_prefix(1);
      if (auto zone = named(name)) return *zone;
      return utc();
    }
    try {
      return Zone(date::current_zone());
    } catch (const std::exception&) {
      return utc();
    }
  };
  const char* env = std::getenv("TZ");
  const std::string_view tz = env != nullptr ? std::string_view(env) : std::string_view();
  // The key holds both whether TZ is set and a copy of its text, since the environment's own
  // buffer may change later.
  if (!cached || cached->set != (env != nullptr) || cached->tz != tz) {
    cached = Cached{env != nullptr, std::string(tz), look_up()};
  }
  return cached->zone;
}

// The library reports an unknown name by throwing, which becomes an absent result here.
std::optional<Zone> Zone::named(std::string_view name) {
  try {
    return Zone(date::locate_zone(name));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Zone Zone::utc() {
  if (auto zone = named("UTC")) return *zone;
  if (auto zone = named("Etc/UTC")) return *zone;
  // Last resort when the database offers neither name. The other methods read a null pointer as
  // UTC with offset 0.
  return Zone(nullptr);
}

std::string Zone::name() const {
  return tz_ != nullptr ? std::string(tz_->name()) : std::string("UTC");
}

std::int32_t Zone::offset_at(SysMicros utc) const {
  if (tz_ == nullptr) return 0;
  // The database works in whole seconds, so the moment is floored to the second it lies in.
  auto info = tz_->get_info(std::chrono::floor<std::chrono::seconds>(utc));
  return static_cast<std::int32_t>(info.offset.count());
}

Instant Zone::at_local(LocalMicros wall) const {
  if (tz_ == nullptr) return Instant(SysMicros(wall.time_since_epoch()), 0);
  auto info = tz_->get_info(std::chrono::floor<std::chrono::seconds>(wall));
  std::chrono::seconds offset{};
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      // For a repeated time, `first` is the offset before the change, which gives the earlier of
      // the two moments.
      offset = info.first.offset;
      break;
    case date::local_info::nonexistent:
      offset = info.first.offset;  // the offset before the jump
      break;
  }
  SysMicros utc(wall.time_since_epoch() - offset);
  // The offset is looked up afresh because a skipped time lands past the jump. If clocks go from
  // 02:00-05:00 to 03:00-04:00, 02:30 becomes 07:30 UTC and is shown as 03:30-04:00.
  return Instant(utc, offset_at(utc));
}

}  // namespace ferrowin::util
