/*
 * Keeps a summary table for each source in SQLite, with a bookkeeping row that says how far the
 * source's records have been folded in. Create builds the tables and prepares the lasting
 * statements, so it has to succeed before Load, Settled, Read or Write run. Write adds a delta and
 * moves the bookkeeping on; Replace and Reset take folded data back out. books_ holds copies of
 * the bookkeeping rows, changed in step with the file and dropped by Transact on failure.
 */
#include "db/sqlite/fold.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "db/sqlite/error.h"
#include "db/sqlite/log.h"
#include "db/stats/sql_builder.h"
#include "db/summary/fold_sql.h"

namespace db::summary {
namespace {

using common::Error;

// Keyed by bucket before terminal, as the summary layout has it
// (sources.h).
std::string CreateTable(const SourceDef& d) {
  // k1 and k2 have no declared type, so SQLite keeps each value as it was bound: the integer 12
  // and the text '12' are two different keys. The part columns may be NULL.
  std::vector<std::string> cols = {"grain INTEGER NOT NULL",
                                   "cashid INTEGER NOT NULL",
                                   "level INTEGER NOT NULL",
                                   "bucket TEXT NOT NULL",
                                   "k1 NOT NULL",
                                   "k2 NOT NULL",
                                   "n INTEGER NOT NULL"};
  for (const std::string& p : d.layout->Names()) cols.push_back(p + " INTEGER");
  return "CREATE TABLE IF NOT EXISTS " + d.SummaryTable() + " (" + sqlJoin(cols, ", ") +
         ", PRIMARY KEY (grain, level, bucket, cashid, k1, k2)) WITHOUT ROWID";
}

// Folds `rows` summary rows into the stored ones: sums add, minima and
// maxima keep the smaller and the larger (NULL: none).
std::string Upsert(const SourceDef& d, size_t rows) {
  // These names fix the order of the parameters: BindKey fills the first six and BindAccum n and
  // the parts, so a change here has to be made there too.
  std::vector<std::string> names = {"grain", "cashid", "level", "bucket", "k1", "k2", "n"};
  std::vector<std::string> sets = {"n = n + excluded.n"};
  for (const std::string& p : d.layout->Names()) {
    names.push_back(p);
    const std::string x = "excluded." + p;
    // SQLite's two-argument min and max return NULL when either side is NULL, so each side falls
    // back on the other: stored NULL and new 5 give min(5, 5) = 5, stored 3 and new 5 give 3, and
    // only two NULLs stay NULL.
    if (p.ends_with("_min")) {
      sets.push_back(p + " = min(coalesce(" + p + ", " + x + "), coalesce(" + x + ", " + p + "))");
    } else if (p.ends_with("_max")) {
      sets.push_back(p + " = max(coalesce(" + p + ", " + x + "), coalesce(" + x + ", " + p + "))");
    } else {
      sets.push_back(p + " = " + p + " + " + x);
    }
  }
  std::string row = "(";
  row += sqlJoin(std::vector<std::string>(names.size(), "?"), ", ");
  row += ")";
  return "INSERT INTO " + d.SummaryTable() + " (" + sqlJoin(names, ", ") + ") VALUES " +
         sqlJoin(std::vector<std::string>(rows, row), ", ") +
         " ON CONFLICT (grain, level, bucket, cashid, k1, k2) DO UPDATE SET " + sqlJoin(sets, ", ");
}

// Binds the table's name to :source (the key of its bookkeeping row) and
// integers by name.
Error Bind(sqlite::Statement* st, const SourceDef* d,
           std::initializer_list<std::pair<std::string_view, int64_t>> values) {
  Error err;
  if (d != nullptr) err = st->BindText(st->ParameterIndex("source"), d->table);
  for (const auto& [name, value] : values) {
    if (!err) err = st->BindInt64(st->ParameterIndex(name), value);
  }
  return err;
}

// Prepares sql, binds as Bind does and runs it.
Error ExecFor(sqlite::Database* db, const std::string& sql, const SourceDef& d) {
  sqlite::Statement st;
  Error err = db->Prepare(sql, &st);
  if (!err) err = Bind(&st, &d, {});
  if (!err) err = st.Exec();
  return err;
}

// Runs st for one row of integers into out, in column order.
Error IntegerRow(sqlite::Statement* st, std::initializer_list<int64_t*> out) {
  // found is not handed on, so a query without a row looks like success and leaves the targets as
  // they were; LastOther sets its target to 0 beforehand for that reason.
  bool found = false;
  return st->QueryRow(
      [&](const sqlite::Row& r) {
        int col = 0;
        for (int64_t* v : out) *v = r.Int64(col++);
        return Error();
      },
      &found);
}

// Binds a summary row's key as (grain, cashid, level, bucket, k1, k2), the
// order of the table's columns, to consecutive parameters from *index on.
Error BindKey(sqlite::Statement* st, const Key& key, int* index) {
  // The key's own order puts bucket before cashid, while the statements take cashid second, so the
  // fields are unpacked by position here and bound in the statements' order.
  const auto& [grain, level, bucket, cashid, k1, k2] = key;
  Error err = st->BindInt64((*index)++, grain);
  if (!err) err = st->BindInt64((*index)++, cashid);
  if (!err) err = st->BindInt64((*index)++, level);
  if (!err) err = st->BindText((*index)++, bucket);
  for (const KeyValue* k : {&k1, &k2}) {
    if (!err)
      err = k->type == KeyType::kInteger ? st->BindInt64(*index, k->i) : st->BindText(*index, k->s);
    ++*index;
  }
  return err;
}

// n and the parts of a summary row, read from the columns from `first` on.
Accum PartsAt(const SourceDef& d, const sqlite::Row& r, int first) {
  std::vector<std::optional<int64_t>> values;
  // The upper bound is inclusive because n comes before the parts: with 3 parts and first = 1,
  // columns 1 to 4 are read.
  for (int c = first; c <= first + static_cast<int>(d.layout->Names().size()); ++c) {
    values.push_back(r.Type(c) == SQLITE_NULL ? std::nullopt : std::optional<int64_t>(r.Int64(c)));
  }
  return AccumOf(*d.layout, values);
}

constexpr std::string_view kKeyMatch =
    "grain = ? AND cashid = ? AND level = ? AND bucket = ? AND k1 = ? AND k2 = ?";

// Shows one SQLite row to the fold. It only refers to that row, so it must not outlive the
// callback it is passed to.
class SqliteFoldRow final : public FoldStore::Row {
 public:
  explicit SqliteFoldRow(const sqlite::Row& r) : r_(r) {}
  bool IsNull(int column) const override { return r_.Type(column) == SQLITE_NULL; }
  int64_t Int(int column) const override { return r_.Int64(column); }
  std::optional<int64_t> Integer(int column) const override {
    if (r_.Type(column) != SQLITE_INTEGER) return std::nullopt;
    return r_.Int64(column);
  }
  std::string_view Text(int column) const override { return r_.Text(column); }

 private:
  const sqlite::Row& r_;
};

// Binds n and the parts of a in layout order to consecutive parameters from
// *index on.
Error BindAccum(sqlite::Statement* st, const PartLayout& layout, const Accum& a,
                        int* index) {
  Error err;
  for (const std::optional<int64_t>& v : PartValues(layout, a)) {
    const int i = (*index)++;
    if (!err) err = v ? st->BindInt64(i, *v) : st->BindNull(i);
  }
  return err;
}

}  // namespace

const logger::Logger& SqliteFold::Log() const { return db::Log(); }

// Raises the known largest id; an id of 8 after 10 leaves 10. Without a loaded book there is
// nothing to update, since the first Load reads the largest id from the database.
void SqliteFold::Stored(Source s, int64_t id) {
  std::optional<Book>& book = books_[static_cast<size_t>(s)];
  if (book) book->max_id = std::max(book->max_id, id);
}

Book SqliteFold::Known(Source s) const { return books_[static_cast<size_t>(s)].value_or(Book{}); }

// Runs body in a transaction, or in a savepoint when one is already open. On failure the
// destructor of tx undoes the changes, and the copies of all sources are dropped, because body may
// have changed several.
Error SqliteFold::Transact(const std::function<Error()>& body) {
  sqlite::Transaction tx(db_);
  Error err = tx.Begin();
  if (!err) err = body();
  if (!err) err = tx.Commit();
  // The bookkeeping in memory may be ahead of the file: read it again.
  if (err) books_.fill(std::nullopt);
  return err;
}

Error SqliteFold::SummaryTables(std::vector<std::string>* out) {
  sqlite::Statement st;
  // An underscore is a wildcard in LIKE; the escape makes it literal, so summaryX1 would not
  // match.
  Error err = db_->Prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'summary!_%' ESCAPE '!'",
      &st);
  if (err) return err;
  return st.ForEach([&](const sqlite::Row& r) {
    out->emplace_back(r.Text(0));
    return Error();
  });
}

Error SqliteFold::Drop(const std::string& table) {
  return db_->Exec("DROP TABLE \"" + table + "\"");
}

// The state table has to exist before its rows are added, and each summary table before the
// statements on it are prepared, because SQLite resolves table names when it prepares. The first
// error skips everything that follows.
Error SqliteFold::Create() {
  Error err = db_->Exec(CreateStateSql(SqlDialect::kSqlite));
  for (const SourceDef& d : Sources()) {
    Statements& st = statements_[static_cast<size_t>(d.source)];
    if (!err) err = db_->Exec(CreateTable(d));
    if (!err) err = ExecFor(db_, StateRowSql(), d);
    if (!err) err = db_->Prepare(BookSql(d), &st.load);
    // Runs keep the binding.
    if (!err) err = Bind(&st.load, &d, {});
    if (!err) err = db_->Prepare(MaxIdSql(d), &st.settled);
    if (!err) err = db_->Prepare(ReadRowsSql(d, SqlDialect::kSqlite), &st.read);
    if (!err) err = db_->Prepare(Upsert(d, 1), &st.upsert);
    if (!err) err = db_->Prepare(Upsert(d, kUpsertBatch), &st.upsert_batch);
  }
  if (!err) err = db_->Prepare(SaveSql(SqlDialect::kSqlite), &save_);
  return err;
}

// One connection: nothing to lock, and the bookkeeping in memory is the
// file's unless a check asks for the file's own.
Error SqliteFold::Load(Source s, Lock lock, Book* out, bool* mine) {
  std::optional<Book>& book = books_[static_cast<size_t>(s)];
  *mine = true;
  // A kWait caller gets a fresh read even when a copy is there, and that read replaces the copy.
  // The row is read into a local first, so a failed read leaves the old copy alone.
  if (!book || lock == Lock::kWait) {
    Book read;
    if (Error err = IntegerRow(
            &statements_[static_cast<size_t>(s)].load,
            {&read.folded_id, &read.rows, &read.cashids, &read.span, &read.odd, &read.max_id})) {
      return err;
    }
    book = read;
  }
  *out = *book;
  return {};
}

// Has three outcomes: a count in out, success with out untouched when SQLite fails while running
// the query, or an error, for instance from preparing. A caller therefore has to look at out too.
Error SqliteFold::Counted(Source s, int64_t upto, std::optional<Count>* out) {
  sqlite::Statement st;
  Count count;
  Error err = db_->Prepare(CountSql(SourceOf(s)), &st);
  if (!err) err = Bind(&st, nullptr, {{"upto", upto}});
  if (err) return err;
  err = IntegerRow(&st, {&count.rows, &count.cashids});
  // A sum of terminal ids out of range is a mismatch like any other.
  if (sqlite::ResultCode(err) != 0) return {};
  if (!err) *out = count;
  return err;
}

Error SqliteFold::Reset(Source s) {
  const SourceDef& d = SourceOf(s);
  Error err = db_->Exec("DELETE FROM " + d.SummaryTable());
  if (!err) err = ExecFor(db_, ResetSql(), d);
  std::optional<Book>& book = books_[static_cast<size_t>(s)];
  // The largest id survives because the source's records are still there; the other fields return
  // to their defaults.
  if (!err && book) book = Book{.max_id = book->max_id};
  return err;
}

Error SqliteFold::Holds(Source s, int64_t cashid, int64_t upto, bool* out) {
  sqlite::Statement st;
  Error err = db_->Prepare(HoldsSql(SourceOf(s)), &st);
  if (!err) err = Bind(&st, nullptr, {{"cashid", cashid}, {"upto", upto}});
  if (!err) err = st.QueryRow([](const sqlite::Row&) { return Error(); }, out);
  return err;
}

// Every write of this connection has committed before a fold begins.
Error SqliteFold::Settled(Source s, int64_t* upto, bool* settled) {
  *settled = true;
  if (Error err = IntegerRow(&statements_[static_cast<size_t>(s)].settled, {upto})) return err;
  std::optional<Book>& book = books_[static_cast<size_t>(s)];
  // Assigned rather than raised as in Stored, because the largest id can drop after records were
  // deleted.
  if (book) book->max_id = *upto;
  return {};
}

// The statement is shared by all calls of Read for this source, so on_row must not call Read for
// the same source: the Reset would restart the query that is feeding it.
Error SqliteFold::Read(Source s, int64_t after, int64_t upto, int64_t limit,
                       const RowFunc& on_row) {
  sqlite::Statement& st = statements_[static_cast<size_t>(s)].read;
  st.Reset();
  Error err = Bind(&st, nullptr, {{"after", after}, {"upto", upto}, {"limit", limit}});
  if (!err) err = Rows(&st, on_row);
  return err;
}

Error SqliteFold::Write(Source s, const Delta& delta, int64_t watermark) {
  const size_t si = static_cast<size_t>(s);
  const SourceDef& d = SourceOf(s);
  const auto& rows = delta.Rows(s);
  Error err;
  // Full batches through one statement each, the rest row by row.
  auto it = rows.begin();
  for (size_t left = rows.size(); !err && left > 0;) {
    const size_t batch = left >= kUpsertBatch ? kUpsertBatch : 1;
    sqlite::Statement& up = batch > 1 ? statements_[si].upsert_batch : statements_[si].upsert;
    up.Reset();
    int index = 1;
    // Iterator and parameter index both run on across the rows of a batch: with 10 columns the
    // second row starts at parameter 11.
    for (size_t r = 0; !err && r < batch; ++r, ++it) {
      const auto& [key, accum] = *it;
      err = BindKey(&up, key, &index);
      if (!err) err = BindAccum(&up, *d.layout, accum, &index);
    }
    if (!err) err = up.Exec();
    left -= batch;
  }
  const Pending& p = delta.Folded(s);
  if (!err) {
    save_.Reset();
    err = Bind(&save_, &d,
               {{"id", watermark},
                {"rows", p.rows},
                {"cashids", p.cashids},
                {"span", p.span},
                {"odd", p.odd}});
    if (!err) err = save_.Exec();
  }
  std::optional<Book>& book = books_[si];
  // The copy is changed only after both writes succeeded, since Load hands it out without looking
  // at the file. Counts add up, while folded_id and span never go down here.
  if (!err && book) {
    book->folded_id = std::max(book->folded_id, watermark);
    book->rows += p.rows;
    book->cashids += p.cashids;
    book->span = std::max(book->span, p.span);
    book->odd += p.odd;
  }
  return err;
}

Error SqliteFold::Rows(sqlite::Statement* st, const RowFunc& on_row) {
  // A private marker error lets on_row stop ForEach early by returning false. It is recognised
  // below and turned into success, while real errors pass through.
  static const Error kEnough = Error::New("summary: rows enough");
  Error err =
      st->ForEach([&](const sqlite::Row& r) { return on_row(SqliteFoldRow(r)) ? Error() : kEnough; });
  return err.Is(kEnough) ? Error() : err;
}

Error SqliteFold::ReadTerminal(Source s, int64_t cashid, int64_t upto, const RowFunc& on_row) {
  sqlite::Statement st;
  Error err = db_->Prepare(ReadTerminalSql(SourceOf(s), SqlDialect::kSqlite), &st);
  if (!err) err = Bind(&st, nullptr, {{"cashid", cashid}, {"upto", upto}});
  if (!err) err = Rows(&st, on_row);
  return err;
}

Error SqliteFold::ReadOthers(Source s, int64_t cashid, int64_t upto, const std::string& from,
                             const std::string& to, const RowFunc& on_row) {
  sqlite::Statement st;
  Error err = db_->Prepare(ReadOthersSql(SourceOf(s), SqlDialect::kSqlite), &st);
  if (!err) err = Bind(&st, nullptr, {{"cashid", cashid}, {"upto", upto}});
  if (!err) err = st.BindText(st.ParameterIndex("from"), from);
  if (!err) err = st.BindText(st.ParameterIndex("to"), to);
  if (!err) err = Rows(&st, on_row);
  return err;
}

Error SqliteFold::ReadSummaries(Source s, const std::vector<Key>& keys,
                                std::vector<std::optional<Accum>>* out) {
  const SourceDef& d = SourceOf(s);
  sqlite::Statement st;
  Error err = db_->Prepare("SELECT n, " + sqlJoin(d.layout->Names(), ", ") + " FROM " +
                               d.SummaryTable() + " WHERE " + std::string(kKeyMatch),
                           &st);
  out->assign(keys.size(), std::nullopt);
  for (size_t i = 0; !err && i < keys.size(); ++i) {
    st.Reset();
    int index = 1;
    err = BindKey(&st, keys[i], &index);
    bool found = false;
    if (!err) {
      err = st.QueryRow(
          [&](const sqlite::Row& r) {
            (*out)[i] = PartsAt(d, r, 0);
            return Error();
          },
          &found);
    }
  }
  return err;
}

// Overwrites stored rows, whereas Write adds to them, and deletes a row whose n is no longer above
// 0. UPDATE inserts nothing, so a key without a stored row has no effect.
Error SqliteFold::Replace(Source s, const std::map<Key, Accum>& rows, const Pending& unfolded,
                          int64_t watermark) {
  const SourceDef& d = SourceOf(s);
  std::vector<std::string> sets = {"n = ?"};
  for (const std::string& p : d.layout->Names()) sets.push_back(p + " = ?");
  sqlite::Statement update, remove;
  Error err = db_->Prepare("UPDATE " + d.SummaryTable() + " SET " + sqlJoin(sets, ", ") +
                               " WHERE " + std::string(kKeyMatch),
                           &update);
  if (!err) {
    err = db_->Prepare("DELETE FROM " + d.SummaryTable() + " WHERE " + std::string(kKeyMatch),
                       &remove);
  }
  for (auto it = rows.begin(); !err && it != rows.end(); ++it) {
    const auto& [key, accum] = *it;
    sqlite::Statement& st = accum.n > 0 ? update : remove;
    st.Reset();
    int index = 1;
    // The SET values come before the key in the UPDATE: with 3 parts they take parameters 1 to 4
    // and the key 5 to 10, while the DELETE starts with the key at 1.
    if (accum.n > 0) err = BindAccum(&st, *d.layout, accum, &index);
    if (!err) err = BindKey(&st, key, &index);
    if (!err) err = st.Exec();
  }
  sqlite::Statement unfold;
  if (!err) err = db_->Prepare(UnfoldSql(), &unfold);
  if (!err) {
    err = Bind(&unfold, &d,
               {{"id", watermark},
                {"rows", unfolded.rows},
                {"cashids", unfolded.cashids},
                {"odd", unfolded.odd}});
  }
  if (!err) err = unfold.Exec();
  // The largest id stays as known (the terminal's rows are deleted after
  // this): the next fold's Settled reads it again.
  std::optional<Book>& book = books_[static_cast<size_t>(s)];
  if (!err && book) {
    // Set directly, not raised as in Write, so the watermark can move back here. span is left
    // alone, since a maximum cannot be undone by subtraction.
    book->folded_id = watermark;
    book->rows -= unfolded.rows;
    book->cashids -= unfolded.cashids;
    book->odd -= unfolded.odd;
  }
  return err;
}

// The parent's own level is not used: level picks the rows, and the parent's bucket and its
// PrefixEnd bound their buckets.
Error SqliteFold::ReadFiner(Source s, const Key& parent, int level, const FinerFunc& on_row) {
  const SourceDef& d = SourceOf(s);
  const auto& [grain, parent_level, bucket, cashid, k1, k2] = parent;
  sqlite::Statement st;
  Error err = db_->Prepare(FinerSql(d, SqlDialect::kSqlite), &st);
  if (!err) err = Bind(&st, nullptr, {{"grain", grain}, {"cashid", cashid}, {"level", level}});
  if (!err) err = st.BindText(st.ParameterIndex("from"), bucket);
  if (!err) err = st.BindText(st.ParameterIndex("to"), PrefixEnd(bucket));
  for (const auto& [name, k] : {std::pair{"k1", &k1}, std::pair{"k2", &k2}}) {
    const int i = st.ParameterIndex(name);
    if (!err) err = k->type == KeyType::kInteger ? st.BindInt64(i, k->i) : st.BindText(i, k->s);
  }
  if (err) return err;
  return st.ForEach([&](const sqlite::Row& r) {
    on_row(std::string(r.Text(0)), PartsAt(d, r, 1));
    return Error();
  });
}

// out starts at 0, so that is the answer when the query finds no row.
Error SqliteFold::LastOther(Source s, int64_t cashid, int64_t upto, int64_t* out) {
  sqlite::Statement st;
  *out = 0;
  Error err = db_->Prepare(LastOtherSql(SourceOf(s), SqlDialect::kSqlite), &st);
  if (!err) err = Bind(&st, nullptr, {{"cashid", cashid}, {"upto", upto}});
  if (!err) err = IntegerRow(&st, {out});
  return err;
}

}  // namespace db::summary
