#pragma once

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace ferrowin::util {

using Micros = std::chrono::duration<std::int64_t, std::micro>;
using SysMicros = std::chrono::sys_time<Micros>;
using LocalMicros = date::local_time<Micros>;

// A moment in time together with the UTC offset it is shown with. Two instants
// compare equal when they name the same moment, whatever their offsets.
class Instant {
 public:
  constexpr Instant() = default;
  constexpr explicit Instant(SysMicros utc, std::int32_t offset_seconds = 0)
      : utc_(utc), offset_(offset_seconds) {}

  static Instant from_unix_seconds(double seconds, std::int32_t offset_seconds = 0);
  static Instant from_unix_micros(std::int64_t micros, std::int32_t offset_seconds = 0);

  SysMicros utc() const { return utc_; }
  std::int32_t offset_seconds() const { return offset_; }
  std::int64_t unix_micros() const { return utc_.time_since_epoch().count(); }
  double unix_seconds() const { return static_cast<double>(unix_micros()) / 1e6; }
  // Unix time in whole seconds, rounded toward minus infinity.
  std::int64_t unix_seconds_floor() const;

  // The same moment shown with another offset.
  Instant with_offset(std::int32_t offset_seconds) const { return Instant(utc_, offset_seconds); }
  Instant as_utc() const { return with_offset(0); }
  // Wall-clock time as shown with this instant's offset.
  LocalMicros local() const { return LocalMicros(utc_.time_since_epoch() + std::chrono::seconds(offset_)); }

  Instant operator+(Micros d) const { return Instant(utc_ + d, offset_); }
  Instant operator-(Micros d) const { return Instant(utc_ - d, offset_); }
  Micros operator-(const Instant& other) const { return utc_ - other.utc_; }

  friend bool operator==(const Instant& a, const Instant& b) { return a.utc_ == b.utc_; }
  friend auto operator<=>(const Instant& a, const Instant& b) { return a.utc_ <=> b.utc_; }

  // ISO 8601 in the form YYYY-MM-DDTHH:MM:SS[.ffffff]+HH:MM (fraction only when not zero).
  std::string iso() const;

 private:
  SysMicros utc_{};
  std::int32_t offset_ = 0;
};

// Reads ISO 8601 date-time text: "T" or a space between date and time, optional seconds and
// fraction (up to six digits kept), and "Z", "+HH:MM", "+HHMM" or "+HH" as offset. Text without
// an offset is UTC. A bare date (YYYY-MM-DD) is midnight UTC. Returns absent for anything else.
std::optional<Instant> parse_iso(std::string_view text);

class Zone;

// Reads ISO 8601 date-time text as parse_iso does, except that text without an offset is wall-clock
// time in `zone` (a bare date is its midnight there). Returns absent for anything parse_iso refuses.
std::optional<Instant> parse_iso_in(std::string_view text, const Zone& zone);

// The current moment in UTC.
Instant now_utc();

// The midnight that begins the calendar day `moment` falls on in `zone` (the first moment of that day
// when the clocks skip midnight), shown with the zone's offset. Never fails.
Instant start_of_day(const Instant& moment, const Zone& zone);

// A named time zone from the system's tz database.
class Zone {
 public:
  // The machine's zone: TZ when set (a leading ':' is ignored, an unknown name falls back to UTC),
  // else the system zone, else UTC.
  // The answer is kept per thread until TZ changes; without TZ, a change of the system zone during
  // a run is seen by new threads only.
  static Zone machine();
  // A zone by its IANA name; returns absent when the database does not know it.
  static std::optional<Zone> named(std::string_view name);
  static Zone utc();

  std::string name() const;
  // The offset in force at a moment.
  std::int32_t offset_at(SysMicros utc) const;
  // The moment shown in this zone.
  Instant localize(const Instant& moment) const { return moment.with_offset(offset_at(moment.utc())); }
  // The moment a wall-clock time names in this zone. An ambiguous time (clocks going back) takes its
  // first occurrence; a time skipped by clocks going forward is read with the offset in force before
  // the change, so it lands after the gap.
  Instant at_local(LocalMicros wall) const;

 private:
  explicit Zone(const date::time_zone* tz) : tz_(tz) {}
  const date::time_zone* tz_;
};

}  // namespace ferrowin::util
