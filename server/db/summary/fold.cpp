#include "db/summary/fold.h"

#include <algorithm>

#include "db/stats/sql_builder.h"
#include "db/summary/row_values.h"

namespace db::summary {

using common::Error;

// An integer key column holding no integer (a foreign writer's text) is
// kept as a text.
void Decode(const SourceDef& d, const FoldStore::Row& r, RowValues* row) {
  row->id = r.Int(0);
  row->cashid = r.Int(1);
  row->summarised = r.Int(3) != 0;
  if (!row->summarised) return;
  row->date.assign(r.Text(2));
  int col = 4;
  if (d.source == Source::kSession) row->end.assign(r.Text(col++));
  row->keys.resize(d.keys.size());
  for (size_t k = 0; k < d.keys.size(); ++k, ++col) {
    KeyValue& v = row->keys[k];
    const std::optional<int64_t> i = IntegerKey(d.keys[k]) ? r.Integer(col) : std::nullopt;
    v.type = i ? KeyType::kInteger : r.IsNull(col) ? KeyType::kNull : KeyType::kText;
    v.i = i.value_or(0);
    v.s.assign(v.type == KeyType::kText ? r.Text(col) : std::string_view());
  }
  row->values.resize(d.layout->columns.size());
  for (int64_t& v : row->values) v = r.Int(col++);
}

Error Fold::Open(FoldStore* store) {
  std::vector<std::string> ours = {StateTable()};
  for (const SourceDef& d : Sources()) ours.push_back(d.SummaryTable());
  std::vector<std::string> tables, others;
  Error err = store->SummaryTables(&tables);
  for (const std::string& name : tables) {
    if (std::find(ours.begin(), ours.end(), name) == ours.end()) others.push_back(name);
  }
  // A file or database summarised by an older or newer server: this layout
  // starts over from the rows.
  if (!err && !others.empty()) {
    store->Log().Infof("Сводные таблицы прежнего вида удалены (%s), пересчёт в фоне",
                       sqlJoin(others, ", "));
    err = store->Transact([&] {
      Error err;
      for (const std::string& name : others) {
        if (!err) err = store->Drop(name);
      }
      return err;
    });
  }
  if (!err) err = store->Create();
  if (!err) err = Check(store);
  return err;
}

Error Fold::Check(FoldStore* store) {
  for (const SourceDef& d : Sources()) {
    if (Error err = check(store, d.source)) return err;
  }
  return {};
}

// Rows deleted or rewritten up to the watermark start the table over; rows
// above it are caught up by the steps.
Error Fold::check(FoldStore* store, Source s) {
  const SourceDef& d = SourceOf(s);
  Book book;
  Error err = store->Transact([&] {
    bool mine = false;
    std::optional<FoldStore::Count> count;
    Error err = store->Load(s, FoldStore::Lock::kWait, &book, &mine);
    if (!err) err = store->Counted(s, book.folded_id, &count);
    if (err || (count && count->rows == book.rows && count->cashids == book.cashids)) return err;
    store->Log().Infof("Сводные таблицы %s не соответствуют данным, пересчёт", d.table);
    book.folded_id = 0;
    return reset(store, s);
  });
  if (!err && book.max_id > book.folded_id) {
    backlog_[static_cast<size_t>(s)] = book.max_id - book.folded_id;
    store->Log().Infof("Сводные таблицы %s: к обработке до %d строк", d.table,
                       book.max_id - book.folded_id);
  }
  return err;
}

// Empties the table's summaries and watermark in the open transaction, once
// the bookkeeping is locked (a fold in progress has committed).
Error Fold::reset(FoldStore* store, Source s) {
  Book book;
  bool mine = false;
  Error err = store->Load(s, FoldStore::Lock::kWait, &book, &mine);
  if (!err) err = store->Reset(s);
  if (!err) backlog_[static_cast<size_t>(s)] = book.max_id;
  return err;
}

Error Fold::State(FoldStore* store, Source s, TableState* out) const {
  Book book;
  bool mine = false;
  if (Error err = store->Load(s, FoldStore::Lock::kNone, &book, &mine)) return err;
  out->usable =
      book.max_id - book.folded_id <= kTailRows && (s != Source::kSession || book.odd == 0);
  out->folded_id = book.folded_id;
  out->span = book.span;
  return {};
}

Error Fold::Step(FoldStore* store, bool* done) {
  *done = true;
  for (size_t i = 0; i < kSources; ++i) {
    const size_t si = (next_ + i) % kSources;
    const Source s = Sources()[si].source;
    Book book;
    bool mine = false, folded = false;
    if (Error err = store->Load(s, FoldStore::Lock::kNone, &book, &mine)) return err;
    if (book.max_id <= book.folded_id) continue;
    if (Error err = foldChunk(store, s, &folded)) return err;
    if (!folded) continue;  // nothing settled above the watermark, or folded elsewhere now
    next_ = (si + 1) % kSources;
    *done = false;
    return {};
  }
  return {};
}

Error Fold::foldChunk(FoldStore* store, Source s, bool* folded) {
  const SourceDef& d = SourceOf(s);
  *folded = false;
  int64_t upto = 0, watermark = 0;
  bool settled = false;
  if (Error err = store->Settled(s, &upto, &settled); err || !settled) return err;
  Error err = store->Transact([&] {
    Book book;
    bool mine = false;
    Error err = store->Load(s, FoldStore::Lock::kFold, &book, &mine);
    if (err || !mine || upto <= book.folded_id) return err;
    int64_t read = 0;
    bool full = false;
    RowValues row;
    err = store->Read(s, book.folded_id, upto, chunk_, [&](const FoldStore::Row& r) {
      Decode(d, r, &row);
      delta_.Add(s, row);
      ++read;
      full = delta_.Rows(s).size() >= kChunkKeys;
      return !full;
    });
    // A chunk that read fewer rows than its limit and was not cut short
    // reached `upto`.
    watermark = !full && read < chunk_ ? upto : delta_.Folded(s).max_id;
    if (!err) err = store->Write(s, delta_, watermark);
    // Freed before the commit: freeing it after the commit made a large
    // file's catch-up on SQLite some 6 % slower.
    delta_.Clear(s);
    if (!err) *folded = true;
    return err;
  });
  if (err) {
    *folded = false;
    return err;
  }
  std::atomic<int64_t>& backlog = backlog_[static_cast<size_t>(s)];
  if (*folded && backlog > 0) {
    if (watermark == upto) {
      backlog = 0;
      store->Log().Infof("Сводные таблицы %s готовы", d.table);
    } else {
      store->Log().Infof("Сводные таблицы %s: обработаны строки до %d", d.table, watermark);
    }
  }
  return {};
}

}  // namespace db::summary
