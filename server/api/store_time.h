// The time the stores keep, as the fleet status and the trends need it:
// each store's zone (the chain's when it names none, or names one the
// system's zone database no longer has) and its opening intervals over
// one window. Stores that keep the same zone and hours share one
// computation of their intervals, and each zone is read once.
//
// Thread safety: one request's value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/zone.h"
#include "db/types.h"
#include "hours/chain_zone.h"
#include "hours/hours.h"

namespace api {

class StoreTimes {
 public:
  // The stores' time over [from, to) (Unix seconds).
  StoreTimes(const hours::NamedZone& chain, const std::vector<db::Store>& stores, int64_t from,
             int64_t to);
  StoreTimes(const StoreTimes&) = delete;
  StoreTimes& operator=(const StoreTimes&) = delete;

  // The zone of the store; the chain's for a store it does not know.
  const common::Zone& ZoneOf(int64_t storeid) const;
  // Whether the store keeps opening hours (without them it is open round
  // the clock).
  bool HasHours(int64_t storeid) const;
  // The store's opening intervals within the window, ascending: the whole
  // window for a store without hours.
  const std::vector<hours::Interval>& Open(int64_t storeid);

 private:
  // Stores with the same zone and hours share one schedule.
  struct Schedule {
    const common::Zone* zone;
    const hours::OpeningHours* hours;
    std::optional<std::vector<hours::Interval>> open;  // made on first use
  };
  struct Kept {
    const common::Zone* zone;
    std::optional<size_t> schedule;  // none: no hours
  };
  const Kept* Find(int64_t storeid) const;

  const hours::NamedZone& chain_;
  int64_t from_, to_;
  std::vector<db::Store> stores_;
  std::map<std::string, common::Zone, std::less<>> zones_;  // the stores' own, by name
  std::vector<Schedule> schedules_;
  std::unordered_map<int64_t, Kept> kept_;
  std::vector<hours::Interval> whole_;  // the window, for stores without hours
};

}  // namespace api
