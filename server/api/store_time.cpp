/*
 * Resolves each store's zone and groups equal schedules on construction, leaving the opening
 * intervals to be computed when first asked for. The entries point into the object's own stores
 * and zones, which is why it cannot be copied.
 */
#include "api/store_time.h"

#include <optional>

namespace api {

StoreTimes::StoreTimes(const hours::NamedZone& chain, const std::vector<db::Store>& stores,
                       int64_t from, int64_t to)
    : chain_(chain), from_(from), to_(to), stores_(stores) {
  // An empty or reversed window leaves no interval at all.
  if (from_ < to_) whole_ = {{from_, to_}};
  for (const db::Store& s : stores_) {
    const common::Zone* zone = &chain_.zone;
    if (s.Zone.Valid) {
      auto it = zones_.find(s.Zone.String);
      if (it == zones_.end()) {
        if (std::optional<common::Zone> z = common::Zone::Load(s.Zone.String)) {
          it = zones_.emplace(s.Zone.String, std::move(*z)).first;
        }
      }
      // Map nodes stay in place as zones are added, so this pointer remains valid.
      if (it != zones_.end()) zone = &it->second;
    }
    Kept k{zone, std::nullopt};
    if (s.Hours) {
      // The schedules are few (most stores of a chain keep one of a handful).
      size_t i = 0;
      while (i < schedules_.size() &&
             (schedules_[i].zone != zone || !(*schedules_[i].hours == *s.Hours))) {
        ++i;
      }
      // Points at the hours in stores_, which must not change after this.
      if (i == schedules_.size()) schedules_.push_back({zone, &*s.Hours, std::nullopt});
      k.schedule = i;
    }
    kept_.emplace(s.Id, k);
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
  return k && k->schedule;
}

const std::vector<hours::Interval>& StoreTimes::Open(int64_t storeid) {
  const Kept* k = Find(storeid);
  if (k == nullptr || !k->schedule) return whole_;
  // Reached by index because schedules_ may move its elements while it grows.
  Schedule& sc = schedules_[*k->schedule];
  if (!sc.open) sc.open = hours::OpenIntervals(*sc.hours, *sc.zone, from_, to_);
  return *sc.open;
}

}  // namespace api
