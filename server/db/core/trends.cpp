// The trend operations over the backend's trend reader: the summary trend
// (db/trend/summary_trend.h) of a scope known to exist.
#include <optional>

#include "db/core/common_storage.h"
#include "db/trend/summary_trend.h"

namespace db::core {

Error CommonStorage::Trend(TrendScope scope, int64_t id, const TrendPeriod& period,
                           db::Trend* out) {
  // An error from the scope check returns before the reader is used, so *out is untouched and
  // nothing is logged here; only a failed read reaches the logging below.
  if (Error err = TrendScopeExists(this, scope, id)) return err;
  Error err = backend()->ReadTrend([&](TrendReader& reader, SqlDialect dialect) {
    return SummaryTrend(&reader, dialect, scope, id, period, out);
  });
  if (err) backend()->logger().Error(err);
  return err;
}

// Takes no scope or id, so there is nothing to check first, and every error it returns has been
// logged here.
Error CommonStorage::TrendByCash(const TrendPeriod& period, std::map<int64_t, db::Trend>* out) {
  Error err = backend()->ReadTrend([&](TrendReader& reader, SqlDialect dialect) {
    return SummaryTrendByCash(&reader, dialect, period, out);
  });
  if (err) backend()->logger().Error(err);
  return err;
}

Error CommonStorage::FirstRecord(TrendScope scope, int64_t id, std::optional<Time>* out) {
  // As in Trend, the check comes first, so an empty *out after success is about a scope that
  // passed it.
  if (Error err = TrendScopeExists(this, scope, id)) return err;
  Error err = backend()->ReadTrend(
      [&](TrendReader& reader, SqlDialect) { return FirstRecordOf(&reader, scope, id, out); });
  if (err) backend()->logger().Error(err);
  return err;
}

}  // namespace db::core
