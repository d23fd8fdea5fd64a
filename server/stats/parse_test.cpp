// Settings, peer addresses and wire-to-record conversions.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "stats/convert.h"
#include "stats/peer.h"
#include "stats/settings.h"

namespace stats {
namespace {

// As seconds and nanoseconds, kMax is 9223372036 s and 854775807 ns; kMin is the negative with
// 854775808 ns. The duration cases sit right on these two edges.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Checks that every unusable value falls back to the default instead of failing. The last two
// cases bracket the overflow limit: 9223372036 seconds times 10^9 still fits in a signed 64-bit
// count, one second more does not.
TEST(Settings, RequestInterval) {
  const common::Duration def = 3600 * common::kSecond;
  struct Case {
    const char* value;
    common::Duration want;
  } cases[] = {
      {nullptr, def},
      {"", def},
      {"60", 60 * common::kSecond},
      {"+1", common::kSecond},
      {"letters", def},
      // Not positive: no cycle would ever run, so the default is used.
      {"0", def},
      {"-5", def},
      // More nanoseconds than 64 bits hold.
      {"9223372037", def},
      {"9223372036", 9223372036 * common::kSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRequestInterval(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

// Checks the wrap to 32 bits, which differs from a parse failure even where both give 0.
// 4294967296 is 2^32 and wraps to 0, 4294967297 wraps to 1, and -1 keeps its low 32 bits, all
// ones. The twenty-digit value does not fit in 64 bits, so it fails to parse and gives 0 that way.
TEST(Settings, RequestLimit) {
  struct Case {
    const char* value;
    uint32_t want;
  } cases[] = {
      {nullptr, 0},       {"", 0},
      {"100", 100},       {"-1", 4294967295u},
      {"4294967296", 0},  {"4294967297", 1},
      {"+7", 7},          {"letters", 0},
      {"-4294967296", 0}, {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRequestLimit(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(Peer, AddressFromPeer) {
  struct Case {
    const char* peer;
    const char* want;
    const char* without_scheme;
    const char* host;
  } cases[] = {
      {"ipv4:127.0.0.1:5678", "127.0.0.1", "127.0.0.1:5678", "127.0.0.1"},
      {"ipv4:10.20.30.40:1", "10.20.30.40", "10.20.30.40:1", "10.20.30.40"},
      {"ipv6:[::1]:5678", "[", "[::1]:5678", "[::1]"},
      {"ipv6:%5B::1%5D:5678", "[", "[::1]:5678", "[::1]"},
      {"ipv6:[::ffff:127.0.0.1]:80", "[", "[::ffff:127.0.0.1]:80", "[::ffff:127.0.0.1]"},
      {"10.0.0.1:80", "10.0.0.1", "10.0.0.1:80", "10.0.0.1"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressFromPeer(c.peer), c.want) << c.peer;
    EXPECT_EQ(PeerWithoutScheme(c.peer), c.without_scheme) << c.peer;
    EXPECT_EQ(PeerHost(c.peer), c.host) << c.peer;
  }
}

// Stores both parts as given, without normalizing, so that a case can hold nanoseconds outside the
// valid range.
google::protobuf::Timestamp Ts(int64_t seconds, int32_t nanos) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(seconds);
  ts.set_nanos(nanos);
  return ts;
}

// Like Ts, does not normalize: the cases need raw pairs such as kMax seconds, which no
// common::Duration could hold.
google::protobuf::Duration Du(int64_t seconds, int32_t nanos) {
  google::protobuf::Duration d;
  d.set_seconds(seconds);
  d.set_nanos(nanos);
  return d;
}

// An unset timestamp must become the Unix epoch, not the zero time; the zero time is the first
// second of year 1, which lies 62135596800 seconds before the epoch. For the carry, 10 s and -1 ns
// become 9 s and 999999999 ns, so the resulting nanoseconds stay within 0 to 999999999.
TEST(Convert, Timestamp) {
  struct Case {
    google::protobuf::Timestamp in;
    common::Time want;
  } cases[] = {
      {google::protobuf::Timestamp(), common::Time::Epoch()},
      {Ts(1714557600, 250000000), common::Time{1714557600, 250000000, 0}},
      {Ts(1714557600, 999999999), common::Time{1714557600, 999999999, 0}},
      // Out-of-range nanoseconds are carried into the seconds.
      {Ts(10, -1), common::Time{9, 999999999, 0}},
      {Ts(10, 1500000000), common::Time{11, 500000000, 0}},
      {Ts(-62135596800, 0), common::Time::Zero()},
  };
  for (const Case& c : cases) {
    common::Time got = TimeFromProto(c.in);
    EXPECT_EQ(got.seconds, c.want.seconds) << c.in.DebugString();
    EXPECT_EQ(got.nanos, c.want.nanos) << c.in.DebugString();
    // The wire type has no zone, so the offset of a converted time is 0.
    EXPECT_EQ(got.offset, 0);
  }
  google::protobuf::Timestamp back;
  // The offset of 10800 seconds must not shift the result: seconds already counts from the epoch
  // whatever the offset, and the offset itself is not sent.
  TimeToProto(common::Time{1714557600, 123456789, 10800}, &back);
  EXPECT_EQ(back.seconds(), 1714557600);
  EXPECT_EQ(back.nanos(), 123456789);
}

// Durations too large for 64-bit nanoseconds must saturate, not wrap. 9223372036 s with 854775807
// ns is exactly kMax, and one nanosecond more stays at kMax; the negative side does the same at
// kMin. With kMax or kMin as the seconds, the multiplication alone would already overflow.
TEST(Convert, Duration) {
  struct Case {
    google::protobuf::Duration in;
    common::Duration want;
  } cases[] = {
      {google::protobuf::Duration(), 0},
      {Du(1, 500000000), 1500000000},
      {Du(-5, 0), -5 * common::kSecond},
      {Du(-1, -500000000), -1500000000},
      {Du(0, 7), 7},
      {Du(9223372036, 854775807), kMax},
      {Du(9223372036, 854775808), kMax},
      {Du(9223372037, 0), kMax},
      {Du(-9223372036, -854775808), kMin},
      {Du(-9223372036, -854775809), kMin},
      {Du(kMax, 0), kMax},
      {Du(kMin, 0), kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(DurationFromProto(c.in), c.want) << c.in.DebugString();

  // Both extremes must survive the round trip, including kMin, which has no positive counterpart
  // in 64 bits and so cannot be negated first.
  for (common::Duration d : {int64_t{0}, int64_t{1500000000}, int64_t{-1500000000}, kMax, kMin}) {
    google::protobuf::Duration wire;
    DurationToProto(d, &wire);
    EXPECT_EQ(DurationFromProto(wire), d);
    // Protobuf requires both parts to have the same sign: -1500000000 ns goes out as -1 s and
    // -500000000 ns, not as -2 s and +500000000 ns.
    EXPECT_FALSE(wire.seconds() > 0 && wire.nanos() < 0);
    EXPECT_FALSE(wire.seconds() < 0 && wire.nanos() > 0);
  }
}

// The terminal's number comes from the first argument, as the message carries none. Id stays 0 in
// the converted record, and the negative index and duration pass through unchanged.
TEST(Convert, AdFieldByField) {
  Ad in;
  *in.mutable_date() = Ts(1714557600, 1);
  *in.mutable_duration() = Du(-5, 0);
  in.set_name("Молоко");
  in.set_path("/ads/milk.mp4");
  in.set_index(-3);
  *in.mutable_target_duration() = Du(15, 0);
  in.set_screen(2);
  in.set_playlist_name("Утро");
  db::Ad ad = AdFromProto(7, in);
  EXPECT_EQ(ad.Id, 0);
  EXPECT_EQ(ad.Cashid, 7);
  EXPECT_EQ(ad.Date, (common::Time{1714557600, 1, 0}));
  EXPECT_EQ(ad.Duration, -5 * common::kSecond);  // the storage raises it to 0
  EXPECT_EQ(ad.Name, "Молоко");
  EXPECT_EQ(ad.Path, "/ads/milk.mp4");
  EXPECT_EQ(ad.Index, -3);
  EXPECT_EQ(ad.TargetDuration, 15 * common::kSecond);
  EXPECT_EQ(ad.ScreenIndex, 2);
  EXPECT_EQ(ad.PlaylistName, "Утро");

  // An empty message still converts: the missing date becomes the epoch and the missing duration
  // 0.
  db::Ad absent = AdFromProto(7, Ad());
  EXPECT_EQ(absent.Date, common::Time::Epoch());
  EXPECT_EQ(absent.Duration, 0);
}

// The six durations all differ, so a swap of two of them would fail the test.
TEST(Convert, DocumentFieldByField) {
  Document in;
  *in.mutable_date() = Ts(1714557600, 2);
  *in.mutable_duration() = Du(100, 0);
  *in.mutable_duration_forming() = Du(60, 0);
  *in.mutable_duration_payment() = Du(30, 0);
  *in.mutable_duration_processing() = Du(5, 0);
  *in.mutable_duration_access_test() = Du(3, 0);
  *in.mutable_duration_attendant_mode() = Du(2, 0);
  // The largest 32-bit unsigned value, which a signed 32-bit field on the way would turn into -1.
  in.set_sum(4294967295u);
  in.set_positions_count(12);
  in.set_help(true);
  in.set_cashier(false);
  in.set_bags(3);
  in.set_has_client_card(true);
  in.set_closed(true);
  Document::Payment* p1 = in.add_payments();
  p1->set_type(Document::Payment::BANKCARD);
  p1->set_sum(1000);
  p1->set_code(-1);
  Document::Payment* p2 = in.add_payments();
  // The cast puts in a number the enum does not name; it has to reach the record and the JSON as
  // 42.
  p2->set_type(static_cast<Document::Payment::Type>(42));
  p2->set_sum(250);
  p2->set_code(7);

  db::Document doc = DocumentFromProto(9, in);
  EXPECT_EQ(doc.Cashid, 9);
  EXPECT_EQ(doc.Date, (common::Time{1714557600, 2, 0}));
  EXPECT_EQ(doc.Duration, 100 * common::kSecond);
  EXPECT_EQ(doc.DurationForming, 60 * common::kSecond);
  EXPECT_EQ(doc.DurationPayment, 30 * common::kSecond);
  EXPECT_EQ(doc.DurationProcessing, 5 * common::kSecond);
  EXPECT_EQ(doc.DurationAccessTest, 3 * common::kSecond);
  EXPECT_EQ(doc.DurationAttendantMode, 2 * common::kSecond);
  EXPECT_EQ(doc.Sum, 4294967295u);
  EXPECT_EQ(doc.Positions, 12u);
  EXPECT_TRUE(doc.Help);
  EXPECT_FALSE(doc.Cashier);
  EXPECT_EQ(doc.Bags, 3u);
  EXPECT_TRUE(doc.ClientCard);
  EXPECT_TRUE(doc.Closed);
  ASSERT_EQ(doc.Payments.size(), 2u);
  EXPECT_EQ(doc.Payments[0].Type, 2);
  EXPECT_EQ(doc.Payments[0].Sum, 1000u);
  EXPECT_EQ(doc.Payments[0].Code, -1);
  EXPECT_EQ(doc.Payments[1].Type, 42);  // unknown payment types pass unchanged
  // The text is compared exactly: payments in the order they were added, keys as code, type, sum,
  // and no spaces.
  EXPECT_EQ(PaymentsJson(doc.Payments),
            R"([{"code":-1,"type":2,"sum":1000},{"code":7,"type":42,"sum":250}])");
  // No payments give an empty array, not an empty string or null.
  EXPECT_EQ(PaymentsJson({}), "[]");

  // duration_not_acceptable changes nothing.
  Document with = in;
  *with.mutable_duration_not_acceptable() = Du(77, 0);
  db::Document same = DocumentFromProto(9, with);
  EXPECT_EQ(same.Duration, doc.Duration);
  EXPECT_EQ(PaymentsJson(same.Payments), PaymentsJson(doc.Payments));
}

// Enum fields are stored as plain numbers: type 9 stays 9 and PAYMENT becomes 2. The negative
// duration shows that the conversion itself does not clamp.
TEST(Convert, InterventionFieldByField) {
  Intervention in;
  *in.mutable_date() = Ts(1714557600, 3);
  in.set_type(static_cast<Intervention::Type>(9));
  *in.mutable_duration_access_test() = Du(4, 0);
  *in.mutable_duration_attendant_mode() = Du(-1, 0);
  in.set_check_status(Intervention::PAYMENT);
  in.set_message("Проверка возраста");
  db::Intervention iv = InterventionFromProto(3, in);
  EXPECT_EQ(iv.Cashid, 3);
  EXPECT_EQ(iv.Date, (common::Time{1714557600, 3, 0}));
  EXPECT_EQ(iv.Type, 9);
  EXPECT_EQ(iv.DurationAccessTest, 4 * common::kSecond);
  EXPECT_EQ(iv.DurationAttendantMode, -common::kSecond);
  EXPECT_EQ(iv.CheckStatus, 2);
  EXPECT_EQ(iv.Message, "Проверка возраста");
}

// The flags alternate between true and false in the order they are set, so mixing up two
// neighbours fails. Three names change on the way: age becomes MinAge, weight_from_scales
// FromScales and weight_error WrongWeight.
TEST(Convert, PositionFieldByField) {
  Position in;
  *in.mutable_date() = Ts(1714557600, 4);
  in.set_in_cashier(true);
  in.set_in_edit(false);
  in.set_barcode("4601234567890");
  in.set_fractional(true);
  in.set_weight_from_scales(false);
  in.set_visual_verify(true);
  in.set_bypass_weightcontrol(false);
  in.set_age(18);
  in.set_fuzzy_weight(true);
  in.set_low_weight(false);
  in.set_weight_error(true);
  in.set_not_found(false);
  *in.mutable_duration_weighting() = Du(1, 0);
  *in.mutable_duration_adding() = Du(2, 0);
  *in.mutable_duration_placed() = Du(3, 0);
  db::Position pos = PositionFromProto(5, in);
  EXPECT_EQ(pos.Cashid, 5);
  EXPECT_EQ(pos.Date, (common::Time{1714557600, 4, 0}));
  EXPECT_TRUE(pos.InCashier);
  EXPECT_FALSE(pos.InEdit);
  EXPECT_EQ(pos.Barcode, "4601234567890");
  EXPECT_TRUE(pos.Fractional);
  EXPECT_FALSE(pos.FromScales);
  EXPECT_TRUE(pos.VisualVerify);
  EXPECT_FALSE(pos.BypassWeightControl);
  EXPECT_EQ(pos.MinAge, 18u);
  EXPECT_TRUE(pos.FuzzyWeight);
  EXPECT_FALSE(pos.LowWeight);
  EXPECT_TRUE(pos.WrongWeight);
  EXPECT_FALSE(pos.NotFound);
  EXPECT_EQ(pos.DurationWeighting, 1 * common::kSecond);
  EXPECT_EQ(pos.DurationAdding, 2 * common::kSecond);
  EXPECT_EQ(pos.DurationPlaced, 3 * common::kSecond);

  // Each flag lands in its own field.
  Position only_scales;
  // With a single flag set, a value copied into a wrong field shows up; above, two flags that are
  // both true could be swapped unnoticed.
  only_scales.set_weight_from_scales(true);
  db::Position s = PositionFromProto(5, only_scales);
  EXPECT_TRUE(s.FromScales);
  EXPECT_FALSE(s.InCashier || s.InEdit || s.Fractional || s.VisualVerify || s.BypassWeightControl ||
               s.FuzzyWeight || s.LowWeight || s.WrongWeight || s.NotFound);
}

// The nanoseconds 5 and 6 tell the two times apart and show that neither is rounded to seconds.
TEST(Convert, SessionKeepsBeginAndEnd) {
  Session in;
  *in.mutable_begin() = Ts(1714557600, 5);
  *in.mutable_end() = Ts(1714557700, 6);
  *in.mutable_duration() = Du(100, 1);
  db::Session s = SessionFromProto(8, in);
  EXPECT_EQ(s.Cashid, 8);
  EXPECT_EQ(s.Begin, (common::Time{1714557600, 5, 0}));
  EXPECT_EQ(s.End, (common::Time{1714557700, 6, 0}));

  // A session without an end gets the epoch as its End, so code reading the record sees a date in
  // 1970, not the zero time.
  db::Session open = SessionFromProto(8, Session());
  EXPECT_EQ(open.Begin, common::Time::Epoch());
  EXPECT_EQ(open.End, common::Time::Epoch());
}

}  // namespace
}  // namespace stats
