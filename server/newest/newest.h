// The newest stored record of each kind per terminal, kept in memory so that
// the fleet state does not ask the storage for the newest record of every
// terminal on every request.
//
// The times are read from the storage once (Load: at the start, or on first
// use), then advanced by the collection's commits (Stored) and cleared by a
// terminal's removal (Removed): with store.db, where this process is the only writer,
// they stay equal to what the storage would answer. With several processes
// on one PostgreSQL database the others' commits reach this process only
// through a Refresh: the caller repeats it (at low priority) every
// kRefreshEvery, so they show within that bound plus one read.
//
// A Refresh reads while commits and removals go on: the changes made while
// it reads are kept aside and applied again over what it read, so none is
// lost to a read that began before them.
//
// Thread safety: every member may be called from any thread; Refresh uses
// the storage and so runs inside a storage task.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/storage.h"
#include "db/types.h"

namespace newest {

// The newest record time of each kind (db::kRecordKindNames; sessions by
// their begin), nullopt when none is stored.
using Newest = std::array<std::optional<common::Time>, db::kRecordKinds>;

// How often a process on a shared database reads the times again.
inline constexpr common::Duration kRefreshEvery = 30 * common::kSecond;

class Times {
 public:
  explicit Times(db::Storage* storage) : storage_(storage) {}

  // Reads every terminal's times from the storage and keeps them, with the
  // changes made meanwhile applied over them. The storage's error leaves
  // what was kept.
  common::Error Refresh();
  // Refresh when no Refresh has completed yet.
  common::Error Load();
  // The records of a commit: records[i] is stored when errs[i] is no error.
  void Stored(std::span<const db::Record> records, const std::vector<common::Error>& errs);
  // The terminal and everything collected from it were removed.
  void Removed(int64_t id);
  // The times of the terminal (all nullopt when nothing is kept for it).
  Newest Of(int64_t id) const;
  // The times of the terminals, in their order, in one moment.
  std::vector<Newest> Of(std::span<const int64_t> ids) const;
  // The catalogue's terminals whose names match filter (as the storage's
  // CashWithStoreListByFilter matches) with their kept times: what the
  // storage's CashNewestListByFilter answers, without reading the records.
  // Loads the times first when no Refresh has completed. Runs inside a
  // storage task.
  common::Error List(const std::string& filter, std::vector<db::CashNewest>* out);

 private:
  // A change while a Refresh reads: the terminal's times advanced to
  // (a kind and a time), or its removal.
  struct Advance {
    int64_t id;
    size_t kind;
    common::Time at;
  };
  struct Removal {
    int64_t id;
  };
  using Change = std::variant<Advance, Removal>;

  void Apply(const Change& change);  // mu_ held

  db::Storage* const storage_;
  mutable std::mutex mu_;
  std::unordered_map<int64_t, Newest> times_;  // guarded by mu_
  bool loaded_ = false;                        // guarded by mu_
  int refreshing_ = 0;                         // guarded by mu_: Refreshes reading now
  std::vector<Change> meanwhile_;              // guarded by mu_: changes while reading
  std::mutex refresh_mu_;                      // one Refresh at a time
};

}  // namespace newest
