/*
 * Answers newest-record lookups from a map in memory, which a full read of the storage fills and
 * reported commits and removals then adjust. Changes go through Apply, at once and once more after
 * a read that was under way. mu_ is not held while the storage works, so lookups keep answering
 * from the old map during a Refresh.
 */
#include "newest/newest.h"

#include <utility>

namespace newest {
namespace {

// The terminal and the time a record counts under: its date, a session's
// begin, with the offset it is stored with.
std::pair<int64_t, common::Time> KeyOf(const db::Record& record) {
  return std::visit(
      [](const auto& r) -> std::pair<int64_t, common::Time> {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, db::Session>) {
          return {r.Cashid, r.Begin};
        } else {
          return {r.Cashid, r.Date};
        }
      },
      record);
}

}  // namespace

common::Error Times::Refresh() {
  // Taken before mu_ and held through the whole read, so a second Refresh waits and refreshing_ is
  // 0 or 1.
  std::lock_guard refresh(refresh_mu_);
  {
    std::lock_guard lock(mu_);
    ++refreshing_;
  }
  std::vector<db::CashNewest> read;
  common::Error err = storage_->CashNewestListByFilter("", &read);
  std::lock_guard lock(mu_);
  --refreshing_;
  if (!err) {
    std::unordered_map<int64_t, Newest> times;
    times.reserve(read.size());
    for (db::CashNewest& cash : read) times.emplace(cash.Cash.Id, cash.Newest);
    times_ = std::move(times);
    // Replayed in the order they came: an Advance followed by a Removal still ends with no entry.
    // An Advance the read already saw changes nothing.
    for (const Change& change : meanwhile_) Apply(change);
    loaded_ = true;
  }
  // Cleared after a failed read too: the changes were already applied to the old times_ as they
  // arrived.
  if (refreshing_ == 0) meanwhile_.clear();
  return err;
}

common::Error Times::Load() {
  {
    std::lock_guard lock(mu_);
    if (loaded_) return {};
  }
  // mu_ is released by now, as Refresh locks it again and std::mutex is not recursive.
  return Refresh();
}

void Times::Apply(const Change& change) {
  if (const Advance* a = std::get_if<Advance>(&change)) {
    // The storage's newest is the greatest stored text (MAX over the
    // column), so the texts decide here too, offsets and all.
    std::optional<common::Time>& t = times_[a->id][a->kind];
    if (!t || common::FormatDb(*t) < common::FormatDb(a->at)) t = a->at;
  } else {
    times_.erase(std::get<Removal>(change).id);
  }
}

void Times::Stored(std::span<const db::Record> records, const std::vector<common::Error>& errs) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < records.size() && i < errs.size(); ++i) {
    if (errs[i]) continue;
    const auto [id, at] = KeyOf(records[i]);
    // The variant's index serves as the kind, so the order of db::Record's alternatives must match
    // that of Newest.
    const Change change = Advance{id, records[i].index(), at};
    Apply(change);
    if (refreshing_ > 0) meanwhile_.push_back(change);
  }
}

void Times::Removed(int64_t id) {
  std::lock_guard lock(mu_);
  Apply(Removal{id});
  if (refreshing_ > 0) meanwhile_.push_back(Removal{id});
}

Newest Times::Of(int64_t id) const {
  std::lock_guard lock(mu_);
  auto it = times_.find(id);
  return it == times_.end() ? Newest{} : it->second;
}

std::vector<Newest> Times::Of(std::span<const int64_t> ids) const {
  std::vector<Newest> out;
  out.reserve(ids.size());
  std::lock_guard lock(mu_);
  for (int64_t id : ids) {
    auto it = times_.find(id);
    out.push_back(it == times_.end() ? Newest{} : it->second);
  }
  return out;
}

common::Error Times::List(const std::string& filter, std::vector<db::CashNewest>* out) {
  if (common::Error err = Load()) return err;
  std::vector<db::CashWithStore> catalogue;
  if (common::Error err = storage_->CashWithStoreListByFilter(filter, &catalogue)) return err;
  std::vector<int64_t> ids;
  ids.reserve(catalogue.size());
  for (const db::CashWithStore& cash : catalogue) ids.push_back(cash.Id);
  std::vector<Newest> newest = Of(ids);
  out->resize(catalogue.size());
  // ids were copied before this move, and newest has the catalogue's order.
  for (size_t i = 0; i < catalogue.size(); ++i) (*out)[i] = {std::move(catalogue[i]), newest[i]};
  return {};
}

}  // namespace newest
