// Fold::Retire: old rows leave the collected tables, their share stays in
// the summaries.
//
// Only folded rows go (ids up to the watermark): the summaries hold them
// already, so the buckets they fell into keep answering for them. What the
// opening check compares (the rows up to the watermark and the sum of
// their terminal ids) loses exactly what was deleted, so the tables keep
// being trusted. store.db hands out the ids above the largest one left
// again: a watermark above it comes down to it, or new rows given those ids
// would count as folded.
#include <algorithm>
#include <vector>

#include "db/summary/fold.h"

namespace db::summary {

using common::Error;

Error Fold::Retire(FoldStore* store, const std::string& before, int64_t limit, int64_t* removed) {
  *removed = 0;
  for (const SourceDef& d : Sources()) {
    if (Error err = retire(store, d.source, before, limit, removed)) return err;
    if (*removed > 0) return {};
  }
  return {};
}

Error Fold::retire(FoldStore* store, Source s, const std::string& before, int64_t limit,
                   int64_t* removed) {
  const SourceDef& d = SourceOf(s);
  return store->Transact([&] {
    Book book;
    bool mine = false;
    // Locked as a fold: the watermark and the bookkeeping cannot move under
    // the deletion.
    Error err = store->Load(s, FoldStore::Lock::kFold, &book, &mine);
    if (err || !mine || book.folded_id == 0) return err;
    // Only the bookkeeping of the rows is wanted, none of their summary rows.
    Delta gone;
    gone.Only({});
    RowValues row;
    std::vector<int64_t> ids;
    err = store->ReadRetired(s, before, book.folded_id, limit, [&](const FoldStore::Row& r) {
      Decode(d, r, &row);
      gone.Add(s, row);
      ids.push_back(row.id);
      return true;
    });
    if (err || ids.empty()) return err;
    int64_t max_id = 0;
    err = store->Remove(s, ids, &max_id);
    if (!err) err = store->Replace(s, {}, gone.Folded(s), std::min(book.folded_id, max_id));
    if (!err) *removed = static_cast<int64_t>(ids.size());
    return err;
  });
}

}  // namespace db::summary
