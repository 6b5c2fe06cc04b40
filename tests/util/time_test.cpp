/*
 * Checks time handling in three layers: an Instant holding microseconds since 1970 plus a display
 * offset, parse_iso and iso() converting it from and to text, and a Zone that supplies the offset
 * for a given moment or wall-clock time. Comparison goes by the moment alone, while the offset
 * decides how it is written. Expected values are fixed numbers worked out in UTC, and the zone
 * tests concentrate on the hours around clock changes, where local time skips or repeats.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"

namespace ferrowin::util {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// The offset is in seconds east of UTC and affects only how the moment is written.
Instant utc_micros(std::int64_t micros, std::int32_t offset = 0) {
  return Instant::from_unix_micros(micros, offset);
}

// Builds a wall-clock time that belongs to no zone yet. The date is not validated here, so pass
// real calendar days.
LocalMicros wall(int y, unsigned mo, unsigned d, int h, int mi) {
  return LocalMicros(date::local_days{date::year{y} / date::month{mo} / date::day{d}}.time_since_epoch() +
                     std::chrono::hours(h) + std::chrono::minutes(mi));
}

TEST(InstantIso, FollowsIsoformat) {
  struct Case {
    std::int64_t micros;
    std::int32_t offset;
    const char* expected;
  };
  // The offset is added before the date is worked out: the third row is 02:00 UTC on 1 January,
  // and five hours less is 21:00 the day before. A fraction is written only when it isn't zero,
  // and then with six digits, so 500 micros become .000500. Seconds in the offset appear only when
  // needed, as in -3661, which is -01:01:01.
  const std::vector<Case> cases{
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {1735732800123456, 0, "2025-01-01T12:00:00.123456+00:00"},
      {1735696800000000, -18000, "2024-12-31T21:00:00-05:00"},  // the offset moves the date back
      {1709164800000500, 19800, "2024-02-29T05:30:00.000500+05:30"},
      {1700000000000000, 20700, "2023-11-15T03:58:20+05:45"},
      {1700000000000000, -12600, "2023-11-14T18:43:20-03:30"},
      {1700000000000000, -3661, "2023-11-14T21:12:19-01:01:01"},
      {951782400000000, 0, "2000-02-29T00:00:00+00:00"},
      // Before 1970 the micros are negative: the fraction must still count up from the whole second below.
      {-1, 0, "1969-12-31T23:59:59.999999+00:00"},
      {-1500000, 0, "1969-12-31T23:59:58.500000+00:00"},
      {-3153600000250000, -19800, "1870-01-24T18:29:59.750000-05:30"},
      {-2208988800000000, 3600, "1900-01-01T01:00:00+01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_micros(c.micros, c.offset).iso(), c.expected) << c.micros << " " << c.offset;
  }
}

TEST(InstantIso, OffsetChangesTextNotMoment) {
  Instant a = utc_micros(1741505400000000);
  Instant b = a.with_offset(-18000);
  // Equal although the offsets differ, because only the moment is compared.
  EXPECT_EQ(a, b);
  // New York clocks skipped 02:30 on this date, but a fixed offset knows nothing of zone rules, so
  // the time is written as it stands.
  EXPECT_EQ(b.iso(), "2025-03-09T02:30:00-05:00");
  EXPECT_EQ(b.as_utc().iso(), "2025-03-09T07:30:00+00:00");
  // -1.5 seconds rounds down to -2; plain integer division would cut it to -1.
  EXPECT_EQ(utc_micros(-1500000).unix_seconds_floor(), -2);
  EXPECT_EQ(Instant::from_unix_seconds(-1.5).unix_micros(), -1500000);
}

TEST(ParseIso, AcceptsTheUsualForms) {
  struct Case {
    const char* text;
    std::int64_t micros;
    std::int32_t offset;
  };
  constexpr std::int64_t T = 1741505400000000;  // 2025-03-09T07:30:00Z
  // Text without an offset is read as UTC, and a date alone means midnight. A given offset is
  // subtracted to find the moment and is also kept: 13:00 at +0530 is 07:30 UTC with 19800 stored.
  // Short fractions are filled on the right, so .5 is 500000 micros.
  const std::vector<Case> cases{
      {"2025-03-09T07:30:00Z", T, 0},
      {"2025-03-09T07:30:00+00:00", T, 0},
      {"2025-03-09T02:30:00-05:00", T, -18000},
      {"2025-03-09T13:00:00+0530", T, 19800},
      {"2025-03-09T12:30:00+05", T, 18000},
      {"2025-03-09T07:30:00", T, 0},
      {"2025-03-09 07:30:00", T, 0},
      {"2025-03-09 02:30:00-05:00", T, -18000},
      {"2025-03-09T07:30", T, 0},
      {"2025-03-09T07:30:00.5Z", T + 500000, 0},
      {"2025-03-09T07:30:00.123", T + 123000, 0},
      {"2025-03-09T07:30:00.123456+00:00", T + 123456, 0},
      {"2025-03-09T07:30:00.123456789Z", T + 123456, 0},  // digits past micros are dropped
      {"2025-03-09T07:30:00.000001", T + 1, 0},
      {"2025-03-09", 1741478400000000, 0},
      {"1969-12-31T23:59:59.999999+00:00", -1, 0},
      {"2024-02-29T00:00:00Z", 1709164800000000, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_iso(c.text);
    // Stops the test here, since the next lines dereference the result.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->unix_micros(), c.micros) << c.text;
    EXPECT_EQ(parsed->offset_seconds(), c.offset) << c.text;
  }
}

TEST(ParseIso, RejectsMalformedText) {
  // The whole text must match, so surrounding space and trailing junk are refused, not trimmed.
  // Days are checked against the real calendar: 29 February fails in 2025 but parses in 2024
  // above. Hour 24 and second 60 are out of range, an hour needs its minutes, and offsets must
  // stay under 24 hours with minutes and seconds below 60.
  for (const char* text : {"",
                           "garbage",
                           "2025",
                           "2025-03",
                           "2025/03/09",
                           "2025-3-09",
                           "2025-03-9",
                           "2025-13-01",
                           "2025-00-10",
                           "2025-02-30",
                           "2025-02-29",
                           "2025-04-31",
                           "2025-01-01T24:00:00",
                           "2025-01-01T12:60",
                           "2025-01-01T12:00:60",
                           "2025-01-01T12",
                           "2025-01-01T12:00:00.",
                           "2025-01-01T12:00:00Zjunk",
                           "2025-01-01T12:00:00 ",
                           " 2025-01-01T12:00:00",
                           "2025-01-01X12:00",
                           "2025-01-01T1a:00",
                           "2025-01-01T12:00:00+24:00",
                           "2025-01-01T12:00:00+05:60",
                           "2025-01-01T12:00:00+5",
                           "2025-01-01T12:00:00+05:3",
                           "2025-01-01T12:00:00+99:99:99",
                           "2025-01-01T12:00:00+05:30:99"}) {
    EXPECT_FALSE(parse_iso(text).has_value()) << '"' << text << '"';
  }
}

TEST(ParseIso, RoundTripsCanonicalText) {
  // Only text already in the form iso() writes can come back unchanged; a trailing Z, for
  // instance, would return as +00:00. The last two entries are the ends of the four-digit year
  // range.
  for (const char* text :
       {"2025-01-01T12:00:00+00:00", "2024-12-31T21:00:00-05:00", "2024-02-29T05:30:00.000500+05:30",
        "1969-12-31T23:59:58.500000+00:00", "1870-01-24T18:29:59.750000-05:30", "2023-11-15T03:58:20+05:45",
        "2023-11-14T21:12:19-01:01:01", "9999-12-31T23:59:59.999999+00:00", "0001-01-01T00:00:00+00:00"}) {
    auto parsed = parse_iso(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->iso(), text);
  }
}

TEST(Zone, MachineHonoursTz) {
  struct Case {
    const char* tz;
    const char* name;
    std::int32_t winter;
    std::int32_t summer;
  };
  // A leading colon in TZ is accepted and dropped from the zone's name. The offsets are in
  // seconds: -18000 is five hours behind UTC and 39600 eleven ahead.
  const std::vector<Case> cases{
      {"America/New_York", "America/New_York", -18000, -14400},
      {":Europe/London", "Europe/London", 0, 3600},
      {"Australia/Sydney", "Australia/Sydney", 39600, 36000},  // southern summer in January
      {"Asia/Kolkata", "Asia/Kolkata", 19800, 19800},
  };
  // One moment in each half of the year, so a zone with summer time shows both of its offsets.
  const SysMicros january = utc_micros(1736942400000000).utc();  // 2025-01-15T12:00Z
  const SysMicros july = utc_micros(1752580800000000).utc();     // 2025-07-15T12:00Z
  for (const auto& c : cases) {
    // Set before Zone::machine() is called, since that is what takes the zone from TZ.
    ScopedEnv tz("TZ", c.tz);
    Zone zone = Zone::machine();
    EXPECT_EQ(zone.name(), c.name);
    EXPECT_EQ(zone.offset_at(january), c.winter) << c.tz;
    EXPECT_EQ(zone.offset_at(july), c.summer) << c.tz;
  }
}

TEST(Zone, UnknownTzFallsBackToUtc) {
  for (const char* tz : {"Nowhere/Atlantis", ":Not_A_Zone"}) {
    ScopedEnv env("TZ", tz);
    Zone zone = Zone::machine();
    // Checked in January and July, because a fallback to a zone such as London would pass in
    // winter alone.
    EXPECT_EQ(zone.offset_at(utc_micros(1736942400000000).utc()), 0) << tz;
    EXPECT_EQ(zone.offset_at(utc_micros(1752580800000000).utc()), 0) << tz;
    // Both names stand for the same zone, and either one is accepted.
    EXPECT_TRUE(zone.name() == "UTC" || zone.name() == "Etc/UTC") << zone.name();
  }
  // A lookup by name reports an unknown zone to the caller; only Zone::machine() replaces it with
  // UTC.
  EXPECT_FALSE(Zone::named("Nowhere/Atlantis").has_value());
}

TEST(Zone, OffsetChangesAtTheTransition) {
  // Dereferenced without a check, so this needs a time zone database that contains the name.
  Zone ny = *Zone::named("America/New_York");
  // Clocks went forward at 2025-03-09T07:00:00Z and back at 2025-11-02T06:00:00Z.
  const Instant spring = utc_micros(1741503600000000);
  // The offset is looked up by UTC moment, so even the repeated autumn hour has one clear answer
  // on each side of the change.
  const Instant autumn = utc_micros(1762063200000000);
  EXPECT_EQ(ny.offset_at((spring - 1s).utc()), -18000);
  // The new offset applies from the very moment of the change, while one second earlier the old
  // one still holds.
  EXPECT_EQ(ny.offset_at(spring.utc()), -14400);
  // A step of one microsecond shows that the boundary is exact and not rounded to seconds.
  EXPECT_EQ(ny.offset_at((autumn - Micros(1)).utc()), -14400);
  EXPECT_EQ(ny.offset_at(autumn.utc()), -18000);
  // 07:00 UTC less four hours is 03:00, and a second earlier 06:59:59 less five hours is 01:59:59,
  // so no local time starting with 02 appears that night.
  EXPECT_EQ(ny.localize(spring).iso(), "2025-03-09T03:00:00-04:00");
  EXPECT_EQ(ny.localize(spring - 1s).iso(), "2025-03-09T01:59:59-05:00");
}

TEST(Zone, AtLocalTakesFirstOccurrenceAndLandsAfterGaps) {
  struct Case {
    const char* zone;
    LocalMicros wall;
    const char* expected;
  };
  // In the New York gap, 02:30 taken at -05:00 is 07:30 UTC, which at the new -04:00 reads 03:30.
  // In London, 01:30 taken at +00:00 stays 01:30 UTC and reads 02:30 at +01:00. UTC has no gaps,
  // so the same 02:30 comes back unchanged.
  const std::vector<Case> cases{
      {"America/New_York", wall(2025, 7, 1, 12, 0), "2025-07-01T12:00:00-04:00"},
      {"America/New_York", wall(2025, 1, 1, 0, 0), "2025-01-01T00:00:00-05:00"},
      // Skipped by the spring change: read with the offset before it, shown after the gap.
      {"America/New_York", wall(2025, 3, 9, 2, 30), "2025-03-09T03:30:00-04:00"},
      // Repeated by the autumn change: the first (daylight) occurrence.
      {"America/New_York", wall(2025, 11, 2, 1, 30), "2025-11-02T01:30:00-04:00"},
      {"Europe/London", wall(2025, 3, 30, 1, 30), "2025-03-30T02:30:00+01:00"},
      {"Europe/London", wall(2025, 10, 26, 1, 30), "2025-10-26T01:30:00+01:00"},
      {"UTC", wall(2025, 3, 9, 2, 30), "2025-03-09T02:30:00+00:00"},
  };
  for (const auto& c : cases) {
    Zone zone = *Zone::named(c.zone);
    EXPECT_EQ(zone.at_local(c.wall).iso(), c.expected) << c.zone;
  }
  Zone ny = *Zone::named("America/New_York");
  // Checks the moment itself and not just its text.
  EXPECT_EQ(ny.at_local(wall(2025, 3, 9, 2, 30)).as_utc().iso(), "2025-03-09T07:30:00+00:00");
  // The first 01:30 is at -04:00, hence 05:30 UTC; choosing the second one, at -05:00, would give
  // 06:30.
  EXPECT_EQ(ny.at_local(wall(2025, 11, 2, 1, 30)).as_utc().iso(), "2025-11-02T05:30:00+00:00");
}

}  // namespace
}  // namespace ferrowin::util
