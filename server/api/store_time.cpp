#include "api/store_time.h"

#include <optional>

namespace api {

StoreTimes::StoreTimes(const hours::NamedZone& chain, const std::vector<db::Store>& stores,
                       int64_t from, int64_t to)
    : chain_(chain), from_(from), to_(to), stores_(stores) {
  // Pointers into zones_ are taken once it is filled.
  std::vector<std::optional<size_t>> zone_of(stores_.size());
  for (size_t i = 0; i < stores_.size(); ++i) {
    if (!stores_[i].Zone.Valid) continue;
    if (std::optional<common::Zone> z = common::Zone::Load(stores_[i].Zone.String)) {
      zone_of[i] = zones_.size();
      zones_.push_back(std::move(*z));
    }
  }
  for (size_t i = 0; i < stores_.size(); ++i) {
    const db::Store& s = stores_[i];
    Kept k{zone_of[i] ? &zones_[*zone_of[i]] : &chain_.zone, s.Hours ? &*s.Hours : nullptr,
           zone_of[i] ? s.Zone.String : chain_.name};
    k.key += '\n';
    if (s.Hours) k.key += hours::Format(*s.Hours);
    kept_.emplace(s.Id, std::move(k));
  }
}

const StoreTimes::Kept* StoreTimes::Find(int64_t storeid) const {
  auto it = kept_.find(storeid);
  return it == kept_.end() ? nullptr : &it->second;
}

const common::Zone& StoreTimes::ZoneOf(int64_t storeid) const {
  const Kept* k = Find(storeid);
  return k ? *k->zone : chain_.zone;
}

bool StoreTimes::HasHours(int64_t storeid) const {
  const Kept* k = Find(storeid);
  return k && k->hours;
}

const std::vector<hours::Interval>& StoreTimes::Open(int64_t storeid) {
  const Kept* k = Find(storeid);
  const std::string key = k && k->hours ? k->key : std::string();
  auto it = open_.find(key);
  if (it == open_.end()) {
    std::vector<hours::Interval> open;
    if (!key.empty()) {
      open = hours::OpenIntervals(*k->hours, *k->zone, from_, to_);
    } else if (from_ < to_) {
      open = {{from_, to_}};
    }
    it = open_.emplace(key, std::move(open)).first;
  }
  return it->second;
}

}  // namespace api
