// The key figures worked out from sums: the rounding of the average receipt,
// the receipt time average cut toward zero, the figures without receipts or
// opening time, and the periods compared.
#include <gtest/gtest.h>

#include "api/kpi.h"
#include "common/time.h"

namespace api {
namespace {

const common::Time kFrom = *common::ParseRfc3339("2025-02-24T00:00:00Z");
const common::Time kTo = *common::ParseRfc3339("2025-02-27T06:30:00Z");

TEST(KpiFigures, AveragesFromTheSums) {
  const struct {
    const char* what;
    int64_t receipts;
    int64_t revenue;
    int64_t average;
  } cases[] = {
      {"exact", 4, 1000, 250},
      {"half a kopeck rounds up", 2, 5, 3},
      {"below half rounds down", 3, 4, 1},
      {"above half rounds up", 3, 5, 2},
      {"one receipt", 1, 123456789, 123456789},
  };
  for (const auto& c : cases) {
    kpiSums s;
    s.receipts = c.receipts;
    s.revenue = c.revenue;
    EXPECT_EQ(KpiOf(kFrom, kTo, s).AverageReceipt, common::Int128{c.average}) << c.what;
  }

  kpiSums s;
  s.receipts = 4;
  s.receipt_time = 10;
  s.receipts_timed = 3;  // one receipt without a time counts for no average
  s.interventions = 3;
  s.session_time = 3 * common::kSecond;
  s.open_seconds = 12;
  const kpiFigures f = KpiOf(kFrom, kTo, s);
  EXPECT_EQ(f.TimePerReceipt, common::Int128{3});
  EXPECT_DOUBLE_EQ(*f.InterventionsPer100, 75);
  EXPECT_DOUBLE_EQ(*f.UtilisationOpen, 0.25);
}

TEST(KpiFigures, NoneWithoutReceiptsOrOpeningTime) {
  kpiSums s;
  s.interventions = 2;
  s.session_time = common::kSecond;
  const kpiFigures f = KpiOf(kFrom, kTo, s);
  EXPECT_EQ(f.Receipts, 0);
  EXPECT_FALSE(f.AverageReceipt);
  EXPECT_FALSE(f.TimePerReceipt);
  EXPECT_FALSE(f.InterventionsPer100);
  EXPECT_FALSE(f.UtilisationOpen);
}

TEST(KpiFigures, ThePeriodsCompared) {
  const kpiPeriods p = KpiPeriodsOf(kFrom, kTo);
  ASSERT_TRUE(p.Previous && p.WeekBefore);
  EXPECT_EQ(common::FormatRfc3339(p.Previous->first), "2025-02-20T17:30:00Z");
  EXPECT_EQ(p.Previous->second, kFrom);
  EXPECT_EQ(common::FormatRfc3339(p.WeekBefore->first), "2025-02-17T00:00:00Z");
  EXPECT_EQ(common::FormatRfc3339(p.WeekBefore->second), "2025-02-20T06:30:00Z");
  // All time: nothing before it to compare with.
  for (const common::Time& from : {common::Time::Epoch(), common::Time::Zero()}) {
    const kpiPeriods all = KpiPeriodsOf(from, kTo);
    EXPECT_FALSE(all.Previous);
    EXPECT_FALSE(all.WeekBefore);
  }
}

}  // namespace
}  // namespace api
