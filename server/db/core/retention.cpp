// Retention over the backend: the kept range's first day, the steps that
// retire older records, and the statistics window rounded out to whole
// days before the kept range.
//
// The kept range begins at a UTC day's start, so every day before it is
// either wholly kept or wholly left to the summaries: a window reaching
// before it is read over whole days there (its day buckets, whatever the
// grain: every grain keeps days), never over a day's raw rows that may be
// gone. Inside the kept range windows are read exactly as asked.
#include "db/core/common_storage.h"

namespace db::core {
namespace {

constexpr int64_t kDaySeconds = 24 * 60 * 60;

// The start of the UTC day of t.
Time DayStart(const Time& t) {
  int64_t days = t.seconds / kDaySeconds;
  if (t.seconds % kDaySeconds < 0) --days;
  return Time{days * kDaySeconds, 0, 0};
}

// The start of the UTC day at or after t.
Time DayCeil(const Time& t) {
  const Time start = DayStart(t);
  return start == t ? start : Time{start.seconds + kDaySeconds, 0, 0};
}

}  // namespace

std::optional<std::string> CommonStorage::keptFrom() const {
  const int days = retention_days_;
  if (days <= 0) return std::nullopt;
  const Time first{DayStart(Time::Now()).seconds - int64_t{days} * kDaySeconds, 0, 0};
  return common::FormatDb(first).substr(0, 10);
}

std::optional<WindowBounds> CommonStorage::retainedWindow(Time* from, Time* to) const {
  const std::optional<std::string> kept = keptFrom();
  if (!kept) return std::nullopt;
  const Time first = common::ParseDb(*kept);
  if (!(*from < first)) return std::nullopt;
  WindowBounds b;
  b.From = DayStart(*from);
  b.To = *to < first ? DayCeil(*to) : *to;
  // The window is open at its start: read from just before the first day,
  // so that the day's bucket is wholly inside and no raw edge is left.
  *from = common::Add(b.From, -1);
  *to = b.To;
  return b;
}

Error CommonStorage::RetireStep(bool* done) {
  *done = true;
  const std::optional<std::string> kept = keptFrom();
  if (!kept) return {};
  int64_t removed = 0;
  Error err = backend()->RetireStep(*kept, &removed);
  if (err) {
    backend()->logger().Error(err);
    return err;
  }
  *done = removed == 0;
  return {};
}

}  // namespace db::core
