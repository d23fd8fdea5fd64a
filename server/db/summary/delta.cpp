/*
 * Turns each collected row into summary keys and adds its values to the parts kept under them. Add
 * does the bookkeeping first, then goes grain by grain: inside grains are cut by addInside, the
 * others take the row whole, and both end in addTo, where the key filter applies. Results pile up
 * until Clear.
 */
#include "db/summary/delta.h"

#include <algorithm>

namespace db::summary {

void Delta::Add(Source s, const RowValues& row) {
  const SourceDef& d = SourceOf(s);
  const size_t si = Index(s);
  Pending& p = pending_[si];
  p.max_id = std::max(p.max_id, row.id);
  ++p.rows;
  p.cashids += row.cashid;
  // Such a row is still counted above, since Fold::check compares these totals with the table's
  // own.
  if (!row.summarised) return;
  bool utc = true;
  if (s == Source::kSession) {
    auto canonical = [](const std::string& t) {
      return common::FormatDb(common::ParseDb(t)) == t && t.ends_with("+00:00");
    };
    utc = canonical(row.date) && canonical(row.end) &&
          common::Sub(common::ParseDb(row.end), common::ParseDb(row.date)) <= kLongestSplit;
    if (!utc) ++p.odd;
    p.span = std::max(p.span, row.values.empty() ? 0 : row.values[0]);
  }
  const KeyValue none{KeyType::kText, 0, ""};
  for (const Grain& g : d.grains) {
    if (g.inside) {
      if (utc) addInside(si, g, row);
      continue;
    }
    const KeyValue& k1 = g.k1 >= 0 ? row.keys[static_cast<size_t>(g.k1)] : none;
    const KeyValue& k2 = g.k2 >= 0 ? row.keys[static_cast<size_t>(g.k2)] : none;
    // A NULL key (a message never given) matches no filter: not kept.
    if (k1.type == KeyType::kNull || k2.type == KeyType::kNull) continue;
    for (int level : g.levels) {
      Key key{g.id,
              level,
              row.date.substr(0, static_cast<size_t>(level)),
              g.per_terminal ? row.cashid : 0,
              k1,
              k2};
      addTo(si, std::move(key), row.values.data(), row.values.size());
    }
  }
}

// Splits the session [date, end) at the bucket edges of every level.
void Delta::addInside(size_t si, const Grain& g, const RowValues& row) {
  const KeyValue none{KeyType::kText, 0, ""};
  const common::Time begin = common::ParseDb(row.date), end = common::ParseDb(row.end);
  for (int level : g.levels) {
    // By the hour, 10:30 to 12:15 gives 30, 60 and 15 minutes under three keys; a session ending
    // at or before its begin adds none.
    for (common::Time t = begin; t < end;) {
      std::string key = common::FormatDb(t).substr(0, static_cast<size_t>(level));
      const common::Time next = std::min(BucketEnd(key), end);
      const int64_t inside = common::Sub(next, t);
      addTo(si, Key{g.id, level, std::move(key), g.per_terminal ? row.cashid : 0, none, none},
            &inside, 1);
      t = next;
    }
  }
}

void Delta::addTo(size_t si, Key key, const int64_t* values, size_t count) {
  if (only_ && !only_->contains(key)) return;
  rows_[si][std::move(key)].AddRow(values, count);
}

void Delta::Clear(Source s) {
  rows_[Index(s)].clear();
  pending_[Index(s)] = Pending{};
}

// The filter set by Only outlives both forms of Clear.
void Delta::Clear() {
  for (auto& r : rows_) r.clear();
  pending_.fill(Pending{});
}

}  // namespace db::summary
