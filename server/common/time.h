// Points in time and durations, with every text form the system speaks.
//
// A Time is an instant (seconds and nanoseconds since the Unix epoch, UTC)
// together with the UTC offset it was given in. The offset matters only for
// printing: two Times are the same instant when Instant() compares equal.
// The zero Time is 0001-01-01 00:00:00 UTC (the value of an absent time).
//
// Durations are signed 64-bit counts of nanoseconds everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

using Duration = int64_t;  // nanoseconds

constexpr Duration kNanosecond = 1;
constexpr Duration kMicrosecond = 1000;
constexpr Duration kMillisecond = 1000 * kMicrosecond;
constexpr Duration kSecond = 1000 * kMillisecond;
constexpr Duration kMinute = 60 * kSecond;
constexpr Duration kHour = 60 * kMinute;

struct Time {
  // Seconds since 1970-01-01T00:00:00Z; the zero Time holds kZeroSeconds.
  int64_t seconds = kZeroSeconds;
  // Nanoseconds within the second, 0 to 999999999.
  int32_t nanos = 0;
  // Offset from UTC in seconds east (+03:00 is 10800); printing only.
  int32_t offset = 0;

  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  static Time Zero() { return Time{}; }
  static Time Epoch() { return Time{0, 0, 0}; }
  static Time FromUnixNanos(int64_t ns);
  // The current wall-clock time in UTC.
  static Time Now();
  // The current wall-clock time with the machine's local offset.
  static Time NowLocal();

  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  // Nanoseconds since the epoch; saturates outside the int64 range.
  int64_t UnixNanos() const;
  // The same instant shown in UTC.
  Time Utc() const { return Time{seconds, nanos, 0}; }

  // Instant comparison (offsets ignored).
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos;
  }
  friend bool operator<(const Time& a, const Time& b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanos < b.nanos);
  }
};

// b - a, saturating.
Duration Sub(const Time& b, const Time& a);
// t + d.
Time Add(const Time& t, Duration d);

// "2024-05-01 10:00:00.25 +0000 UTC": date, time with up to nine fraction
// digits (trailing zeros dropped), numeric offset and zone abbreviation
// ("UTC" for offset zero, otherwise the numeric offset again). Log form.
std::string FormatLog(const Time& t);

// RFC 3339 with up to nine fraction digits, "Z" for UTC: "2024-05-01T10:00:00.25Z",
// "2024-05-01T13:00:00+03:00". JSON form.
std::string FormatRfc3339(const Time& t);

// Parses RFC 3339 date-time: date, "T" (or "t"), time with optional fraction,
// then "Z" or a numeric offset. Anything else is nullopt.
std::optional<Time> ParseRfc3339(std::string_view text);

// "2024-05-01 10:00:00.25+00:00": the database text form.
std::string FormatDb(const Time& t);

// Reads a DATETIME column's text: the FormatDb layout, a trailing "Z"
// accepted; forms without offset, with "T" instead of the blank, without
// seconds, or date-only are read as UTC. Text that parses in no layout
// yields the zero Time.
Time ParseDb(std::string_view text);

// Reads an INTEGER stored in a DATETIME column: Unix seconds, or Unix
// milliseconds when the absolute value exceeds 10^12.
Time FromDbInteger(int64_t value);

// Compact duration text: "1h2m3s", "1.5s", "250ms", "1.5µs", "10ns", "0s";
// trailing fraction zeros dropped; negative durations lead with "-".
std::string FormatDuration(Duration d);

}  // namespace common
