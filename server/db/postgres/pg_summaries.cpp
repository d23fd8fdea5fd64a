/*
 * Folds rows of the raw tables into summary rows chunk by chunk and tells statistics queries how
 * far the folding has come. Open prepares the tables and checks the bookkeeping against the data;
 * Step picks a table with unfolded rows, foldChunk gathers a run of ids in delta_, and write
 * merges it and moves the watermark in one transaction. SummaryReading reads the watermark in a
 * snapshot and gives a query its parameters, or reports the summaries unusable. Step uses delta_
 * and next_ without a lock, so it must run on one thread at a time; the bookkeeping row's lock
 * keeps processes apart.
 */
#include "db/postgres/pg_summaries.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "db/postgres/pg_batch.h"
#include "db/postgres/pg_storage.h"
#include "db/summary/query_sql.h"
#include "db/summary/summary.h"

namespace db::pg {
namespace {

using common::Error;
using summary::Source;
using summary::SourceDef;

// Text that does not start with a number, or a number out of range, leaves v at 0: from_chars
// writes nothing on failure and its result is not looked at.
int64_t ToInt64(std::string_view text) {
  int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Adds the quotes only and escapes nothing inside, so it suits fixed names such as the table names
// of the source definitions, not input.
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The part columns of a summary row: n and the layout's.
std::vector<std::string> PartColumns(const SourceDef& d) {
  std::vector<std::string> out = {"n"};
  for (const std::string& p : d.layout->Names()) out.push_back(p);
  return out;
}

// The same list serves as the primary key and as the conflict target of Merge; ON CONFLICT needs a
// unique index on exactly these columns, so the two must change together.
constexpr std::string_view kKey = "grain, cashid, level, bucket, k1, k2, ki";

// SQLSTATE of a lock not obtained within lock_timeout.
constexpr std::string_view kLockNotAvailable = "55P03";

// Keys are compared as bytes, as store.db compares them; an integer key
// (an intervention type) is kept in ki, with k1 empty.
std::string CreateTable(const SourceDef& d) {
  // The column order is a contract: the staging table copies it, Merge selects * from there, and
  // write emits its values in this order, the seven key columns first.
  std::vector<std::string> cols = {"grain integer NOT NULL",
                                   "cashid bigint NOT NULL",
                                   "level integer NOT NULL",
                                   "bucket text COLLATE \"C\" NOT NULL",
                                   "k1 text COLLATE \"C\" NOT NULL",
                                   "k2 text COLLATE \"C\" NOT NULL",
                                   "ki bigint NOT NULL"};
  for (const std::string& p : PartColumns(d)) cols.push_back(p + " bigint");
  // Indexes 0 to 6 are the key columns, so 7 is n, the first part column. The other parts may stay
  // NULL, which is how a part without a value is stored.
  cols[7] += " NOT NULL";
  return "CREATE TABLE IF NOT EXISTS " + d.SummaryTable() + " (" + sqlJoin(cols, ", ") +
         ", PRIMARY KEY (" + std::string(kKey) + "))";
}

// The connection's own table the folded rows are copied into before they
// are merged into the summary table.
std::string Staging(const SourceDef& d) { return "scostat_fold_" + std::string(d.table); }

// Merges the staged rows: sums add, minima and maxima keep the smaller and
// the larger (LEAST and GREATEST skip NULL, which is none).
std::string Merge(const SourceDef& d) {
  // For example, a stored n of 5 and a staged n of 3 give 8, while a stored minimum of 4 and a
  // staged 7 keep 4. The choice goes by the suffix of the column's name, so a new minimum or
  // maximum has to end in _min or _max or it would be added up.
  std::vector<std::string> sets;
  for (const std::string& p : PartColumns(d)) {
    const std::string x = "excluded." + p;
    if (p.ends_with("_min")) {
      sets.push_back(p + " = LEAST(s." + p + ", " + x + ")");
    } else if (p.ends_with("_max")) {
      sets.push_back(p + " = GREATEST(s." + p + ", " + x + ")");
    } else {
      sets.push_back(p + " = s." + p + " + " + x);
    }
  }
  // PostgreSQL refuses to update one row twice in a single ON CONFLICT statement, so a key may be
  // staged only once per merge.
  return "INSERT INTO " + d.SummaryTable() + " AS s SELECT * FROM " + Staging(d) +
         " ON CONFLICT (" + std::string(kKey) + ") DO UPDATE SET " + sqlJoin(sets, ", ");
}

// Rows after :after up to :upto in id order: id, cashid, the date, whether
// it is summarised, the session's end (sessions only), the keys, the
// values.
Statement ReadRows(const SourceDef& d) {
  // foldChunk reads these columns by position: 0 to 3 are id, cashid, date and the flag, then
  // comes the session's end if there is one, then keys and values. A change of order here needs
  // the same change there.
  const std::string date(d.date);
  std::vector<std::string> cols = {"id", "cashid", date};
  if (d.source == Source::kSession) {
    // A session whose end is NULL gives NULL here, not true, and so counts as not summarised, like
    // one that ends before it begins.
    cols.push_back("\"end\" >= begin");
    cols.push_back("\"end\"");
  } else {
    cols.push_back("true");
  }
  for (std::string_view k : d.keys) cols.emplace_back(k);
  for (const summary::ColumnParts& c : d.layout->columns) cols.push_back(c.column);
  // check counts the rows of d.table up to the watermark, so d.relation has to yield one row for
  // each of them; otherwise the totals would differ and the table would start over.
  return Statement::Of("SELECT " + sqlJoin(cols, ", ") + " FROM " + std::string(d.relation) +
                       " WHERE id > :after AND id <= :upto ORDER BY id LIMIT :limit");
}

// The optional lock clause applies to the bookkeeping row alone, not to the raw table in the
// subselect. An empty raw table gives a largest id of 0.
Statement StateOf(const SourceDef& d, std::string_view lock = "") {
  return Statement::Of(
      "SELECT folded_id, folded_rows, folded_cashids, session_span, odd_sessions, (SELECT "
      "COALESCE(MAX(id), 0) FROM " +
      std::string(d.table) + ") FROM " + summary::StateTable() +
      " WHERE source = " + Quoted(d.table) + (lock.empty() ? "" : " " + std::string(lock)));
}

// A table's bookkeeping row, with the largest id the table holds.
struct Bookkeeping {
  int64_t folded_id = 0, rows = 0, cashids = 0, span = 0, odd = 0, max_id = 0;
};

// Reads a table's bookkeeping with st (StateOf); *found false when the row
// is locked by another process (SKIP LOCKED).
Error ReadState(Connection* conn, const Statement& st, Bookkeeping* out, bool* found = nullptr) {
  bool seen = false;
  // A missing row is not an error: *out keeps its zeros. Callers that pass no `found` rely on Open
  // having inserted a row for every source.
  Error err = conn->Query(st, {}, [&](const Row& r) {
    seen = true;
    *out = Bookkeeping{ToInt64(r.Text(0)), ToInt64(r.Text(1)), ToInt64(r.Text(2)),
                       ToInt64(r.Text(3)), ToInt64(r.Text(4)), ToInt64(r.Text(5))};
    return Error();
  });
  if (found != nullptr) *found = seen;
  return err;
}

}  // namespace

Summaries::Summaries() : chunk_(summary::Summaries::kChunk) {}

// Later steps run only while err is clear, and *out is set only when all of them succeeded. The
// checks come last because they read the bookkeeping rows inserted before them.
Error Summaries::Open(Connection* conn, std::unique_ptr<Summaries>* out) {
  std::unique_ptr<Summaries> s(new Summaries());
  std::vector<std::string> ours = {summary::StateTable()};
  for (const SourceDef& d : summary::Sources()) ours.push_back(d.SummaryTable());
  // Other layouts' tables start over as this one.
  std::vector<std::string> others;
  // The escaped underscore is matched literally, so the summary_ prefix is reserved in this
  // schema: a table that bears it and is not in `ours` is dropped below.
  Error err = conn->Query(
      Statement::Of("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() AND "
                    "tablename LIKE 'summary!_%' ESCAPE '!'"),
      {}, [&](const Row& r) {
        std::string name(r.Text(0));
        if (std::find(ours.begin(), ours.end(), name) == ours.end()) others.push_back(name);
        return Error();
      });
  if (!err && !others.empty()) {
    PgLog().Infof("Сводные таблицы прежнего вида удалены (%s), пересчёт в фоне",
                  sqlJoin(others, ", "));
    for (const std::string& name : others) {
      if (!err) err = conn->Exec("DROP TABLE \"" + name + "\"");
    }
  }
  if (!err) {
    err = conn->Exec("CREATE TABLE IF NOT EXISTS " + summary::StateTable() +
                     " (source text PRIMARY KEY, folded_id bigint NOT NULL, folded_rows bigint "
                     "NOT NULL, folded_cashids bigint NOT NULL, session_span bigint NOT NULL, "
                     "odd_sessions bigint NOT NULL)");
  }
  for (const SourceDef& d : summary::Sources()) {
    if (!err) err = conn->Exec(CreateTable(d));
    if (!err) {
      // An existing row keeps its watermark over a restart; a new one starts at 0, so folding
      // begins with the first id.
      err = conn->Exec("INSERT INTO " + summary::StateTable() + " VALUES (" + Quoted(d.table) +
                       ", 0, 0, 0, 0, 0) ON CONFLICT DO NOTHING");
    }
  }
  // Form keeps the address of q, so QueryDefs must return storage that outlives this object.
  for (const summary::QueryDef& q : summary::QueryDefs()) {
    s->forms_.emplace(std::string(q.statement),
                      Form{&q, Statement::Of(summary::QuerySql(q, SqlDialect::kPostgres))});
  }
  for (const SourceDef& d : summary::Sources()) {
    if (!err) err = s->check(conn, d.source);
  }
  if (err) return err;
  *out = std::move(s);
  return {};
}

// Gives nullptr for a name without a summary form, the empty name of a statement that has none
// included.
const Summaries::Form* Summaries::formOf(std::string_view name) const {
  auto it = forms_.find(name);
  return it == forms_.end() ? nullptr : &it->second;
}

Error Summaries::State(Connection* conn, Source s, summary::TableState* out) const {
  // Built once and indexed by the Source value, so Sources() must list its entries in the order of
  // the enumeration; kReads in foldChunk depends on the same.
  static const std::vector<Statement> kStates = [] {
    std::vector<Statement> states;
    for (const SourceDef& src : summary::Sources()) states.push_back(StateOf(src));
    return states;
  }();
  Bookkeeping state;
  if (Error err = ReadState(conn, kStates[static_cast<size_t>(s)], &state)) return err;
  // The tail is measured in ids, which is at least the number of unfolded rows: with a largest id
  // of 1050 and a watermark of 1000 it is 50, even if some ids were never stored. A single odd
  // session rules out the summaries of sessions altogether.
  out->usable = state.max_id - state.folded_id <= summary::Summaries::kTailRows &&
                (s != Source::kSession || state.odd == 0);
  out->folded_id = state.folded_id;
  out->span = state.span;
  return {};
}

// The snapshot starts with the first state asked for and covers what is read after it. Without it
// a fold committed between reading the watermark and reading the summaries would put rows 1001 to
// 1500 into the summaries while the reader still held 1000. Each state is then read once; a failed
// read is not remembered.
Error SummaryReading::State(Source s, summary::TableState* out) {
  if (!begun_) {
    if (Error err = tx_.BeginSnapshot()) return err;
    begun_ = true;
  }
  std::optional<summary::TableState>& known = states_[static_cast<size_t>(s)];
  if (!known) {
    summary::TableState read;
    if (Error err = summaries_->State(conn_, s, &read)) return err;
    known = read;
  }
  *out = *known;
  return {};
}

// Fills `extra` only when the summaries can answer; with *summarised false and no error the caller
// has to use the plain statement.
Error SummaryReading::plan(const Summaries::Form& form, const common::Time& from,
                           const common::Time& to, NamedParams* extra, bool* summarised) {
  summary::TableState answer;
  if (Error err = State(form.def->source, &answer)) return err;
  if (form.def->source == Source::kSession) {
    // The look-back of sessions relies on a four-digit year in `from`.
    const std::string f = common::FormatDb(from);
    // A date starting "2024-" passes; "12024-" has a digit at index 4 and fails, as does a text
    // with a leading minus. Only the local copy is changed, so the state kept for other queries
    // stays as read.
    answer.usable = answer.usable && f.size() >= 5 && f[4] == '-' && f[0] != '-';
  }
  *summarised = answer.usable;
  if (!answer.usable) return {};
  extra->emplace("w", std::to_string(answer.folded_id));
  for (summary::PlanParam& p : summary::PlanParams(*form.def, from, to, answer.span)) {
    extra->emplace(std::move(p.name), std::move(p.value));
  }
  return {};
}

// ---- Bookkeeping ------------------------------------------------------------

// Compares the bookkeeping with the rows up to the watermark, under the
// bookkeeping row's lock: rows removed or written below it by anything
// else than scostat start the table over.
Error Summaries::check(Connection* conn, Source s) {
  // Example: folded cashids 1, 1 and 2 are kept as 3 rows with a sum of 4. If the last row is
  // deleted, the table gives 2 and 2 and the source starts over; if a row is swapped for one of
  // another cashid, the count holds but the sum differs. This reads every row up to the watermark.
  const SourceDef& d = summary::SourceOf(s);
  Transaction tx(conn);
  if (Error err = tx.Begin()) return err;
  Bookkeeping state;
  Error err = ReadState(conn, StateOf(d, "FOR UPDATE"), &state);
  std::string rows, cashids;
  if (!err) {
    err = conn->Query(Statement::Of("SELECT COUNT(*), COALESCE(SUM(cashid), 0) FROM " +
                                    std::string(d.table) + " WHERE id <= :w"),
                      {std::to_string(state.folded_id)}, [&](const Row& r) {
                        rows = r.Text(0);
                        cashids = r.Text(1);
                        return Error();
                      });
  }
  if (err) return err;
  if (rows != std::to_string(state.rows) || cashids != std::to_string(state.cashids)) {
    PgLog().Infof("Сводные таблицы %s не соответствуют данным, пересчёт", d.table);
    err = reset(conn, s);
    // Matches the local copy to what reset wrote, so that the backlog below is counted from the
    // first id.
    state.folded_id = 0;
  }
  if (!err) err = tx.Commit();
  if (!err && state.max_id > state.folded_id) {
    backlog_[static_cast<size_t>(s)] = state.max_id - state.folded_id;
    PgLog().Infof("Сводные таблицы %s: к обработке до %d строк", d.table,
                  state.max_id - state.folded_id);
  }
  return err;
}

// Empties the table's summaries and watermark in the open transaction,
// once the bookkeeping row is locked (a fold in progress has committed).
Error Summaries::reset(Connection* conn, Source s) {
  // Needs an open transaction of the caller, which also commits. Taking the row lock again, as
  // when check calls this, does not block within the same transaction.
  const SourceDef& d = summary::SourceOf(s);
  Bookkeeping state;
  Error err = ReadState(conn, StateOf(d, "FOR UPDATE"), &state);
  if (!err) err = conn->Exec("DELETE FROM " + d.SummaryTable());
  if (!err) {
    err = conn->Exec("UPDATE " + summary::StateTable() +
                     " SET folded_id = 0, folded_rows = 0, folded_cashids = 0, session_span = "
                     "0, odd_sessions = 0 WHERE source = " +
                     Quoted(d.table));
  }
  if (!err) backlog_[static_cast<size_t>(s)] = state.max_id;
  return err;
}

// Has to run in the caller's transaction while the rows of the cash register are still there, as
// it looks for them. If all of them lie above the watermark, no summary holds them and the table
// is left alone; one folded row makes the whole table start over.
Error Summaries::Forget(Connection* conn, int64_t cashid) {
  for (const SourceDef& d : summary::Sources()) {
    bool found = false;
    Error err = conn->Query(
        Statement::Of("SELECT 1 FROM " + std::string(d.table) +
                      " WHERE cashid = :cashid AND id <= (SELECT folded_id FROM " +
                      summary::StateTable() + " WHERE source = " + Quoted(d.table) + ") LIMIT 1"),
        {std::to_string(cashid)}, [&](const Row&) {
          found = true;
          return Error();
        });
    if (!err && found) {
      PgLog().Infof("Сводные таблицы %s будут пересчитаны после удаления кассы %d", d.table,
                    cashid);
      err = reset(conn, d.source);
    }
    if (err) return err;
  }
  return {};
}

// ---- Folding ------------------------------------------------------------------

Error Summaries::Step(Connection* conn, bool* done) {
  *done = true;
  // Folds at most one chunk, from the first table after next_ that has work. *done stays true when
  // nothing was folded, which also happens when the tables with work are locked by others, so it
  // does not prove that all are up to date.
  for (size_t i = 0; i < summary::kSources; ++i) {
    const size_t si = (next_ + i) % summary::kSources;
    const SourceDef& d = summary::Sources()[si];
    Bookkeeping state;
    if (Error err = ReadState(conn, StateOf(d), &state)) return err;
    if (state.max_id <= state.folded_id) continue;
    bool folded = false;
    if (Error err = foldChunk(conn, d.source, &folded)) return err;
    if (!folded) continue;  // another process folds this table now
    // The next call starts after this table, so one with a long backlog does not hold up the
    // others.
    next_ = (si + 1) % summary::kSources;
    *done = false;
    return {};
  }
  return {};
}

// Works in two transactions: a short one under the table lock to find `upto`, then the fold
// itself, during which writers are not held back. *folded stays false without an error when a lock
// was not obtained or nothing is left to fold.
Error Summaries::foldChunk(Connection* conn, Source s, bool* folded) {
  const SourceDef& d = summary::SourceOf(s);
  *folded = false;
  // Every id up to `upto` is settled: the SHARE lock waits for the writes
  // in flight, and later ones take larger ids. Writers queue behind the
  // lock while it waits, so it waits briefly: a write transaction held
  // open longer only puts the folding off to a later step.
  int64_t upto = 0;
  {
    Transaction lock(conn);
    Error err = lock.Begin();
    if (!err) err = conn->Exec("SET LOCAL lock_timeout = '500ms'");
    // Ids are handed out before commit: one transaction may hold 101 uncommitted while 102 is
    // already visible. Folding up to 102 then would move the watermark past 101 and that row would
    // never be folded.
    if (!err) err = conn->Exec("LOCK TABLE " + std::string(d.table) + " IN SHARE MODE");
    // A timeout is no failure for the caller: *folded is still false, so Step goes on to the next
    // table.
    if (SqlState(err) == kLockNotAvailable) return {};
    if (!err) {
      err = conn->Query(Statement::Of("SELECT COALESCE(MAX(id), 0) FROM " + std::string(d.table)),
                        {}, [&](const Row& r) {
                          upto = ToInt64(r.Text(0));
                          return Error();
                        });
    }
    if (!err) err = lock.Commit();
    if (err) return err;
  }
  Transaction tx(conn);
  if (Error err = tx.Begin()) return err;
  Bookkeeping state;
  bool mine = false;
  Error err = ReadState(conn, StateOf(d, "FOR UPDATE SKIP LOCKED"), &state, &mine);
  // The state Step read may be out of date by now; another process may have folded past `upto`
  // since, so the comparison is repeated under the row lock.
  if (err || !mine || upto <= state.folded_id) return err;
  static const std::vector<Statement> kReads = [] {
    std::vector<Statement> out;
    for (const SourceDef& src : summary::Sources()) out.push_back(ReadRows(src));
    return out;
  }();
  const Statement& read = kReads[static_cast<size_t>(s)];
  int64_t read_rows = 0;
  bool full = false;
  err = conn->Query(read,
                    ParamsByName(read, {{"after", std::to_string(state.folded_id)},
                                        {"upto", std::to_string(upto)},
                                        {"limit", std::to_string(chunk_)}}),
                    [&](const Row& r) {
                      ++read_rows;
                      // Once the delta is full the remaining rows are passed over unfolded; the
                      // watermark stays at the last added id, so the next step reads them again.
                      if (full) return Error();
                      summary::RowValues row;
                      row.id = ToInt64(r.Text(0));
                      row.cashid = ToInt64(r.Text(1));
                      row.summarised = r.Text(3) == "t";
                      // A row that is not summarised still goes to delta_ with its id and cashid,
                      // because check counts every row up to the watermark.
                      if (row.summarised) {
                        row.date = std::string(r.Text(2));
                        int col = 4;
                        if (s == Source::kSession) row.end = std::string(r.Text(col++));
                        for (std::string_view k : d.keys) {
                          summary::KeyValue& v = row.keys.emplace_back();
                          if (r.IsNull(col)) {
                            v.type = SQLITE_NULL;
                          } else if (summary::IntegerKey(k)) {
                            v.type = SQLITE_INTEGER;
                            v.i = ToInt64(r.Text(col));
                          } else {
                            v.type = SQLITE_TEXT;
                            v.s = std::string(r.Text(col));
                          }
                          ++col;
                        }
                        for (size_t c = 0; c < d.layout->columns.size(); ++c, ++col) {
                          // A NULL value counts as 0 in the sums and extremes, unlike a NULL key,
                          // which keeps its own type.
                          row.values.push_back(r.IsNull(col) ? 0 : ToInt64(r.Text(col)));
                        }
                      }
                      delta_.Add(s, row);
                      // Tested after a whole row has been added, so the last row may take the
                      // number of keys somewhat past the limit.
                      full = delta_.Rows(s).size() >= summary::Summaries::kChunkKeys;
                      return Error();
                    });
  // A chunk that read fewer rows than its limit and was not cut short
  // reached `upto`: ids up to it that are missing never will be stored.
  const int64_t watermark = !full && read_rows < chunk_ ? upto : delta_.Folded(s).max_id;
  if (!err) err = write(conn, s, watermark);
  if (!err) err = tx.Commit();
  // Cleared on failure too: delta_ outlives this call, and rows left in it would be added a second
  // time when the same ids are read again.
  delta_.Clear(s);
  if (err) return err;
  *folded = true;
  std::atomic<int64_t>& backlog = backlog_[static_cast<size_t>(s)];
  // The backlog set by check or reset only drives these messages here; zeroing it makes the
  // completion message appear once and keeps ordinary small folds silent.
  if (backlog > 0 && watermark == upto) {
    backlog = 0;
    PgLog().Infof("Сводные таблицы %s готовы", d.table);
  } else if (backlog > 0) {
    PgLog().Infof("Сводные таблицы %s: обработаны строки до %d", d.table, watermark);
  }
  return {};
}

// Writes the delta of the source and its bookkeeping in the open
// transaction.
Error Summaries::write(Connection* conn, Source s, int64_t watermark) {
  const SourceDef& d = summary::SourceOf(s);
  std::string data;
  for (const auto& [key, accum] : delta_.Rows(s)) {
    const auto& [grain, cashid, level, bucket, k1, k2] = key;
    // An integer key 3 is written as an empty k1 with ki 3, a text key as its text with ki 0.
    const bool integer = k1.type == SQLITE_INTEGER;
    std::vector<Param> values = {std::to_string(grain),
                                 std::to_string(cashid),
                                 std::to_string(level),
                                 bucket,
                                 integer ? std::string() : k1.s,
                                 k2.s,
                                 std::to_string(integer ? k1.i : 0)};
    // PartValues has to follow the order of PartColumns, n first, since COPY assigns values by
    // position. A part without a value becomes NULL.
    for (const std::optional<int64_t>& v : summary::PartValues(*d.layout, accum)) {
      values.push_back(v ? Param(std::to_string(*v)) : std::nullopt);
    }
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) data.push_back('\t');
      AppendCopyValue(values[i], &data);
    }
    data.push_back('\n');
  }
  Error err;
  // A chunk may hold no summarised rows at all; then nothing is merged, but the watermark below
  // still has to move or the same rows would be read forever.
  if (!data.empty()) {
    // The temporary table lasts as long as the connection and is emptied at each commit, so a
    // later chunk does not merge earlier rows again. LIKE copies the columns in order but not the
    // primary key.
    err = conn->Exec("CREATE TEMP TABLE IF NOT EXISTS " + Staging(d) + " (LIKE " +
                     d.SummaryTable() + ") ON COMMIT DELETE ROWS");
    if (!err) err = conn->CopyIn("COPY " + Staging(d) + " FROM STDIN", data);
    if (!err) err = conn->Exec(Merge(d));
  }
  const summary::Pending& p = delta_.Folded(s);
  if (!err) {
    // Runs in the transaction of the merge, so sums and watermark change together or not at all;
    // if they parted, rows would be counted twice or lost. Values are bound in the order their
    // names appear in the text. The span only grows, keeping the longest seen for the look-back of
    // plan.
    err = conn->Query(
        Statement::Of("UPDATE " + summary::StateTable() +
                      " SET folded_id = GREATEST(folded_id, :id), folded_rows = folded_rows + "
                      ":rows, folded_cashids = folded_cashids + :cashids, session_span = "
                      "GREATEST(session_span, :span), odd_sessions = odd_sessions + :odd WHERE "
                      "source = :source"),
        {std::to_string(watermark), std::to_string(p.rows), std::to_string(p.cashids),
         std::to_string(p.span), std::to_string(p.odd), std::string(d.table)});
  }
  return err;
}

}  // namespace db::pg
