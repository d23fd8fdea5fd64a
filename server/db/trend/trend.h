// Trends: the figures of a period in time buckets (hours, days or weeks),
// for the whole fleet, one store or one terminal.
//
// A period (from, to) is split at the calendar hours, days or weeks
// (Monday first) of a time zone. The window rules are those of the
// statistics: the bounds are instants, and a record counts when its stored
// date (UTC) lies strictly after from and strictly before to. An inner
// edge compares the same way, as the shortest key of its UTC text
// ("2024-05-06", "2024-05-06 13", "2024-05-06 18:30"): a record belongs to
// the bucket whose start key is the greatest not above its date text.
// Every record of the period so falls in exactly one bucket, and the
// buckets sum to the period's totals.
//
// A zone's hours begin wherever its clock reads a whole hour (a day that
// sets the clock back has 25 of them), its days and weeks where its date
// passes into the next (23- and 25-hour days where the offset changes).
//
// What each bucket holds (Figures): receipts (count, money sum, time sum,
// average time as the statistics compute it), positions, interventions in
// all and by type, ad showings (count, time), sessions (those that begin in
// the bucket), and the session time inside the bucket (every session
// clipped to it) with the utilisation: that time over the bucket's length
// times the number of terminals; and, when the caller sets it, over the
// opening time of the terminals' stores within the bucket.
//
// Thread safety: pure functions and plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "common/zone.h"

namespace db {

enum class TrendBucket { kHour, kDay, kWeek };

std::string_view TrendBucketName(TrendBucket b);
std::optional<TrendBucket> TrendBucketParse(std::string_view name);

// At most this many buckets in one answer.
inline constexpr size_t kTrendMaxBuckets = 10000;

inline const common::Error ErrTrendTooManyBuckets =
    common::Error::New("trend: more than 10000 buckets");

// A period split into buckets: edges[0] is from, edges.back() is to, every
// edge shown in the zone's offset at its instant. No buckets (one edge)
// when the period is empty (from not before to).
struct TrendPeriod {
  TrendBucket bucket = TrendBucket::kHour;
  std::vector<common::Time> edges;
  size_t Buckets() const { return edges.empty() ? 0 : edges.size() - 1; }
  // Edge i as stored texts are compared with it: in UTC.
  common::Time Stored(size_t i) const { return edges[i].Utc(); }
  // The key that starts bucket i > 0: the stored text of its edge without
  // its trailing zero seconds, minutes and hours.
  std::string StartKey(size_t i) const;
};

// Splits (from, to) into the zone's buckets of the given size or, when
// none is given, of the size the period's length calls for: hours up to 2
// days, days up to 92 days, weeks beyond. ErrTrendTooManyBuckets above
// kTrendMaxBuckets.
common::Error PlanTrend(const common::Time& from, const common::Time& to,
                        std::optional<TrendBucket> bucket, const common::Zone& zone,
                        TrendPeriod* out);

// Whose figures: the fleet, one store's terminals, one terminal.
enum class TrendScope { kAll, kStore, kCash };

// Sums are kept in 128 bits and written exactly.
__extension__ using TrendInt = __int128;

struct TrendFigures {
  int64_t documents = 0;
  TrendInt document_sum = 0;
  TrendInt document_time = 0;
  int64_t document_time_nonzero = 0;  // receipts with a non-zero time
  int64_t positions = 0;
  int64_t interventions = 0;
  std::array<int64_t, 7> intervention_types{};  // by InterventionType 0..6
  int64_t ads = 0;
  TrendInt ad_time = 0;
  int64_t sessions = 0;
  TrendInt session_time = 0;  // inside the bucket
  double utilisation = 0;
  // Over the opening time; none when no store was open in the bucket.
  std::optional<double> utilisation_open;
};

struct Trend {
  TrendBucket bucket = TrendBucket::kHour;
  std::vector<common::Time> edges;    // as the period's
  std::vector<TrendFigures> buckets;  // one per bucket
};

// {"bucket": ..., "buckets": [{"from", "to", "document", "position",
// "intervention", "ad", "session"}, ...]}.
common::Error WriteJson(const Trend& v, std::string* out);

}  // namespace db
