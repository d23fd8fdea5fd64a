// The key figure routes: a scope's figures of a period beside the two it is
// compared with, and every store's figures side by side. Both read trends
// of the whole period as one bucket and add up their sums (api/kpi.h).
#include <algorithm>
#include <map>
#include <unordered_map>

#include "api/handler.h"
#include "api/kpi.h"
#include "api/store_time.h"

namespace api {
namespace {

// The period as one trend bucket; none when it is empty.
db::TrendPeriod WholePeriod(const Time& from, const Time& to) {
  db::TrendPeriod p;
  // Two edges bound one bucket. A lone edge bounds none, which is how an empty or reversed period
  // is expressed.
  p.edges = {from.Utc()};
  if (from < to) p.edges.push_back(to.Utc());
  return p;
}

// The stores' time over every period of p.
StoreTimes TimesOf(const hours::NamedZone& chain, const std::vector<db::Store>& stores,
                   const kpiPeriods& p) {
  // One StoreTimes serves all the periods, so it must start at the earliest of them. Which one
  // that is depends on the length: for a single day the week before starts earlier (7 days back
  // against 1), for 30 days the previous period does.
  int64_t from = p.From.seconds;
  if (p.Previous) from = std::min(from, p.Previous->first.seconds);
  if (p.WeekBefore) from = std::min(from, p.WeekBefore->first.seconds);
  return StoreTimes(chain, stores, from, p.To.seconds + 1);
}

// The terminal-seconds the store's terminals were open within (from, to).
int64_t OpenSeconds(StoreTimes& times, int64_t storeid, int64_t terminals, const Time& from,
                    const Time& to) {
  // An empty period counts nothing.
  if (!(from < to)) return 0;
  // Each terminal counts for the store's whole opening time: 3 terminals in a store open for 10
  // hours of the period give 3 * 36000 = 108000.
  return terminals * hours::Covered(times.Open(storeid), from.seconds, to.seconds);
}

}  // namespace

common::Error handler::kpi(const baseStatsRequest& p, http::Context&, kpiResponse* out) {
  std::vector<db::Store> stores;
  // One store becomes a list of one, so the figures below use the same loop for a store and for
  // the fleet.
  if (p.Store) {
    stores.resize(1);
    if (common::Error err = storage_->StoreById(*p.Store, &stores[0])) return err;
  } else if (common::Error err = storage_->StoreList(&stores)) {
    return err;
  }
  std::vector<db::CashWithStore> cashes;
  if (common::Error err = storage_->CashWithStoreList(&cashes)) return err;
  std::unordered_map<int64_t, int64_t> terminals;  // by store
  // Counts the terminals of every store, even when one store is asked for; only the entries of the
  // listed stores are read later.
  for (const db::CashWithStore& cash : cashes) ++terminals[cash.StoreId];

  const kpiPeriods periods = KpiPeriodsOf(p.From, p.To);
  StoreTimes times = TimesOf(chain_, stores, periods);
  const db::TrendScope scope = p.Store ? db::TrendScope::kStore : db::TrendScope::kAll;
  // Computes one period's figures: the trend of the scope gives the sums, and the opening time is
  // added over the listed stores. It is called up to three times and shares times and terminals
  // between the calls.
  auto figures = [&](const Time& from, const Time& to, kpiFigures* f) -> common::Error {
    db::Trend trend;
    // The 0 is passed only with kAll, where no store was named.
    if (common::Error err = storage_->Trend(scope, p.Store.value_or(0), WholePeriod(from, to),
                                            &trend)) {
      return err;
    }
    kpiSums sums;
    sums.Add(trend);
    for (const db::Store& store : stores) {
      // A store without terminals gets a count of 0 from operator[] and adds nothing.
      sums.open_seconds += OpenSeconds(times, store.Id, terminals[store.Id], from, to);
    }
    *f = KpiOf(from, to, sums);
    return {};
  };
  if (common::Error err = figures(periods.From, periods.To, &out->Current)) return err;
  for (auto [period, figure] : {std::pair{&periods.Previous, &out->Previous},
                                std::pair{&periods.WeekBefore, &out->WeekBefore}}) {
    // A period that does not exist leaves its figure unset in the answer.
    if (!*period) continue;
    // The figure must exist before it is filled, as figures writes through a pointer to it.
    figure->emplace();
    if (common::Error err = figures((*period)->first, (*period)->second, &**figure)) return err;
  }
  return {};
}

common::Error handler::storeRanking(const baseStatsRequest& p, http::Context&,
                                    kpiRankingResponse* out) {
  std::vector<db::Store> stores;
  if (common::Error err = storage_->StoreList(&stores)) return err;
  std::vector<db::CashWithStore> cashes;
  if (common::Error err = storage_->CashWithStoreList(&cashes)) return err;
  // TrendByCash is keyed by terminal, so this map is what brings each trend to its store.
  std::unordered_map<int64_t, int64_t> storeOf;  // by cashid
  std::unordered_map<int64_t, int64_t> terminals;  // by store
  for (const db::CashWithStore& cash : cashes) {
    storeOf[cash.Id] = cash.StoreId;
    ++terminals[cash.StoreId];
  }

  const kpiPeriods periods = KpiPeriodsOf(p.From, p.To);
  StoreTimes times = TimesOf(chain_, stores, periods);
  // Every terminal's sums in one pass over the fleet, added up by store.
  auto sumsByStore = [&](const Time& from, const Time& to,
                         std::unordered_map<int64_t, kpiSums>* sums) -> common::Error {
    std::map<int64_t, db::Trend> byCash;
    if (common::Error err = storage_->TrendByCash(WholePeriod(from, to), &byCash)) return err;
    for (const auto& [cash, trend] : byCash) {
      auto store = storeOf.find(cash);
      // A trend whose terminal is not in the catalogue belongs to no store and is left out.
      if (store != storeOf.end()) (*sums)[store->second].Add(trend);
    }
    // Runs over the stores, not the trends, so a store without any records still gets its opening
    // time. The value is assigned, since each store is met once per period.
    for (const db::Store& store : stores) {
      (*sums)[store.Id].open_seconds = OpenSeconds(times, store.Id, terminals[store.Id], from, to);
    }
    return {};
  };
  std::unordered_map<int64_t, kpiSums> current, previous;
  if (common::Error err = sumsByStore(periods.From, periods.To, &current)) return err;
  // Tells the client whether the Previous figures exist at all; it depends on the period alone and
  // so is the same for every store.
  out->HasPrevious = periods.Previous.has_value();
  if (out->HasPrevious) {
    if (common::Error err =
            sumsByStore(periods.Previous->first, periods.Previous->second, &previous)) {
      return err;
    }
  }
  // The answer is in order of id, whatever order the storage gave; nothing is ranked by figure
  // here.
  std::sort(stores.begin(), stores.end(),
            [](const db::Store& a, const db::Store& b) { return a.Id < b.Id; });
  for (const db::Store& store : stores) {
    kpiStore s{store.Id, store.Name, KpiOf(periods.From, periods.To, current[store.Id]), {}};
    if (out->HasPrevious) {
      // Stays unset without a previous period, as the map previous is then empty.
      s.Previous = KpiOf(periods.Previous->first, periods.Previous->second, previous[store.Id]);
    }
    out->Stores.push_back(std::move(s));
  }
  return {};
}

}  // namespace api
