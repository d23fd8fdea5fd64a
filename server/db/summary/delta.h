// Summary rows folded in memory from collected rows, before a storage
// writes them: for every grain and level a row touches, its key and the
// running parts, plus what the rows add to the table's bookkeeping.
//
// Both storages fold through this; each writes the result its own way.
//
// Thread safety: a plain value, used by one folding task at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "common/time.h"
#include "db/summary/parts.h"
#include "db/summary/row_values.h"
#include "db/summary/sources.h"

namespace db::summary {

// A summary row's key: grain, level, bucket, terminal (0: all), k1, k2 (the
// order of the tables' keys, so that a chunk is written in key order).
using Key = std::tuple<int, int, std::string, int64_t, KeyValue, KeyValue>;

// What folded rows add to the bookkeeping of their table.
struct Pending {
  int64_t max_id = 0;   // the largest row id folded
  int64_t rows = 0;     // rows folded
  int64_t cashids = 0;  // the sum of their terminal ids
  int64_t span = 0;     // the longest session folded (ns)
  int64_t odd = 0;      // sessions not split: texts not in the UTC layout, or too long
};

// The longest session split at the bucket edges: a longer one (a begin of
// year 1 or 1970 from a terminal's unset clock) would take a summary row for
// every hour of its length. Such sessions count as odd, like those in other
// offsets: the session statistics are then answered by the plain
// statements.
inline constexpr common::Duration kLongestSplit = 31 * 24 * common::kHour;

class Delta {
 public:
  // Folds one collected row of the source.
  void Add(Source s, const RowValues& row);
  // From now on folds only the summary rows of these keys (rows read to
  // work out a few summary rows again keep the rest out of memory); the
  // bookkeeping still counts every row.
  void Only(std::set<Key> keys) { only_ = std::move(keys); }

  const std::map<Key, Accum>& Rows(Source s) const { return rows_[Index(s)]; }
  const Pending& Folded(Source s) const { return pending_[Index(s)]; }
  void Clear(Source s);
  void Clear();

 private:
  static size_t Index(Source s) { return static_cast<size_t>(s); }
  void addInside(size_t si, const Grain& g, const RowValues& row);
  void addTo(size_t si, Key key, const int64_t* values, size_t count);

  std::array<std::map<Key, Accum>, kSources> rows_;
  std::array<Pending, kSources> pending_;
  std::optional<std::set<Key>> only_;
};

}  // namespace db::summary
