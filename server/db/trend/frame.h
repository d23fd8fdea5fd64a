// The buckets of a trend as a storage fills them, whatever the database:
// which bucket a stored date text belongs to, the clock readings of the
// edges, the session time spread over the buckets, and the utilisation.
//
// Thread safety: a plain value, used by one operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "db/trend/trend.h"

namespace db {

// A clock reading in nanoseconds: the instant as its text reads, offset
// ignored (stored texts and bounds are compared that way; for the stored
// UTC texts and a period's stored edges it is the instant).
TrendInt Reading(const common::Time& t);

class TrendFrame {
 public:
  // Empty buckets, one per bucket of the period.
  explicit TrendFrame(const TrendPeriod& period);

  // The bucket whose start key is the greatest not above the text.
  TrendFigures& BucketOf(std::string_view text);
  // Adds the part of [a, b) (clock readings) inside [lo, hi) to the
  // session time of the buckets it covers.
  void AddInside(TrendInt a, TrendInt b, TrendInt lo, TrendInt hi);
  // Sets every bucket's utilisation: its session time over its length times
  // the terminals.
  void SetUtilisation(int64_t terminals);

  // The readings of the edges: the period's from, the inner starts, its to.
  const std::vector<TrendInt>& readings() const { return readings_; }
  std::vector<TrendFigures>& buckets() { return buckets_; }

 private:
  std::vector<std::string> starts_;  // start keys of buckets 1..n-1
  std::vector<TrendInt> readings_;
  std::vector<TrendFigures> buckets_;
};

}  // namespace db
