// The trend routes: the fleet's, a store's and a terminal's figures of a
// period in buckets.
#include "api/errors.h"
#include "api/handler.h"

namespace api {

common::Error handler::trendOf(db::TrendScope scope, int64_t id, http::Context& c, db::Trend* out) {
  trendRequest req;
  if (common::Error err = bind(*this, c, &req)) return err;
  std::optional<db::TrendBucket> bucket;
  if (!req.Bucket.empty()) {
    bucket = db::TrendBucketParse(req.Bucket);
    if (!bucket) return errTrendBadBucket;
  }
  std::optional<common::Zone> zone;
  if (!req.Tz.empty()) {
    zone = common::Zone::Load(req.Tz);
    if (!zone) return errTrendBadZone;
  }
  db::TrendPeriod period;
  if (common::Error err =
          db::PlanTrend(req.From, req.To, bucket, &period, zone ? &*zone : nullptr)) {
    return err.Is(db::ErrTrendTooManyBuckets) ? errTrendTooManyBuckets : err;
  }
  return storage_->Trend(scope, id, period, out);
}

common::Error handler::trend(http::Context& c) {
  db::Trend out;
  if (common::Error err = trendOf(db::TrendScope::kAll, 0, c, &out)) return err;
  return sendJson(c, out);
}

common::Error handler::storeTrend(int64_t id, http::Context& c, db::Trend* out) {
  return trendOf(db::TrendScope::kStore, id, c, out);
}

common::Error handler::cashTrend(int64_t id, http::Context& c, db::Trend* out) {
  return trendOf(db::TrendScope::kCash, id, c, out);
}

}  // namespace api
