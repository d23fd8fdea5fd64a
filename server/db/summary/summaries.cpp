/*
 * Builds the SQL of the per-source summary tables and keeps those tables in step with the raw
 * rows. Rows above a stored watermark are read in id order, gathered in delta_ and upserted, and
 * the watermark moves in the same transaction, so that no row is added twice. state_ mirrors the
 * bookkeeping table in memory and decides both what Step folds next and whether For hands out a
 * summary query. On opening and on Reload, check compares the bookkeeping with the raw table; a
 * source that disagrees is emptied by reset and rebuilt by Step chunk by chunk.
 */
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "db/log.h"
#include "db/sqlite/error.h"
#include "db/stats/sql_builder.h"
#include "db/summary/query_sql.h"
#include "db/summary/summary.h"

namespace db::summary {
namespace {

using common::Error;

// k1 and k2 have no declared type, so SQLite applies no affinity: the integer 5 and the text '5'
// stay different keys. The layout's columns may be NULL, unlike the rest. The primary key must
// remain the same column list as the ON CONFLICT target in Upsert.
std::string CreateTable(const SourceDef& d) {
  std::vector<std::string> cols = {"grain INTEGER NOT NULL",
                                   "cashid INTEGER NOT NULL",
                                   "level INTEGER NOT NULL",
                                   "bucket TEXT NOT NULL",
                                   "k1 NOT NULL",
                                   "k2 NOT NULL",
                                   "n INTEGER NOT NULL"};
  for (const std::string& p : d.layout->Names()) cols.push_back(p + " INTEGER");
  return "CREATE TABLE IF NOT EXISTS " + d.SummaryTable() + " (" + sqlJoin(cols, ", ") +
         ", PRIMARY KEY (grain, cashid, level, bucket, k1, k2)) WITHOUT ROWID";
}

// Folds `rows` summary rows into the stored ones: sums add, minima and
// maxima keep the smaller and the larger (NULL: none).
std::string Upsert(const SourceDef& d, size_t rows) {
  // flush binds in this order: the six key columns first, then n and the parts through BindAccum.
  std::vector<std::string> names = {"grain", "cashid", "level", "bucket", "k1", "k2", "n"};
  std::vector<std::string> sets = {"n = n + excluded.n"};
  for (const std::string& p : d.layout->Names()) {
    names.push_back(p);
    const std::string x = "excluded." + p;
    // SQLite's two-argument min and max return NULL if either side is NULL, so each side falls
    // back to the other: stored NULL and incoming 5 give min(5, 5) = 5, and the result is NULL
    // only when both are.
    if (p.ends_with("_min")) {
      sets.push_back(p + " = min(coalesce(" + p + ", " + x + "), coalesce(" + x + ", " + p + "))");
    } else if (p.ends_with("_max")) {
      sets.push_back(p + " = max(coalesce(" + p + ", " + x + "), coalesce(" + x + ", " + p + "))");
    } else {
      sets.push_back(p + " = " + p + " + " + x);
    }
  }
  const std::string row = "(" + sqlJoin(std::vector<std::string>(names.size(), "?"), ", ") + ")";
  return "INSERT INTO " + d.SummaryTable() + " (" + sqlJoin(names, ", ") + ") VALUES " +
         sqlJoin(std::vector<std::string>(rows, row), ", ") +
         " ON CONFLICT (grain, cashid, level, bucket, k1, k2) DO UPDATE SET " + sqlJoin(sets, ", ");
}

// The raw values of a source in layout order.
std::vector<std::string> RawColumns(const SourceDef& d) {
  std::vector<std::string> out;
  for (const ColumnParts& c : d.layout->columns) out.push_back(c.column);
  return out;
}

// Rows after an id: id, cashid, the date, whether it is summarised, the
// session's end (sessions only), the keys, the values.
std::string ReadRows(const SourceDef& d) {
  const std::string date(d.date);
  // foldRows reads these columns by position, so the two must change together: 0 to 3 are fixed, a
  // session has its end at 4 and its keys from 5, the other sources have their keys from 4.
  std::vector<std::string> cols = {"id", "cashid", date};
  if (d.source == Source::kSession) {
    cols.push_back("typeof(begin) = 'text' AND end >= begin");
    cols.push_back("end");
  } else {
    cols.push_back("typeof(" + date + ") = 'text'");
  }
  for (std::string_view k : d.keys) cols.emplace_back(k);
  for (const std::string& c : RawColumns(d)) cols.push_back(c);
  // The order matters because the last id read becomes the watermark: a lower id not yet read
  // would be left out of the following chunks.
  return "SELECT " + sqlJoin(cols, ", ") + " FROM " + std::string(d.relation) +
         " WHERE id > ? ORDER BY id LIMIT ?";
}

}  // namespace

// ---- Query --------------------------------------------------------------------

Error Query::BindPlan(const common::Time& from, const common::Time& to) {
  // The watermark is bound on each run because folding moves it between runs.
  Error err = st_.BindInt64(st_.ParameterIndex("w"), owner_->FoldedId(def_->source));
  for (const PlanParam& p : PlanParams(*def_, from, to, owner_->SessionSpan())) {
    // A plan value for which the statement has no parameter is skipped. The first bind error is
    // kept and stops the later binds.
    const int index = st_.ParameterIndex(p.name);
    if (!err && index > 0) err = st_.BindText(index, p.value);
  }
  return err;
}

// ---- Summaries ------------------------------------------------------------------

Summaries::~Summaries() = default;

Error Summaries::Open(sqlite::Database* db, std::unique_ptr<Summaries>* out) {
  // The constructor is private, so std::make_unique cannot reach it. *out is assigned only once
  // setUp has succeeded.
  std::unique_ptr<Summaries> s(new Summaries(db));
  if (Error err = s->setUp()) return err;
  *out = std::move(s);
  return {};
}

// Drops the summary tables of every other layout (a file summarised by an
// older or newer server): this layout starts over from the rows.
Error Summaries::dropOtherLayouts() {
  std::vector<std::string> ours = {StateTable()};
  for (const SourceDef& d : Sources()) ours.push_back(d.SummaryTable());
  sqlite::Statement st;
  std::vector<std::string> others;
  // An underscore is a LIKE wildcard, hence the escape: 'summary_ad' matches, 'summaryXad' does
  // not. Names are gathered first and dropped after the walk, as SQLite refuses to drop a table
  // while a SELECT is still running on the connection.
  Error err = db_->Prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'summary!_%' ESCAPE '!'",
      &st);
  if (!err) {
    err = st.ForEach([&](const sqlite::Row& r) {
      std::string name(r.Text(0));
      if (std::find(ours.begin(), ours.end(), name) == ours.end()) others.push_back(name);
      return Error();
    });
  }
  if (err || others.empty()) return err;
  Log().Infof("Сводные таблицы прежнего вида удалены (%s), пересчёт в фоне", sqlJoin(others, ", "));
  sqlite::Transaction tx(db_);
  err = tx.Begin();
  for (const std::string& name : others) {
    if (!err) err = db_->Exec("DROP TABLE \"" + name + "\"");
  }
  if (!err) err = tx.Commit();
  return err;
}

// err carries the first failure to the end and the later steps are skipped. The order counts:
// other layouts go first, tables exist before statements on them are prepared, and each source has
// its state row before check reads it.
Error Summaries::setUp() {
  Error err = dropOtherLayouts();
  if (!err) {
    err = db_->Exec("CREATE TABLE IF NOT EXISTS " + StateTable() +
                    " (source TEXT PRIMARY KEY, folded_id INTEGER NOT NULL, folded_rows INTEGER "
                    "NOT NULL, folded_cashids INTEGER NOT NULL, session_span INTEGER NOT NULL, "
                    "odd_sessions INTEGER NOT NULL)");
  }
  for (const SourceDef& d : Sources()) {
    if (!err) err = db_->Exec(CreateTable(d));
    // OR IGNORE keeps the row of a source that already has one, so folding resumes at its stored
    // watermark after a restart.
    if (!err)
      err = db_->Exec("INSERT OR IGNORE INTO " + StateTable() + " VALUES ('" +
                      std::string(d.table) + "', 0, 0, 0, 0, 0)");
    SourceStatements& st = statements_[static_cast<size_t>(d.source)];
    if (!err) err = db_->Prepare(ReadRows(d), &st.read);
    if (!err) err = db_->Prepare(Upsert(d, 1), &st.upsert);
    if (!err) err = db_->Prepare(Upsert(d, kUpsertBatch), &st.upsert_batch);
  }
  if (!err) {
    // flush binds these six parameters in this order. Counts are added up while the watermark and
    // the span can only grow, so the row holds totals over all chunks since the last reset.
    err = db_->Prepare(
        "UPDATE " + StateTable() +
            " SET folded_id = max(folded_id, ?), folded_rows = folded_rows + ?, "
            "folded_cashids = folded_cashids + ?, session_span = max(session_span, ?), "
            "odd_sessions = odd_sessions + ? WHERE source = ?",
        &save_state_);
  }
  if (!err) err = db_->Prepare("PRAGMA data_version", &data_version_);
  // Taken before the checks, so that a commit by another connection during them still shows as a
  // change in Usable and leads to another check.
  if (!err) err = dataVersion(&seen_version_);
  for (const SourceDef& d : Sources()) {
    if (!err) err = check(d.source);
  }
  return err;
}

// SQLite changes this value for commits by other connections, not for this connection's own, so
// folding here does not make Usable reload the bookkeeping.
Error Summaries::dataVersion(int64_t* out) {
  bool found = false;
  return data_version_.QueryRow(
      [&](const sqlite::Row& r) {
        *out = r.Int64(0);
        return Error();
      },
      &found);
}

// Reads the bookkeeping and compares it with the table: rows deleted or
// rewritten below the watermark start the table over; rows above it are
// caught up.
Error Summaries::check(Source s) {
  const SourceDef& d = SourceOf(s);
  State& state = state_[static_cast<size_t>(s)];
  sqlite::Statement st;
  Error err = db_->Prepare(
      "SELECT folded_id, folded_rows, folded_cashids, session_span, odd_sessions FROM " +
          StateTable() + " WHERE source = '" + std::string(d.table) + "'",
      &st);
  bool found = false;
  if (!err) {
    err = st.QueryRow(
        [&](const sqlite::Row& r) {
          state = State{r.Int64(0), r.Int64(1), r.Int64(2), r.Int64(3), r.Int64(4)};
          return Error();
        },
        &found);
  }
  if (err) return err;
  int64_t rows = 0, cashids = 0, max_id = 0;
  bool same = false;
  // Count and sum cover the rows up to the watermark, while the subquery takes the largest id of
  // the whole table. If 10 rows were folded and one has been deleted since, 9 differs from 10 and
  // the source starts over. The sum also notices a row replaced by one of another terminal, where
  // the count stays equal.
  err = db_->Prepare("SELECT COUNT(*), SUM(cashid), (SELECT MAX(id) FROM " + std::string(d.table) +
                         ") FROM " + std::string(d.table) + " WHERE id <= ?",
                     &st);
  if (!err) err = st.BindInt64(1, state.folded_id);
  if (!err) {
    err = st.QueryRow(
        [&](const sqlite::Row& r) {
          rows = r.Int64(0);
          cashids = r.Int64(1);
          max_id = r.Int64(2);
          return Error();
        },
        &found);
  }
  // A sum of terminal ids out of range is a mismatch like any other.
  if (sqlite::ResultCode(err) != 0)
    err = Error();
  else
    same = rows == state.rows && cashids == state.cashids;
  if (err) return err;
  if (!same) {
    Log().Infof("Сводные таблицы %s не соответствуют данным, пересчёт", d.table);
    if (Error e = reset(s)) return e;
    return check(s);
  }
  state.max_id = max_id;
  if (max_id > state.folded_id) {
    state.backlog = max_id - state.folded_id;
    Log().Infof("Сводные таблицы %s: к обработке до %d строк", d.table, state.backlog);
  }
  return {};
}

// Opens no transaction, because Forget calls it inside one that is already open. Memory changes
// only after both statements succeed. max_id is kept: at 500 the tail becomes 500, and Step folds
// the source again from its first row.
Error Summaries::reset(Source s) {
  const SourceDef& d = SourceOf(s);
  Error err = db_->Exec("DELETE FROM " + d.SummaryTable());
  if (!err) {
    err = db_->Exec("UPDATE " + StateTable() +
                    " SET folded_id = 0, folded_rows = 0, folded_cashids = 0, session_span = 0, "
                    "odd_sessions = 0 WHERE source = '" +
                    std::string(d.table) + "'");
  }
  if (err) return err;
  State& state = state_[static_cast<size_t>(s)];
  state = State{.max_id = state.max_id, .backlog = state.max_id};
  delta_.Clear(s);
  return {};
}

// The address of the plain statement is the lookup key, so that statement must not move while For
// is in use. A name without a definition is no error: nothing is stored, and For returns null for
// it.
Error Summaries::PrepareQuery(std::string_view statement, const sqlite::Statement* plain) {
  for (const QueryDef& q : QueryDefs()) {
    if (q.statement != statement) continue;
    auto query = std::make_unique<Query>();
    query->owner_ = this;
    query->def_ = &q;
    const std::string sql = QuerySql(q, SqlDialect::kSqlite);
    if (Error err = db_->Prepare(sql, &query->st_)) {
      Log().Errorf("Ошибка подготовки запроса '%s'", sql);
      return err;
    }
    queries_[plain] = std::move(query);
  }
  return {};
}

bool Summaries::Usable(Source s) {
  if (!enabled_) return false;
  // Rows written by another connection (a tool, an older server sharing
  // the file) are not folded: look again, and answer plainly until the
  // tables are caught up.
  int64_t version = 0;
  // An unreadable version rules out the summaries for this call only, while a failed Reload below
  // switches them off until SetEnabled(true).
  if (Error err = dataVersion(&version)) return false;
  if (version != seen_version_) {
    seen_version_ = version;
    if (Error err = Reload()) {
      Log().Error(err);
      enabled_ = false;
      return false;
    }
  }
  const State& st = state_[static_cast<size_t>(s)];
  return Tail(s) <= kTailRows && (s != Source::kSession || st.odd == 0);
}

// A distance between ids, not a count of rows: max_id 120 and watermark 100 give 20 even if ids
// between them are missing. On reaching the table's end foldChunk lowers max_id to the watermark,
// so missing top ids do not keep a tail open.
int64_t Summaries::Tail(Source s) const {
  const State& st = state_[static_cast<size_t>(s)];
  return std::max<int64_t>(st.max_id - st.folded_id, 0);
}

// Ids may be reported out of order; without max a lower one would hide the rows above it from
// Step.
void Summaries::Stored(Source s, int64_t id) {
  State& st = state_[static_cast<size_t>(s)];
  st.max_id = std::max(st.max_id, id);
}

Query* Summaries::For(const sqlite::Statement* plain, const common::Time& from) {
  auto it = queries_.find(plain);
  if (it == queries_.end()) return nullptr;
  const Source s = it->second->def_->source;
  if (!Usable(s)) return nullptr;
  if (s == Source::kSession) {
    // The look-back of sessions relies on a four-digit year in `from`.
    const std::string f = common::FormatDb(from);
    // "2025-02-28" passes; a five-digit year has a digit at position 4, and a text starting
    // "-001-" is caught by its leading minus.
    if (f.size() < 5 || f[4] != '-' || f[0] == '-') return nullptr;
  }
  return it->second.get();
}

// ---- Folding ----------------------------------------------------------------------

// Folds the rows after `after` in id order into the delta, until `limit`
// rows or kChunkKeys summary rows; *ended when the table's end was reached.
Error Summaries::foldRows(Source s, int64_t after, int64_t limit, int64_t* last, bool* ended) {
  const SourceDef& d = SourceOf(s);
  sqlite::Statement& st = statements_[static_cast<size_t>(s)].read;
  st.Reset();
  Error err = st.BindInt64(1, after);
  if (!err) err = st.BindInt64(2, limit);
  int64_t read = 0;
  *last = after;
  *ended = false;
  if (err) return err;
  // A signal to leave ForEach early, turned back into success below. It is returned after the row
  // was added, so *last already covers that row.
  static const Error kFull = Error::New("summary: chunk full");
  err = st.ForEach([&](const sqlite::Row& r) {
    RowValues row;
    row.id = r.Int64(0);
    row.cashid = r.Int64(1);
    // A row that is not summarised still goes to delta_.Add with its id and cashid, because check
    // counts every row up to the watermark.
    row.summarised = r.Int64(3) != 0;
    if (row.summarised) {
      row.date = std::string(r.Text(2));
      int col = 4;
      if (s == Source::kSession) row.end = std::string(r.Text(col++));
      for (size_t k = 0; k < d.keys.size(); ++k, ++col) {
        KeyValue& v = row.keys.emplace_back();
        v.type = r.Type(col);
        if (v.type == SQLITE_INTEGER) {
          v.i = r.Int64(col);
        } else if (v.type != SQLITE_NULL) {
          v.s = std::string(r.Text(col));
        }
      }
      for (size_t c = 0; c < d.layout->columns.size(); ++c, ++col) {
        row.values.push_back(r.Int64(col));
      }
    }
    delta_.Add(s, row);
    ++read;
    *last = row.id;
    return delta_.Rows(s).size() >= kChunkKeys ? kFull : Error();
  });
  // A full chunk leaves *ended false. Otherwise a short read proves the end: with a limit of 300,
  // 120 rows read set it, exactly 300 do not.
  if (err.Is(kFull)) return {};
  *ended = !err && read < limit;
  return err;
}

// Needs a transaction opened by the caller around both the summary rows and the bookkeeping: rows
// saved without their watermark would be folded again and counted twice. delta and p refer to what
// delta_ holds, so Clear comes last. It also runs after an error, since the rows can be read again
// from the watermark.
Error Summaries::flush(Source s) {
  const size_t si = static_cast<size_t>(s);
  const SourceDef& d = SourceOf(s);
  const auto& delta = delta_.Rows(s);
  Error err;
  // Full batches through one statement each, the rest row by row.
  auto it = delta.begin();
  for (size_t left = delta.size(); !err && left > 0;) {
    // 150 summary rows go out as two batches of 64 and then 22 single rows.
    const size_t rows = left >= kUpsertBatch ? kUpsertBatch : 1;
    sqlite::Statement& up = rows > 1 ? statements_[si].upsert_batch : statements_[si].upsert;
    up.Reset();
    // Runs on through all rows of a batch; BindAccum moves it past the values it binds, so the
    // next row starts at its own first parameter.
    int index = 1;
    for (size_t r = 0; !err && r < rows; ++r, ++it) {
      const auto& [key, accum] = *it;
      const auto& [grain, cashid, level, bucket, k1, k2] = key;
      err = up.BindInt64(index++, grain);
      if (!err) err = up.BindInt64(index++, cashid);
      if (!err) err = up.BindInt64(index++, level);
      if (!err) err = up.BindText(index++, bucket);
      for (const KeyValue* k : {&k1, &k2}) {
        if (!err)
          err = k->type == SQLITE_INTEGER ? up.BindInt64(index, k->i) : up.BindText(index, k->s);
        ++index;
      }
      if (!err) err = BindAccum(&up, *d.layout, accum, &index);
    }
    if (!err) err = up.Exec();
    left -= rows;
  }
  const Pending& p = delta_.Folded(s);
  // A step that finds no rows, as when the top ids were deleted, has nothing to save.
  if (!err && p.rows > 0) {
    save_state_.Reset();
    err = save_state_.BindInt64(1, p.max_id);
    if (!err) err = save_state_.BindInt64(2, p.rows);
    if (!err) err = save_state_.BindInt64(3, p.cashids);
    if (!err) err = save_state_.BindInt64(4, p.span);
    if (!err) err = save_state_.BindInt64(5, p.odd);
    if (!err) err = save_state_.BindText(6, d.table);
    if (!err) err = save_state_.Exec();
  }
  if (!err) {
    State& st = state_[si];
    st.folded_id = std::max(st.folded_id, p.max_id);
    st.rows += p.rows;
    st.cashids += p.cashids;
    st.span = std::max(st.span, p.span);
    st.odd += p.odd;
  }
  delta_.Clear(s);
  return err;
}

// The unsaved delta is dropped first: its rows lie above the stored watermark and will be read
// again.
Error Summaries::Reload() {
  discard();
  for (const SourceDef& d : Sources()) {
    if (Error err = check(d.source)) return err;
  }
  return {};
}

void Summaries::discard() { delta_.Clear(); }

// ---- Catch-up -----------------------------------------------------------------------

// Folds one chunk of the source's tail and saves it with the watermark.
Error Summaries::foldChunk(Source s) {
  const SourceDef& d = SourceOf(s);
  State& state = state_[static_cast<size_t>(s)];
  sqlite::Transaction tx(db_);
  Error err = tx.Begin();
  int64_t last = 0;
  bool ended = false;
  if (!err) err = foldRows(s, state.folded_id, chunk_, &last, &ended);
  if (!err) err = flush(s);
  if (!err) err = tx.Commit();
  if (err) {
    discard();
    // The bookkeeping in memory may be ahead of the file: read it again.
    if (Error e = check(s)) return e;
    return err;
  }
  // Nothing is written between the read and now (one connection, one task
  // at a time): a short chunk reached the table's end.
  if (ended) state.max_id = state.folded_id;
  // backlog only steers the progress messages, so a short tail of new records is folded without a
  // log line.
  if (state.backlog > 0) {
    if (ended) {
      state.backlog = 0;
      Log().Infof("Сводные таблицы %s готовы", d.table);
    } else {
      Log().Infof("Сводные таблицы %s: обработаны строки до %d", d.table, last);
    }
  }
  return {};
}

// Takes turns: after folding the table at position 1, the next call looks at position 2 first, so
// one long tail cannot hold up the others. *done is false even when this chunk was the last; the
// following call reports true.
Error Summaries::Step(bool* done) {
  *done = true;
  for (size_t i = 0; i < kSources; ++i) {
    const size_t si = (next_ + i) % kSources;
    const Source s = Sources()[si].source;
    if (Tail(s) == 0) continue;
    next_ = (si + 1) % kSources;
    *done = false;
    return foldChunk(s);
  }
  return {};
}

// ---- Removal -------------------------------------------------------------------------

Error Summaries::Forget(int64_t cashid) {
  for (const SourceDef& d : Sources()) {
    const size_t si = static_cast<size_t>(d.source);
    sqlite::Statement st;
    // Looks in the raw rows, so it must run before they are deleted. Only folded records matter:
    // with the watermark at 100, a terminal whose rows start at id 101 is not in the summary table
    // yet, and the table is kept.
    Error err = db_->Prepare(
        "SELECT 1 FROM " + std::string(d.table) + " WHERE cashid = ? AND id <= ? LIMIT 1", &st);
    if (!err) err = st.BindInt64(1, cashid);
    if (!err) err = st.BindInt64(2, state_[si].folded_id);
    bool found = false;
    if (!err) err = st.QueryRow([](const sqlite::Row&) { return Error(); }, &found);
    if (!err && found) {
      Log().Infof("Сводные таблицы %s будут пересчитаны после удаления кассы %d", d.table, cashid);
      err = reset(d.source);
    }
    if (err) return err;
  }
  return {};
}

}  // namespace db::summary
