// The simulator's own rules: fleet addresses and the record history.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fleet.h"
#include "history.h"
#include "stats/wire.h"

namespace {

using sim::History;
using sim::Kind;

TEST(FleetAddresses, CountUpThroughLoopbackSkippingZeroAndBroadcastParts) {
  struct Case {
    const char* first;
    size_t count;
    std::vector<std::string> want;
  } cases[] = {
      {"127.0.1.1", 3, {"127.0.1.1", "127.0.1.2", "127.0.1.3"}},
      {"127.0.1.254", 3, {"127.0.1.254", "127.0.2.1", "127.0.2.2"}},
      {"127.0.0.255", 1, {"127.0.1.1"}},
      {"127.255.255.253", 2, {"127.255.255.253", "127.255.255.254"}},
      {"127.0.0.1", 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    ASSERT_FALSE(sim::FleetAddresses(c.first, c.count, &got)) << c.first;
    EXPECT_EQ(got, c.want) << c.first;
  }
  std::vector<std::string> got;
  EXPECT_TRUE(sim::FleetAddresses("10.0.0.1", 1, &got));
  EXPECT_TRUE(sim::FleetAddresses("127.0.0.1.5", 1, &got));
  EXPECT_TRUE(sim::FleetAddresses("127.255.255.253", 3, &got));
}

constexpr common::Time kStart{1714521600, 0, 0};  // 2024-05-01T00:00:00Z
// 86400 seconds after kStart.
constexpr common::Time kDayLater{1714608000, 0, 0};

// The first n records of a kind, each strictly after the one before.
std::vector<sim::Record> Walk(History& history, Kind kind, size_t n,
                              common::Time until = kDayLater) {
  std::vector<sim::Record> out;
  // Zero lies before kStart, so the first look-up finds the oldest record of the history.
  common::Time after = common::Time::Zero();
  while (out.size() < n) {
    std::optional<sim::Record> r = history.After(kind, after, until);
    // Nothing is left up to until, so the result may be shorter than n; callers that index into it
    // check the size or count on enough records.
    if (!r) break;
    after = r->time;
    out.push_back(std::move(*r));
  }
  return out;
}

TEST(History, SameSeedSameRecordsOtherTerminalOtherRecords) {
  for (int k = 0; k < sim::kKinds; ++k) {
    Kind kind = static_cast<Kind>(k);
    // The arguments are seed, terminal index and start. a and b agree in all three, other differs
    // only in the index and reseeded only in the seed.
    History a(7, 3, kStart), b(7, 3, kStart), other(7, 4, kStart), reseeded(8, 3, kStart);
    std::vector<sim::Record> ra = Walk(a, kind, 40), rb = Walk(b, kind, 40);
    // Fatal on a short walk, because the loop below indexes both vectors by position.
    ASSERT_EQ(ra.size(), 40u) << sim::KindName(kind);
    ASSERT_EQ(rb.size(), 40u);
    for (size_t i = 0; i < ra.size(); ++i) {
      EXPECT_EQ(ra[i].time, rb[i].time);
      // Comparing the serialized bytes covers every field of the message at once.
      EXPECT_EQ(ra[i].stat.SerializeAsString(), rb[i].stat.SerializeAsString());
    }
    EXPECT_NE(Walk(other, kind, 1)[0].stat.SerializeAsString(), ra[0].stat.SerializeAsString());
    EXPECT_NE(Walk(reseeded, kind, 1)[0].stat.SerializeAsString(), ra[0].stat.SerializeAsString());
  }
}

TEST(History, TimesRiseStrictlyStartAtTheStartAndStopAtUntil) {
  History history(1, 0, kStart);
  for (int k = 0; k < sim::kKinds; ++k) {
    Kind kind = static_cast<Kind>(k);
    // Asks for far more records than a day holds, so it is until that ends the walk and not the
    // count.
    std::vector<sim::Record> records = Walk(history, kind, 100000, kDayLater);
    // Sessions every five minutes: a day holds about 288 of them.
    EXPECT_GT(records.size(), k == static_cast<int>(Kind::kIntervention) ? 50u : 250u)
        << sim::KindName(kind);
    // Together with the strict comparison below this demands that even the first record comes
    // after kStart, not at it.
    common::Time previous = kStart;
    for (const sim::Record& r : records) {
      EXPECT_TRUE(previous < r.time) << sim::KindName(kind);
      // until is inclusive: a record exactly at kDayLater would be accepted.
      EXPECT_FALSE(kDayLater < r.time);
      previous = r.time;
      EXPECT_EQ(sim::KindOf(r.stat), kind);
    }
    // A look-up from the middle continues where a walk would.
    const sim::Record& middle = records[records.size() / 2];
    // With 288 records the middle is number 144, and the look-up must return number 145. The same
    // History has already been walked to its end, so this also shows that After can go back.
    std::optional<sim::Record> next = history.After(kind, middle.time, kDayLater);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->time, records[records.size() / 2 + 1].time);
  }
  // After is strict at its lower end, so a range whose ends coincide is empty.
  EXPECT_FALSE(history.After(Kind::kAd, kDayLater, kDayLater));
}

TEST(History, RecordsAreShapedLikeATerminals) {
  History history(1, 0, kStart);
  for (const sim::Record& r : Walk(history, Kind::kDocument, 200)) {
    const stats::Document& doc = r.stat.document();
    EXPECT_GT(doc.positions_count(), 0u);
    // A closed document must be paid exactly to its sum, and one that is not closed must carry no
    // payments.
    uint64_t paid = 0;
    for (const auto& p : doc.payments()) paid += p.sum();
    if (doc.closed()) {
      EXPECT_FALSE(doc.payments().empty());
      EXPECT_EQ(paid, doc.sum());
    } else {
      EXPECT_TRUE(doc.payments().empty());
    }
  }
  // A set drops repeats and sorts the names, so the check below depends on which playlists occur
  // and not on their order.
  std::set<std::string> playlists;
  for (const sim::Record& r : Walk(history, Kind::kAd, 2000)) {
    playlists.insert(r.stat.ad().playlist_name());
    EXPECT_FALSE(r.stat.ad().name().empty());
    EXPECT_LE(stats::DurationFromProto(r.stat.ad().duration()),
              stats::DurationFromProto(r.stat.ad().target_duration()));
  }
  EXPECT_EQ(playlists, (std::set<std::string>{"Вечер", "День", "Утро"}));
  for (const sim::Record& r : Walk(history, Kind::kIntervention, 100)) {
    EXPECT_FALSE(r.stat.intervention().message().empty());
  }
  for (const sim::Record& r : Walk(history, Kind::kSession, 100)) {
    const stats::Session& s = r.stat.session();
    common::Time begin = stats::TimeFromProto(s.begin());
    common::Time end = stats::TimeFromProto(s.end());
    EXPECT_TRUE(begin < end);
    // The duration is sent as a field of its own and has to agree with the two times.
    EXPECT_EQ(common::Sub(end, begin), stats::DurationFromProto(s.duration()));
  }
  for (const sim::Record& r : Walk(history, Kind::kPosition, 100)) {
    EXPECT_EQ(r.stat.position().barcode().size(), 13u);
  }
}

}  // namespace
