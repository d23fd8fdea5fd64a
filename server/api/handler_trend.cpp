// The trend routes: the fleet's, a store's and a terminal's figures of a
// period in buckets.
#include <unordered_map>

#include "api/errors.h"
#include "api/handler.h"
#include "api/store_time.h"

namespace api {
namespace {

// The stores a trend covers and their terminals.
struct TrendStores {
  std::vector<db::Store> stores;
  std::unordered_map<int64_t, int64_t> terminals;  // by store
};

// Leaves in *out the terminal counts by which SetOpenUtilisation weights opening time. A
// terminal's scope yields its store with a count of 1, however many terminals stand there; the
// other scopes fill the stores first and then count over the whole terminal list. The first
// failing read is returned, and *out may then be partly filled.
common::Error StoresOf(db::Storage* storage, db::TrendScope scope, int64_t id, TrendStores* out) {
  if (scope == db::TrendScope::kCash) {
    db::CashWithStore cash;
    if (common::Error err = storage->CashById(id, &cash)) return err;
    out->stores.resize(1);
    out->terminals[cash.StoreId] = 1;
    return storage->StoreById(cash.StoreId, &out->stores[0]);
  }
  if (scope == db::TrendScope::kStore) {
    out->stores.resize(1);
    if (common::Error err = storage->StoreById(id, &out->stores[0])) return err;
  } else if (common::Error err = storage->StoreList(&out->stores)) {
    return err;
  }
  std::vector<db::CashWithStore> cashes;
  if (common::Error err = storage->CashWithStoreList(&cashes)) return err;
  for (const db::CashWithStore& cash : cashes) {
    // A store without terminals gets no entry rather than a zero, so readers of the map must look
    // it up with find.
    if (scope == db::TrendScope::kAll || cash.StoreId == id) ++out->terminals[cash.StoreId];
  }
  return {};
}

// Sets every bucket's utilisation over the opening time of its stores.
void SetOpenUtilisation(const TrendStores& in, StoreTimes& times, db::Trend* trend) {
  std::vector<int64_t> capacity(trend->buckets.size());  // terminal-seconds open
  for (const db::Store& store : in.stores) {
    auto n = in.terminals.find(store.Id);
    // Without terminals there is no capacity, so the store's opening time must not enter the sum.
    if (n == in.terminals.end()) continue;
    const std::vector<hours::Interval>& open = times.Open(store.Id);
    for (size_t i = 0; i < capacity.size(); ++i) {
      // Bucket i lies between edges i and i + 1, so there must be at least one more edge than
      // buckets. Two terminals in a store open for 1800 s of a bucket add 3600 terminal-seconds.
      capacity[i] += n->second * hours::Covered(open, trend->edges[i].seconds,
                                                trend->edges[i + 1].seconds);
    }
  }
  for (size_t i = 0; i < capacity.size(); ++i) {
    db::TrendFigures& f = trend->buckets[i];
    // Session time is in nanoseconds, hence the factor kSecond: 1800 s of sessions over 3600
    // terminal-seconds give 0.5. A bucket without opening time gets no value instead of a division
    // by zero.
    f.utilisation_open = capacity[i] > 0 ? std::optional<double>(
                                               static_cast<double>(f.session_time) /
                                               (static_cast<double>(capacity[i]) * common::kSecond))
                                         : std::nullopt;
  }
}

}  // namespace

common::Error handler::trendOf(db::TrendScope scope, int64_t id, http::Context& c, db::Trend* out) {
  trendRequest req;
  if (common::Error err = bind(*this, c, &req)) return err;
  std::optional<db::TrendBucket> bucket;
  // Bucket and zone are checked before storage is read. A request that names no bucket leaves it
  // unset for PlanTrend.
  if (!req.Bucket.empty()) {
    bucket = db::TrendBucketParse(req.Bucket);
    if (!bucket) return errTrendBadBucket;
  }
  std::optional<common::Zone> asked;
  if (!req.Tz.empty()) {
    asked = common::Zone::Load(req.Tz);
    if (!asked) return errTrendBadZone;
  }
  TrendStores stores;
  if (common::Error err = StoresOf(storage_, scope, id, &stores)) return err;
  // No from: from the scope's first stored record (just before it, the
  // bounds being exclusive); with none stored, the period is empty.
  if (req.From.IsZero()) {
    std::optional<Time> first;
    if (common::Error err = storage_->FirstRecord(scope, id, &first)) return err;
    // A first record at exactly 100 s gives a start of 99 s; one at 100 s and 5 ns gives 100 s,
    // which already lies before it.
    req.From = first ? Time{first->seconds - (first->nanos == 0 ? 1 : 0), 0, 0} : req.To;
  }
  // The window counts whole seconds and excludes its end, so one second is added to take in a To
  // with a fraction: 200.5 s needs an end of 201.
  StoreTimes times(chain_, stores.stores, req.From.seconds, req.To.seconds + 1);
  // Without a zone: the store's (a terminal's store's), the chain's for the
  // fleet.
  const common::Zone& zone = asked                              ? *asked
                             : scope == db::TrendScope::kAll ? chain_.zone
                                                             : times.ZoneOf(stores.stores[0].Id);
  db::TrendPeriod period;
  if (common::Error err = db::PlanTrend(req.From, req.To, bucket, zone, &period)) {
    return err.Is(db::ErrTrendTooManyBuckets) ? errTrendTooManyBuckets : err;
  }
  if (common::Error err = storage_->Trend(scope, id, period, out)) return err;
  // Comes after Trend because it reads the buckets, edges and session times filled there.
  SetOpenUtilisation(stores, times, out);
  return {};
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
