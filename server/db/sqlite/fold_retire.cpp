// SqliteFold's part in retiring old rows (Fold::Retire): the rows read and
// deleted by id, a document's payments with it.
#include <string>

#include "db/sqlite/fold.h"
#include "db/summary/fold_sql.h"

namespace db::summary {

using common::Error;

Error SqliteFold::ReadRetired(Source s, const std::string& before, int64_t upto, int64_t limit,
                              const RowFunc& on_row) {
  sqlite::Statement st;
  Error err = db_->Prepare(RetiredRowsSql(SourceOf(s), SqlDialect::kSqlite), &st);
  if (!err) err = st.BindText(st.ParameterIndex("before"), before);
  if (!err) err = st.BindInt64(st.ParameterIndex("upto"), upto);
  if (!err) err = st.BindInt64(st.ParameterIndex("limit"), limit);
  if (!err) err = Rows(&st, on_row);
  return err;
}

// Stops at the first error without undoing earlier deletes; that takes an enclosing transaction.
// Empty ids still set max_id.
Error SqliteFold::Remove(Source s, const std::vector<int64_t>& ids, int64_t* max_id) {
  const SourceDef& d = SourceOf(s);
  const std::string table(d.table);
  sqlite::Statement row, payments, largest;
  Error err = db_->Prepare("DELETE FROM " + table + " WHERE id = ?", &row);
  if (!err && s == Source::kDocument) {
    err = db_->Prepare("DELETE FROM document_payment WHERE docid = ?", &payments);
  }
  for (size_t i = 0; !err && i < ids.size(); ++i) {
    // Payments go first, so none is left pointing at a document already deleted.
    for (sqlite::Statement* st : {&payments, &row}) {
      // Outside kDocument, payments is never prepared and must not be touched.
      if (err || (st == &payments && s != Source::kDocument)) continue;
      // SQLite refuses to bind a statement stepped but not reset.
      st->Reset();
      err = st->BindInt64(1, ids[i]);
      if (!err) err = st->Exec();
    }
  }
  // Read after the deletes, as they may have taken the largest id: of rows 5, 6 and 7, removing 7
  // gives 6.
  if (!err) err = db_->Prepare(MaxIdSql(d), &largest);
  bool found = false;
  if (!err) {
    err = largest.QueryRow(
        [&](const sqlite::Row& r) {
          *max_id = r.Int64(0);
          return Error();
        },
        &found);
  }
  std::optional<Book>& book = books_[static_cast<size_t>(s)];
  // An unknown book stays unset; a known one follows the deletes.
  if (!err && book) book->max_id = *max_id;
  return err;
}

}  // namespace db::summary
