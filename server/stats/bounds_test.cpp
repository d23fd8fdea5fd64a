// The accepted bounds of every field a terminal sends: each bound's last
// accepted value and the first refused one.
#include "stats/bounds.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace stats {
namespace {

using common::kHour;
using common::kMinute;
using common::kSecond;

// 2024-05-01T10:00:00Z, the server's clock in every case.
const common::Time kNow{1714557600, 0, 0};
// Taken from the constant that CheckRecord's contract names, so moving the bound moves the cases
// below with it.
const common::Time kFloor{kEarliestDateSeconds, 0, 0};

// A time relative to the server's clock: a negative duration lies in the past, so At(-kMinute) is
// 09:59:00.
common::Time At(common::Duration from_now) { return common::Add(kNow, from_now); }

// An ad within the bounds. A case changes one field of it, so a refusal can come from that field
// alone.
db::Ad SomeAd() {
  db::Ad ad;
  ad.Date = At(-kMinute);
  ad.Duration = 15 * kSecond;
  ad.Name = "Скидки";
  return ad;
}

// A session within the bounds, from 09:00:00 to 09:59:00. Cases move one end of it and rely on the
// other staying acceptable.
db::Session SomeSession() {
  db::Session s;
  s.Begin = At(-kHour);
  s.End = At(-kMinute);
  return s;
}

// One row of the table. The record is built by a function when its row runs, and reason is read
// only when field is set.
struct Case {
  const char* what;
  std::function<db::Record()> record;
  const char* field;  // nullptr: accepted
  const char* reason;
};

// Runs each row through CheckRecord at the same kNow, so the outcome does not depend on the
// machine's clock. Bounds are tried in pairs: the exact limit must pass and the next value must be
// refused.
TEST(Bounds, EveryFieldAtAndBeyondItsBound) {
  // Must outlive the table, because the text cases capture it by reference and read it only when
  // the loop calls them.
  const std::string longest(kLongestText, 'x');
  const Case cases[] = {
      {"a plain ad", [] { return db::Record(SomeAd()); }, nullptr, nullptr},
      {"dated at the floor",
       [] {
         db::Ad ad = SomeAd();
         ad.Date = kFloor;
         return db::Record(ad);
       },
       nullptr, nullptr},
      {"just before the floor",
       [] {
         db::Ad ad = SomeAd();
         // One nanosecond below the floor, 1999-12-31T23:59:59.999999999Z, which shows that the
         // comparison is not made in whole seconds.
         ad.Date = common::Add(kFloor, -1);
         return db::Record(ad);
       },
       "date", "too_early"},
      {"no date (the epoch)",
       [] {
         db::Ad ad = SomeAd();
         ad.Date = common::Time::Epoch();
         return db::Record(ad);
       },
       "date", "too_early"},
      {"year 1",
       [] {
         db::Position p;
         p.Date = common::Time::Zero();
         return db::Record(p);
       },
       "date", "too_early"},
      {"ahead by the tolerance",
       [] {
         db::Ad ad = SomeAd();
         ad.Date = At(kClockTolerance);
         return db::Record(ad);
       },
       nullptr, nullptr},
      {"ahead beyond the tolerance",
       [] {
         db::Document d;
         // 10:10:00 is still accepted by the case above; one nanosecond more is the first refused
         // date.
         d.Date = At(kClockTolerance + 1);
         return db::Record(d);
       },
       "date", "ahead"},
      {"negative duration",
       [] {
         db::Ad ad = SomeAd();
         ad.TargetDuration = -1;
         return db::Record(ad);
       },
       "target_duration", "negative"},
      {"longest duration",
       [] {
         db::Document d;
         d.Date = At(0);
         d.DurationAttendantMode = kLongestDuration;
         return db::Record(d);
       },
       nullptr, nullptr},
      {"2^63-1 ns",
       [] {
         db::Document d;
         d.Date = At(0);
         // The largest value the type holds, about 292 years. It is positive, so the expected
         // reason is the upper bound and not the sign.
         d.DurationPayment = std::numeric_limits<int64_t>::max();
         return db::Record(d);
       },
       "duration_payment", "too_long"},
      {"position duration",
       [] {
         db::Position p;
         p.Date = At(0);
         p.DurationPlaced = -kSecond;
         return db::Record(p);
       },
       "duration_placed", "negative"},
      {"longest text",
       [&longest] {
         db::Ad ad = SomeAd();
         ad.PlaylistName = longest;
         return db::Record(ad);
       },
       nullptr, nullptr},
      {"text one byte longer",
       [&longest] {
         db::Intervention iv;
         iv.Date = At(0);
         iv.Message = longest + "x";
         return db::Record(iv);
       },
       "message", "too_long"},
      {"barcode",
       [&longest] {
         db::Position p;
         p.Date = At(0);
         p.Barcode = longest + "x";
         return db::Record(p);
       },
       "barcode", "too_long"},
      {"last intervention type",
       [] {
         db::Intervention iv;
         iv.Date = At(0);
         // 6 and 3 are the highest accepted values of the two enumerations, tried together in one
         // record.
         iv.Type = 6;
         iv.CheckStatus = 3;
         return db::Record(iv);
       },
       nullptr, nullptr},
      {"intervention type 99",
       [] {
         db::Intervention iv;
         iv.Date = At(0);
         iv.Type = 99;
         return db::Record(iv);
       },
       "type", "unknown_value"},
      {"intervention type -1",
       [] {
         db::Intervention iv;
         iv.Date = At(0);
         iv.Type = -1;
         return db::Record(iv);
       },
       "type", "unknown_value"},
      {"check status 4",
       [] {
         db::Intervention iv;
         iv.Date = At(0);
         iv.CheckStatus = 4;
         return db::Record(iv);
       },
       "check_status", "unknown_value"},
      {"payment type 5",
       [] {
         db::Document d;
         d.Date = At(0);
         // The first payment has the highest accepted type, 4, so the refusal must come from the
         // second: the check may not stop at the first payment.
         d.Payments = {db::DocumentPayment{.Type = 4}, db::DocumentPayment{.Type = 5}};
         return db::Record(d);
       },
       "payments.type", "unknown_value"},
      {"too many payments",
       [] {
         db::Document d;
         d.Date = At(0);
         // 101 default payments, one above the limit. The refusal names the list itself and not a
         // field of a payment.
         d.Payments.resize(kMostPayments + 1);
         return db::Record(d);
       },
       "payments", "too_many"},
      {"a plain session", [] { return db::Record(SomeSession()); }, nullptr, nullptr},
      {"session from year 1 to now",
       [] {
         db::Session s = SomeSession();
         // This session is also far longer than kLongestSession. Expecting "begin" fixes the
         // order: the date is judged before the length.
         s.Begin = common::Time::Zero();
         return db::Record(s);
       },
       "begin", "too_early"},
      {"session ending ahead",
       [] {
         db::Session s = SomeSession();
         // Ends at 11:00:00, 50 minutes past the tolerance, while its begin and its length of two
         // hours are acceptable.
         s.End = At(kHour);
         return db::Record(s);
       },
       "end", "ahead"},
      {"session ending before it begins",
       [] {
         db::Session s = SomeSession();
         // Ends at 08:58:20, before its begin at 09:00:00. Both dates are acceptable on their own,
         // so only their order can be refused.
         s.End = common::Add(s.Begin, -100 * kSecond);
         return db::Record(s);
       },
       "end", "end_before_begin"},
      {"longest session",
       [] {
         db::Session s = SomeSession();
         // Exactly seven days, from 2024-04-24 09:59:00 to 2024-05-01 09:59:00.
         s.Begin = common::Add(s.End, -kLongestSession);
         return db::Record(s);
       },
       nullptr, nullptr},
      {"session one nanosecond longer",
       [] {
         db::Session s = SomeSession();
         // Begins one nanosecond earlier than the longest session. The refusal is expected on
         // "end", though it is the begin that moved.
         s.Begin = common::Add(s.End, -kLongestSession - 1);
         return db::Record(s);
       },
       "end", "too_long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Refusal> got = CheckRecord(c.record(), kNow);
    if (!c.field) {
      // The message is built only when the expectation fails, that is when got holds a value, so
      // dereferencing it there is valid.
      EXPECT_FALSE(got) << got->field << " " << got->detail;
      continue;
    }
    // Leaves the test if nothing was refused, since the lines below dereference got; the remaining
    // rows then do not run.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->field, c.field);
    EXPECT_EQ(got->reason, c.reason);
    EXPECT_FALSE(got->detail.empty());
  }
}

// The distance is measured from the server's clock and not from the end of the tolerance: 11:00
// against 10:00 gives a full hour, not 50 minutes.
TEST(Bounds, AheadTellsByHowFar) {
  db::Ad ad = SomeAd();
  ad.Date = At(kHour);
  std::optional<Refusal> got = CheckRecord(ad, kNow);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ahead, kHour);
  EXPECT_EQ(got->detail, "2024-05-01 11:00:00 +0000 UTC позже часов сервера");
}

}  // namespace
}  // namespace stats
