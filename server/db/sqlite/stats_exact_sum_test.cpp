// Exact sums: the aggregates on a connection, and every statistics block
// whose sum leaves the 64-bit range, through the summaries and through the
// plain statements alike.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "db/json/json.h"
#include "db/sqlite/exact_sum.h"
#include "db/stats/stats_test_support.h"

namespace db::stats_test {
namespace {

using common::Int128;
using common::kSecond;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ExactAggregates, SumAndMeanOfAnySetOfIntegers) {
  testing::TempStorage db;
  ASSERT_NE(db.storage(), nullptr);
  // quote() shows the type: an INTEGER bare, a TEXT in quotes.
  const struct {
    const char* values;  // rows of a VALUES list, or empty
    const char* want;    // "<quote(exact_sum)> <quote(exact_avg)>"
  } cases[] = {
      {"", "NULL NULL"},
      {"(NULL)", "NULL NULL"},
      {"(1), (NULL), (2)", "3 1"},
      {"(-7), (2)", "-5 -2"},
      {"(9223372036854775807), (1)", "'9223372036854775808' 4611686018427387904"},
      {"(-9223372036854775808), (-1)", "'-9223372036854775809' -4611686018427387904"},
      {"(9223372036854775807), (9223372036854775807), (9223372036854775807)",
       "'27670116110564327421' 9223372036854775807"},
      // Back inside the range on the way: an INTEGER again.
      {"(9223372036854775807), (9223372036854775807), (-9223372036854775808)",
       "9223372036854775806 3074457345618258602"},
  };
  for (const auto& c : cases) {
    const std::string rows = *c.values == '\0' ? std::string("SELECT 1 AS column1 WHERE FALSE")
                                               : std::string("VALUES ") + c.values;
    EXPECT_EQ(db.raw().Texts("SELECT quote(exact_sum(column1)) || ' ' || "
                             "quote(exact_avg(column1)) FROM (" +
                             rows + ")"),
              std::vector<std::string>{c.want})
        << c.values;
  }
}

class ExactSumTest : public StatsFixture {
 protected:
  SqliteStorage& storage() { return *db_.storage(); }

  // Answers the same with the summaries on and off.
  template <class Result, class Call>
  Result Both(Call call) {
    Result plain, fast;
    storage().UseSummaries(false);
    EXPECT_FALSE(call(&plain));
    storage().UseSummaries(true);
    EXPECT_FALSE(call(&fast));
    ExpectSame(plain, fast, "summaries against plain statements");
    return fast;
  }
};

void ExpectBlock(const DurationStat& got, Int128 sum, Duration avg, Duration min, Duration max,
                 const std::string& what) {
  EXPECT_EQ(common::FormatInt128(got.Sum), common::FormatInt128(sum)) << what;
  EXPECT_EQ(got.Avg, avg) << what;
  EXPECT_EQ(got.Min, min) << what;
  EXPECT_EQ(got.Max, max) << what;
}

// Two ads of one terminal lasting 9,223,372,036 s and 10 s, and the same
// pair in every other block: each sum passes 2^63 - 1 and is answered
// exactly, from whole buckets (the big record, in April) and from the raw
// rows at a window's edge (the small one) alike.
TEST_F(ExactSumTest, EverySumPastSixtyFourBits) {
  const Duration big = 9223372036 * kSecond;
  const Duration small = 10 * kSecond;
  const Time early = Utc("2024-04-15T08:00:00Z");
  const Time late = Utc("2024-05-01T10:00:02Z");
  AddAd(1, early, big);
  AddAd(1, late, small);
  AddDocument(1, early, big);
  AddDocument(1, late, small);
  AddIntervention(1, early, big);
  AddIntervention(1, late, small);
  AddPosition(1, early, big);
  AddPosition(1, late, small);
  // Two sessions of 200 years each (73,048 days), on two terminals.
  const Duration years = Duration{73048} * 86400 * kSecond;
  AddSession(1, Utc("1800-01-01T00:00:00Z"), Utc("2000-01-01T00:00:00Z"));
  AddSession(2, Utc("1800-01-01T00:00:00Z"), Utc("2000-01-01T00:00:00Z"));
  ASSERT_FALSE(HasFatalFailure());

  const Int128 sum = Int128{big} + small;  // 9223372046000000000
  const Duration avg = static_cast<Duration>(sum / 2);
  const Window windows[] = {
      {Time::Zero(), Utc("9999-01-01T00:00:00Z"), "all time"},
      {Utc("1799-12-31T23:59:59.5Z"), Plus(late, 1), "ending just after the small records"},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.label);
    const db::Stats stats =
        Both<db::Stats>([&](db::Stats* o) { return s().Stats(w.from, w.to, o); });
    ExpectBlock(stats.Ad, sum, avg, small, big, "ad");
    EXPECT_EQ(stats.Ad.Count, 2u);
    for (const DurationStat* d :
         {&stats.Document, &stats.DocumentForming, &stats.DocumentPayment,
          &stats.DocumentProcessing, &stats.DocumentAccessTest, &stats.DocumentAttendantMode,
          &stats.AccessTest, &stats.AttendantMode, &stats.PositionWeighting, &stats.PositionAdding,
          &stats.PositionPlaced}) {
      ExpectBlock(*d, sum, avg, small, big, "document, intervention and position sets");
    }
    ExpectBlock(stats.Session, Int128{years} * 2, years, years, years, "session");

    const db::Stats cash =
        Both<db::Stats>([&](db::Stats* o) { return s().CashStats(1, w.from, w.to, o); });
    ExpectBlock(cash.Ad, sum, avg, small, big, "ad of the terminal");
    const db::AdStats ads =
        Both<db::AdStats>([&](db::AdStats* o) { return s().AdStats(w.from, w.to, o); });
    ASSERT_EQ(ads.Names.count("Реклама"), 1u);
    ExpectBlock(ads.Names.at("Реклама")->Ad, sum, avg, small, big, "ad by name");
    const db::DocumentStats docs = Both<db::DocumentStats>(
        [&](db::DocumentStats* o) { return s().DocumentStats(w.from, w.to, o); });
    ASSERT_EQ(docs.Cashs.size(), 1u);
    ExpectBlock(docs.Cashs[0]->Document, sum, avg, small, big, "receipts of the terminal");

    std::string json;
    ASSERT_FALSE(WriteJson(ads, &json));
    EXPECT_NE(json.find(R"("ad":{"duration_sum":9223372046000000000,"duration_avg":)"
                        R"(4611686023000000000,)"),
              std::string::npos)
        << json;
  }
}

// Rows a server of earlier versions may have stored (negative durations
// are raised to zero only on the way in): a negative sum past -2^63, from
// the plain statements while the summaries catch up and from the summaries
// after.
TEST_F(ExactSumTest, NegativeSumPastSixtyFourBits) {
  db_.raw().Exec(
      "INSERT INTO ad (cashid, date, duration, name, path) VALUES "
      "(1, '2024-05-01 10:00:01+00:00', -9223372036854775807, 'A', 'p'), "
      "(1, '2024-05-01 10:00:02+00:00', -10, 'A', 'p')");
  const Int128 sum = -Int128{kMax} - 10;  // -9223372036854775817
  // The exact quotient -4611686018427387908.5, cut toward zero.
  const Duration avg = -4611686018427387908;
  for (bool caught_up : {false, true}) {
    SCOPED_TRACE(caught_up ? "summaries caught up" : "summaries behind");
    if (caught_up) {
      bool done = false;
      while (!done) ASSERT_FALSE(storage().SummarizeStep(&done));
    }
    const db::AdStats ads =
        Both<db::AdStats>([&](db::AdStats* o) { return s().AdStats(from_, to_, o); });
    ExpectBlock(ads.Ad, sum, avg, -kMax, -10, "ad");
    std::string json;
    ASSERT_FALSE(WriteJson(ads, &json));
    EXPECT_NE(json.find(R"("duration_sum":-9223372036854775817,)"), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace db::stats_test
