// The key figures (KPIs) of a period: what the dashboard's tiles and the
// stores' ranking show, added up from trend figures and worked out from
// the sums, never from averages of averages.
//
//   receipts               the receipts of the period
//   revenue                their money sum, kopecks
//   average_receipt        revenue / receipts in kopecks, rounded half away
//                          from zero as the console rounds money
//   time_per_receipt       the receipt time average of the statistics: the
//                          time sum over the receipts with a non-zero time,
//                          cut toward zero (ns)
//   interventions_per_100  interventions x 100 / receipts
//   utilisation_open       session time over the opening time of the
//                          terminals' stores (terminal-seconds open)
// The three figures per receipt are null without receipts, utilisation_open
// without opening time.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/int128.h"
#include "common/time.h"
#include "db/json/json_writer.h"
#include "db/trend/trend.h"

namespace api {

// What the figures of a period are made from: trend sums and the opening
// time of the terminals.
struct kpiSums {
  int64_t receipts = 0;
  common::Int128 revenue = 0;
  common::Int128 receipt_time = 0;
  int64_t receipts_timed = 0;  // receipts with a non-zero time
  int64_t interventions = 0;
  common::Int128 session_time = 0;  // ns inside the period
  int64_t open_seconds = 0;         // terminal-seconds open

  // Adds every bucket of a trend.
  void Add(const db::Trend& trend);
  void Add(const kpiSums& other);
};

struct kpiFigures {
  common::Time From, To;
  int64_t Receipts = 0;
  common::Int128 Revenue = 0;
  std::optional<common::Int128> AverageReceipt;
  std::optional<common::Int128> TimePerReceipt;
  std::optional<double> InterventionsPer100;
  std::optional<double> UtilisationOpen;
};

kpiFigures KpiOf(const common::Time& from, const common::Time& to, const kpiSums& sums);

// A period and the two it is compared with: the one of the same length
// just before it and the same one a week earlier. A period starting at or
// before the Unix epoch (all time) has neither.
struct kpiPeriods {
  common::Time From, To;
  std::optional<std::pair<common::Time, common::Time>> Previous, WeekBefore;
};
kpiPeriods KpiPeriodsOf(const common::Time& from, const common::Time& to);

// The answer of /api/kpi: {"current":{...},"previous":{...}|null,
// "week_before":{...}|null}, each {"from","to", the figures}.
struct kpiResponse {
  kpiFigures Current;
  std::optional<kpiFigures> Previous, WeekBefore;
};
common::Error WriteJson(const kpiResponse& v, std::string* out);

// One store of the ranking: its figures of the period and of the one just
// before (the Δ is theirs to compare).
struct kpiStore {
  int64_t Id = 0;
  std::string Name;
  kpiFigures Current, Previous;
};
// The answer of /api/store/ranking: {"stores":[{"id","name","current",
// "previous"}, ...]}, ascending by id; "previous" is null for all time.
struct kpiRankingResponse {
  std::vector<kpiStore> Stores;
  bool HasPrevious = true;
};
common::Error WriteJson(const kpiRankingResponse& v, std::string* out);

}  // namespace api
