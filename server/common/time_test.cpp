/*
 * Checks the text forms, the parsers and the arithmetic of Time and Duration, mostly through
 * tables of inputs and expected results. Formatted texts are parsed again to prove the round trip.
 * Because == on Time ignores the offset, tests that care about it compare it separately or compare
 * the formatted text. Range ends, instants before 1970 and leap days get rows of their own.
 */
#include "common/time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace common {
namespace {

constexpr int64_t k20240501T10 = 1714557600;  // 2024-05-01T10:00:00Z
constexpr int32_t kMsk = 3 * 3600;

// One instant with its expected text in each of the three layouts, so a row also shows how they
// differ.
struct FormatCase {
  Time t;
  const char* log;
  const char* rfc3339;
  const char* db;
};

// The rows include a half-hour negative offset, the last second before the epoch and the longest
// fraction. February 29, 2000 and March 1, 1900 sit on either side of the century rule: 2000 is a
// leap year, 1900 is not.
TEST(TimeTest, Formats) {
  const FormatCase cases[] = {
      {Time::Zero(), "0001-01-01 00:00:00 +0000 UTC", "0001-01-01T00:00:00Z",
       "0001-01-01 00:00:00+00:00"},
      {Time::Epoch(), "1970-01-01 00:00:00 +0000 UTC", "1970-01-01T00:00:00Z",
       "1970-01-01 00:00:00+00:00"},
      {{k20240501T10, 250000000, 0},
       "2024-05-01 10:00:00.25 +0000 UTC",
       "2024-05-01T10:00:00.25Z",
       "2024-05-01 10:00:00.25+00:00"},
      {{k20240501T10, 250000000, kMsk},
       "2024-05-01 13:00:00.25 +0300 +0300",
       "2024-05-01T13:00:00.25+03:00",
       "2024-05-01 13:00:00.25+03:00"},
      {{k20240501T10, 1, -(5 * 3600 + 30 * 60)},
       "2024-05-01 04:30:00.000000001 -0530 -0530",
       "2024-05-01T04:30:00.000000001-05:30",
       "2024-05-01 04:30:00.000000001-05:30"},
      {{k20240501T10 - 1, 0, kMsk},
       "2024-05-01 12:59:59 +0300 +0300",
       "2024-05-01T12:59:59+03:00",
       "2024-05-01 12:59:59+03:00"},
      {{-1, 500000000, 0},
       "1969-12-31 23:59:59.5 +0000 UTC",
       "1969-12-31T23:59:59.5Z",
       "1969-12-31 23:59:59.5+00:00"},
      {{951782400, 0, 0},
       "2000-02-29 00:00:00 +0000 UTC",
       "2000-02-29T00:00:00Z",
       "2000-02-29 00:00:00+00:00"},
      {{-2203891200, 0, 0},
       "1900-03-01 00:00:00 +0000 UTC",
       "1900-03-01T00:00:00Z",
       "1900-03-01 00:00:00+00:00"},
      {{253402300799, 999999999, 0},
       "9999-12-31 23:59:59.999999999 +0000 UTC",
       "9999-12-31T23:59:59.999999999Z",
       "9999-12-31 23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) {
    // Names the row in the message of whichever check below fails.
    SCOPED_TRACE(c.rfc3339);
    EXPECT_EQ(FormatLog(c.t), c.log);
    EXPECT_EQ(FormatRfc3339(c.t), c.rfc3339);
    EXPECT_EQ(FormatDb(c.t), c.db);

    // Both text forms read back as the same instant in the same offset.
    const auto parsed = ParseRfc3339(c.rfc3339);
    // Ends the test here when parsing fails, because the next lines dereference the result.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.t);
    // Needed besides the comparison above, which would accept the right instant in a wrong offset.
    EXPECT_EQ(parsed->offset, c.t.offset);
    const Time from_db = ParseDb(c.db);
    EXPECT_EQ(from_db, c.t);
    EXPECT_EQ(from_db.offset, c.t.offset);
  }
}

TEST(TimeTest, ZeroTime) {
  EXPECT_TRUE(Time::Zero().IsZero());
  EXPECT_FALSE(Time::Epoch().IsZero());
  // Ties the constant kZeroSeconds to the calendar arithmetic: the parsed year 1 must land on
  // exactly that second.
  EXPECT_TRUE(ParseRfc3339("0001-01-01T00:00:00Z")->IsZero());
}

// Covers lower-case letters, a tenth fraction digit that is dropped and "-00:00" read as offset 0.
// At +23:59, 23:30 local time is 23:31 UTC of the previous day, hence the subtraction of 86340
// seconds.
TEST(TimeTest, ParseRfc3339Accepts) {
  struct Case {
    const char* text;
    Time want;
  } cases[] = {
      {"2024-05-01t10:00:00z", {k20240501T10, 0, 0}},
      {"2024-05-01T10:00:00.1234567891Z", {k20240501T10, 123456789, 0}},
      {"2024-05-01T10:00:00-00:00", {k20240501T10, 0, 0}},
      {"2024-05-01T23:30:00+23:59", {k20240501T10 + 13 * 3600 + 30 * 60 - 86340, 0, 86340}},
      {"2024-02-29T00:00:00Z", {1709164800, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = ParseRfc3339(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, c.want);
    EXPECT_EQ(t->offset, c.want.offset);
  }
}

// Each text breaks one rule of the strict form, for example a missing offset, a blank instead of
// "T", a one-digit month, a day the month does not have, an offset without its colon or text after
// the end. The last row starts with a full-width digit, whose bytes are not ASCII digits.
TEST(TimeTest, ParseRfc3339Rejects) {
  const char* cases[] = {
      "",
      "2024-05-01",
      "2024-05-01T10:00:00",
      "2024-05-01 10:00:00Z",
      "2024-05-01T10:00Z",
      "2024-5-01T10:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:00:60Z",
      "2024-05-01T10:00:00.Z",
      "2024-05-01T10:00:00+0300",
      "2024-05-01T10:00:00+24:00",
      "2024-05-01T10:00:00+03:60",
      "2024-05-01T10:00:00Z ",
      " 2024-05-01T10:00:00Z",
      "2024-05-01T10:00:00ZZ",
      "２024-05-01T10:00:00Z",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(ParseRfc3339(text).has_value()) << text;
  }
}

// The accepted layouts come first, then texts that must give the zero Time. An offset after
// "10:00" is refused because it needs seconds before it, and so is a blank in front of the offset.
TEST(TimeTest, ParseDbForms) {
  struct Case {
    const char* text;
    const char* want;  // RFC 3339 of the result; the zero Time when unparseable
  } cases[] = {
      {"2024-05-01 10:00:00.25+00:00", "2024-05-01T10:00:00.25Z"},
      {"2024-05-01 13:00:00+03:00", "2024-05-01T13:00:00+03:00"},
      {"2024-05-01T13:00:00.5+03:00", "2024-05-01T13:00:00.5+03:00"},
      {"2024-05-01 10:00:00.25Z", "2024-05-01T10:00:00.25Z"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00.123", "2024-05-01T10:00:00.123Z"},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"", "0001-01-01T00:00:00Z"},
      {"garbage", "0001-01-01T00:00:00Z"},
      {"2024-05-01 10", "0001-01-01T00:00:00Z"},
      {"2024-05-01 10:00+03:00", "0001-01-01T00:00:00Z"},
      {"2024-05-01 10:00:00 +03:00", "0001-01-01T00:00:00Z"},
      {"2024-02-30", "0001-01-01T00:00:00Z"},
      {"2024-05-01 10:00:00.", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    // Comparing the formatted text checks the instant and the offset together.
    EXPECT_EQ(FormatRfc3339(ParseDb(c.text)), c.want) << c.text;
  }
}

// Seconds and milliseconds are told apart by size alone, so the rows stand on both sides of the
// limit and of zero. The last one has to round down: 250 ms before a whole second prints as .75 of
// the second before.
TEST(TimeTest, FromDbInteger) {
  struct Case {
    int64_t value;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {k20240501T10, "2024-05-01T10:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1000000000000, "33658-09-27T01:46:40Z"},  // not above 10^12: still seconds
      {k20240501T10 * 1000 + 250, "2024-05-01T10:00:00.25Z"},
      {-k20240501T10 * 1000 - 250, "1915-09-02T13:59:59.75Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRfc3339(FromDbInteger(c.value)), c.want) << c.value;
  }
}

// The rows step over the unit borders, such as 999 ns to 1 µs. Hours are the largest unit, so 100
// hours are not split into days. The minimum checks a magnitude that int64_t cannot hold as a
// positive number.
TEST(TimeTest, FormatDuration) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {10, "10ns"},
      {999, "999ns"},
      {kMicrosecond, "1µs"},
      {1500, "1.5µs"},
      {kMillisecond, "1ms"},
      {1234567, "1.234567ms"},
      {250 * kMillisecond, "250ms"},
      {kSecond, "1s"},
      {1500 * kMillisecond, "1.5s"},
      {kSecond + 1, "1.000000001s"},
      {kMinute, "1m0s"},
      {kHour, "1h0m0s"},
      {kHour + 2 * kMinute + 3 * kSecond, "1h2m3s"},
      {100 * kHour + 30 * kSecond + kMillisecond, "100h0m30.001s"},
      {-1500 * kMillisecond, "-1.5s"},
      {-10, "-10ns"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d;
  }
}

TEST(TimeTest, Arithmetic) {
  const Time t{k20240501T10, 250000000, kMsk};
  EXPECT_EQ(Sub(t, t), 0);
  // The expected Time has offset 0 and still compares equal; that Add keeps the offset is the next
  // line's check.
  EXPECT_EQ(Add(t, -750 * kMillisecond), (Time{k20240501T10 - 1, 500000000, 0}));
  EXPECT_EQ(Add(t, -750 * kMillisecond).offset, kMsk);
  // 0.25 s plus 0.8 s carries into the next second and leaves 0.05 s.
  EXPECT_EQ(Add(t, 800 * kMillisecond), (Time{k20240501T10 + 1, 50000000, 0}));
  EXPECT_EQ(Sub(Add(t, 90 * kMinute + 1), t), 90 * kMinute + 1);
  EXPECT_EQ(Sub(t, Add(t, 90 * kMinute + 1)), -(90 * kMinute + 1));
  // The nanosecond parts differ by -999999999 here, so a second has to be borrowed to get 1.
  EXPECT_EQ(Sub(Time{1, 0, 0}, Time{0, 999999999, 0}), 1);

  // Beyond the int64 nanosecond range the difference saturates.
  EXPECT_EQ(Sub(t, Time::Zero()), std::numeric_limits<int64_t>::max());
  // Some 2000 years lie between the two, while int64 nanoseconds reach about 292 years each way.
  EXPECT_EQ(Sub(Time::Zero(), t), std::numeric_limits<int64_t>::min());
  const Time max_instant = Time::FromUnixNanos(std::numeric_limits<int64_t>::max());
  const Time min_instant = Time::FromUnixNanos(std::numeric_limits<int64_t>::min());
  // This difference and the next fit exactly; one nanosecond more, in the last check, has to clamp
  // to the same maximum.
  EXPECT_EQ(Sub(max_instant, Time::Epoch()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Sub(min_instant, Time::Epoch()), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(Sub(Add(max_instant, 1), Time::Epoch()), std::numeric_limits<int64_t>::max());
}

TEST(TimeTest, UnixNanos) {
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{-1500000000},
                     std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    const Time t = Time::FromUnixNanos(ns);
    EXPECT_GE(t.nanos, 0);
    EXPECT_LT(t.nanos, 1000000000);
    // The minimum rounds down to second -9223372037, whose product leaves the range, and the clamp
    // returns the minimum itself.
    EXPECT_EQ(t.UnixNanos(), ns);
  }
  EXPECT_EQ(Time::FromUnixNanos(-1500000000), (Time{-2, 500000000, 0}));
  EXPECT_EQ(Time::Zero().UnixNanos(), std::numeric_limits<int64_t>::min());
  // The factor 10^9 takes this many seconds far past the range, so the positive clamp is checked
  // too.
  EXPECT_EQ((Time{std::numeric_limits<int64_t>::max() / 1000, 0, 0}).UnixNanos(),
            std::numeric_limits<int64_t>::max());
}

TEST(TimeTest, NowAndLocalOffset) {
  const Time utc = Time::Now();
  // Read after utc, so that the difference below is not negative while the clock runs forward.
  const Time local = Time::NowLocal();
  EXPECT_EQ(utc.offset, 0);
  EXPECT_GE(Sub(local, utc), 0);
  EXPECT_LT(Sub(local, utc), kSecond);
  const time_t s = local.seconds;
  tm tm_local;
  ASSERT_NE(localtime_r(&s, &tm_local), nullptr);
  // The expected offset comes from the same second and the machine's own zone, so the test does
  // not depend on where it runs.
  EXPECT_EQ(local.offset, tm_local.tm_gmtoff);
}

}  // namespace
}  // namespace common
