/*
 * Sorts stored date texts into a trend's buckets and spreads session time over them. Texts are
 * matched by string comparison with the start keys, while durations are cut at the edges' clock
 * readings. Utilisation is derived from the session time, so it must be set after all of that is
 * added.
 */
#include "db/trend/frame.h"

#include <algorithm>

namespace db {

TrendInt Reading(const common::Time& t) {
  return (static_cast<TrendInt>(t.seconds) + t.offset) * 1000000000 + t.nanos;
}

TrendFrame::TrendFrame(const TrendPeriod& period) : buckets_(period.Buckets()) {
  if (period.Buckets() == 0) return;
  for (size_t i = 1; i < period.Buckets(); ++i) starts_.push_back(period.StartKey(i));
  for (size_t i = 0; i < period.edges.size(); ++i) readings_.push_back(Reading(period.Stored(i)));
}

TrendFigures& TrendFrame::BucketOf(std::string_view text) {
  // The count of inner starts not above the text is the bucket's index: with starts 2025-02-03 and
  // 2025-02-04, "2025-02-03 10:00" passes one and gives bucket 1.
  return buckets_[static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), text) -
                                      starts_.begin())];
}

void TrendFrame::AddInside(TrendInt a, TrendInt b, TrendInt lo, TrendInt hi) {
  a = std::max(a, lo);
  b = std::min(b, hi);
  // Over the buckets from the one that holds a.
  size_t i = static_cast<size_t>(std::upper_bound(readings_.begin(), readings_.end(), a) -
                                 readings_.begin());
  i = i == 0 ? 0 : i - 1;
  // Each turn takes the piece up to the next edge: with edges 0, 10, 20, the span 5 to 15 adds 5
  // to each of the two buckets.
  for (; a < b && i < buckets_.size(); ++i) {
    const TrendInt end = std::min(b, readings_[i + 1]);
    if (end > a) buckets_[i].session_time += end - a;
    a = std::max(a, end);
  }
}

void TrendFrame::SetUtilisation(int64_t terminals) {
  for (size_t i = 0; i < buckets_.size(); ++i) {
    const TrendInt length = readings_[i + 1] - readings_[i];
    TrendFigures& f = buckets_[i];
    f.utilisation = terminals > 0 && length > 0
                        ? static_cast<double>(f.session_time) /
                              (static_cast<double>(length) * static_cast<double>(terminals))
                        : 0;
  }
}

}  // namespace db
