// Fold::Forget: a removed terminal's share taken out of the summaries.
//
// The terminal's folded records are folded again on their own (the delta
// the steps use), giving its share of every summary row. Its per-terminal
// rows simply go, deleted by their keys (the rows of one terminal lie
// apart, bucket by bucket, in the tables). A row of all terminals keeps n,
// the sums and the non-zero counts less the terminal's; its minimum or
// maximum stays unless the terminal's share reaches it (ties included:
// another terminal may hold the same value, or none may), and such a row
// is folded again: a row of the finest level (and a session's time inside
// any bucket) from the other terminals' records of its bucket, read in as
// few date ranges as the rows need; a coarser one from its repaired rows
// one level finer (a day's from its ten hours, a month's from its ten
// days: a month's records are its days', so a whole month is never read
// again for a tie).
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/summary/fold.h"
#include "db/summary/fold_sql.h"

namespace db::summary {
namespace {

using common::Error;

// The stored row less the terminal's share, into *left; false when the
// share reaches a minimum or a maximum left standing (the row must be
// folded again from the other terminals' records).
bool Subtract(const PartLayout& layout, const Accum& stored, const Accum& share, Accum* left) {
  // Nothing left: the row goes.
  if (stored.n <= share.n) {
    *left = Accum{};
    return true;
  }
  *left = stored;
  left->n = stored.n - share.n;
  bool exact = true;
  left->columns.resize(layout.columns.size());
  for (size_t i = 0; i < layout.columns.size() && i < share.columns.size(); ++i) {
    const ColumnParts& cp = layout.columns[i];
    const ColumnAccum& mine = share.columns[i];
    ColumnAccum& c = left->columns[i];
    c.sum -= mine.sum;
    c.nonzero -= mine.nonzero;
    if (cp.min && mine.min && (!c.min || *mine.min <= *c.min)) exact = false;
    if (cp.max && mine.max && (!c.max || *mine.max >= *c.max)) exact = false;
  }
  return exact;
}

// The text range of the dates (sessions: begins) whose records fold into
// the key: its bucket's for a record's own bucket; for a session's time
// inside the bucket every session that may overlap it (none is split
// longer than kLongestSplit, none folded is longer than `span`).
std::pair<std::string, std::string> DateRange(const Grain& g, const Key& key, int64_t span) {
  const std::string& bucket = std::get<2>(key);
  if (g.inside) {
    const common::Duration back = std::min<common::Duration>(span, kLongestSplit);
    return {common::FormatDb(common::Add(BucketStart(bucket), -back)),
            common::FormatDb(BucketEnd(bucket))};
  }
  // Every text with the bucket as its prefix, and no other.
  return {bucket, PrefixEnd(bucket)};
}

// Overlapping ranges made one.
std::vector<std::pair<std::string, std::string>> Merged(
    std::vector<std::pair<std::string, std::string>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& r : ranges) {
    if (!out.empty() && r.first <= out.back().second) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace

Error Fold::Forget(FoldStore* store, int64_t cashid) {
  for (const SourceDef& d : Sources()) {
    Book book;
    bool mine = false, found = false;
    Error err = store->Load(d.source, FoldStore::Lock::kNone, &book, &mine);
    // Rows in the tail count too: a fold in progress elsewhere may be
    // folding them now.
    if (!err) err = store->Holds(d.source, cashid, book.max_id, &found);
    // Locked against folding (a fold in progress commits first) and read
    // again: the watermark it left is the one to work below.
    if (!err && found) err = store->Load(d.source, FoldStore::Lock::kWait, &book, &mine);
    if (!err && found) err = forget(store, d.source, cashid, book);
    if (err) return err;
  }
  return {};
}

Error Fold::forget(FoldStore* store, Source s, int64_t cashid, const Book& book) {
  const SourceDef& d = SourceOf(s);
  Delta share;
  RowValues row;
  Error err = store->ReadTerminal(s, cashid, book.folded_id, [&](const FoldStore::Row& r) {
    Decode(d, r, &row);
    share.Add(s, row);
    return true;
  });
  if (err) return err;

  // The terminal's own rows are those its records folded into: they go
  // (n 0), found by their keys.
  std::vector<Key> keys;
  std::map<Key, Accum> rows;
  for (const auto& [key, accum] : share.Rows(s)) {
    if (d.grains[static_cast<size_t>(std::get<0>(key))].per_terminal) {
      rows.emplace(key, Accum{});
    } else {
      keys.push_back(key);
    }
  }
  std::vector<std::optional<Accum>> stored;
  if (Error err = store->ReadSummaries(s, keys, &stored)) return err;
  // Rows to fold again: from the records (the finest level, and the time
  // inside buckets, which a coarser bucket does not add up from) and, by
  // level from the finer ones, from the rows one level finer.
  std::set<Key> from_records;
  std::map<int, std::vector<Key>, std::greater<>> from_finer;
  size_t again = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    // A row never stored has nothing to give back.
    if (!stored[i]) continue;
    Accum left;
    if (Subtract(*d.layout, *stored[i], share.Rows(s).at(keys[i]), &left)) {
      rows.emplace(keys[i], std::move(left));
      continue;
    }
    ++again;
    const Grain& g = d.grains[static_cast<size_t>(std::get<0>(keys[i]))];
    if (g.inside || std::get<1>(keys[i]) == g.levels.back()) {
      from_records.insert(keys[i]);
    } else {
      from_finer[std::get<1>(keys[i])].push_back(keys[i]);
    }
  }
  if (Error err = foldFromRecords(store, s, cashid, book, from_records, &rows)) return err;
  for (const auto& [level, parents] : from_finer) {
    for (const Key& parent : parents) {
      if (Error err = foldFromFiner(store, s, parent, &rows)) return err;
    }
  }
  // Every id between the largest left and the watermark is the terminal's.
  int64_t watermark = 0;
  if (Error err = store->LastOther(s, cashid, book.folded_id, &watermark)) return err;
  store->Log().Infof(
      "Сводные таблицы %s: убрана доля кассы %d (записей: %d, строк сводки пересчитано: %d)",
      d.table, cashid, share.Folded(s).rows, again);
  return store->Replace(s, rows, share.Folded(s), watermark);
}

// The keys folded again from the other terminals' records of their buckets,
// into *rows (n 0 where none is left).
Error Fold::foldFromRecords(FoldStore* store, Source s, int64_t cashid, const Book& book,
                            const std::set<Key>& keys, std::map<Key, Accum>* rows) {
  if (keys.empty()) return {};
  const SourceDef& d = SourceOf(s);
  std::vector<std::pair<std::string, std::string>> ranges;
  for (const Key& key : keys) {
    ranges.push_back(DateRange(d.grains[static_cast<size_t>(std::get<0>(key))], key, book.span));
  }
  Delta others;
  others.Only(keys);
  RowValues row;
  for (const auto& [from, to] : Merged(std::move(ranges))) {
    Error err =
        store->ReadOthers(s, cashid, book.folded_id, from, to, [&](const FoldStore::Row& r) {
          Decode(d, r, &row);
          others.Add(s, row);
          return true;
        });
    if (err) return err;
  }
  for (const Key& key : keys) {
    auto it = others.Rows(s).find(key);
    (*rows)[key] = it != others.Rows(s).end() ? it->second : Accum{};
  }
  return {};
}

// A row of a bucket holds what the rows of the next finer level inside it
// hold together (the same records, by the prefix of their dates): folded
// again from them, as they stand once repaired (*rows) or as stored.
Error Fold::foldFromFiner(FoldStore* store, Source s, const Key& parent,
                          std::map<Key, Accum>* rows) {
  const Grain& g = SourceOf(s).grains[static_cast<size_t>(std::get<0>(parent))];
  const auto level = std::find(g.levels.begin(), g.levels.end(), std::get<1>(parent));
  const int finer = *std::next(level);
  Accum sum;
  Error err =
      store->ReadFiner(s, parent, finer, [&](const std::string& bucket, const Accum& stored) {
        Key child = parent;
        std::get<1>(child) = finer;
        std::get<2>(child) = bucket;
        auto it = rows->find(child);
        sum.Merge(it != rows->end() ? it->second : stored);
      });
  if (!err) (*rows)[parent] = sum;
  return err;
}

}  // namespace db::summary
