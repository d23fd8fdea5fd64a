/*
 * Carries out on PostgreSQL the storage steps of folding source rows into summary tables: creating
 * the tables, reading and saving the bookkeeping, passing source rows to callbacks, and merging,
 * reading back or replacing summary rows. Write, ReadSummaries and Replace send their rows as COPY
 * text into a temporary table on the connection, then apply them with statements over the whole
 * set. Those staged rows vanish at commit, so the three must run within a transaction such as the
 * one Transact opens. Settled runs a transaction of its own.
 */
#include "db/postgres/fold.h"

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "db/postgres/batch.h"
#include "db/postgres/storage.h"
#include "db/stats/sql_builder.h"
#include "db/summary/fold_sql.h"

namespace db::pg {
namespace {

using common::Error;
using summary::Source;
using summary::SourceDef;

// Parses a decimal integer; false when it is none or out of range.
bool ParseInt64(std::string_view text, int64_t* out) {
  // The whole text has to be consumed, so an empty text, "12a" and "+5" are all refused. On
  // refusal *out may still have changed: "12a" leaves 12 in it, while a number out of range leaves
  // it as it was.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The lenient reading: text without a leading number, or a number beyond 64 bits, gives 0. Callers
// that must tell such text from a real 0 use ParseInt64 and its result.
int64_t ToInt64(std::string_view text) {
  int64_t v = 0;
  ParseInt64(text, &v);
  return v;
}

// The part columns of a summary row: n and the layout's.
std::vector<std::string> PartColumns(const SourceDef& d) {
  // This order, n and then the layout's names, is shared by the created table, the COPY lines and
  // the columns PartsAt reads. Changing it in one place breaks the others.
  std::vector<std::string> out = {"n"};
  for (const std::string& p : d.layout->Names()) out.push_back(p);
  return out;
}

// n and the parts of a summary row, read from the columns from `first` on.
summary::Accum PartsAt(const SourceDef& d, const pg::Row& r, int first) {
  std::vector<std::optional<int64_t>> values;
  // The bound is inclusive because n comes on top of the layout's names: with three names and
  // first = 1, columns 1 to 4 are read. NULL is kept apart from 0, as a missing minimum is not a
  // minimum of 0.
  for (int c = first; c <= first + static_cast<int>(d.layout->Names().size()); ++c) {
    values.push_back(r.IsNull(c) ? std::nullopt : std::optional<int64_t>(ToInt64(r.Text(c))));
  }
  return summary::AccumOf(*d.layout, values);
}

// Bucket before terminal, as the summary layout has it (sources.h).
constexpr std::string_view kKey = "grain, level, bucket, cashid, k1, k2, ki";

// SQLSTATE of a lock not obtained within lock_timeout.
constexpr std::string_view kLockNotAvailable = "55P03";

// Keys are compared as bytes, as store.db compares them; an integer key
// (an intervention type) is kept in ki, with k1 empty.
std::string CreateTable(const SourceDef& d) {
  // The column order here is the order in which CopyLine writes its values, because the staging
  // table copies this definition and COPY names no columns. It differs from the order of the
  // primary key, where level and bucket come before cashid. A table that already exists is left as
  // it is.
  std::vector<std::string> cols = {"grain integer NOT NULL",
                                   "cashid bigint NOT NULL",
                                   "level integer NOT NULL",
                                   "bucket text COLLATE \"C\" NOT NULL",
                                   "k1 text COLLATE \"C\" NOT NULL",
                                   "k2 text COLLATE \"C\" NOT NULL",
                                   "ki bigint NOT NULL"};
  for (const std::string& p : PartColumns(d)) cols.push_back(p + " bigint");
  // Index 7 is n, the first column after the seven of the key. A change to the number of key
  // columns must move this index too. The other parts may be NULL.
  cols[7] += " NOT NULL";
  return "CREATE TABLE IF NOT EXISTS " + d.SummaryTable() + " (" + sqlJoin(cols, ", ") +
         ", PRIMARY KEY (" + std::string(kKey) + "))";
}

// The connection's own table the folded rows are copied into before they
// are merged into the summary table.
std::string Staging(const SourceDef& d) { return "scostat_fold_" + std::string(d.table); }

// A summary row as a line of COPY text: its key (an integer k1 in ki, k1
// empty) and n and the parts of accum.
void CopyLine(const SourceDef& d, const summary::Key& key, const summary::Accum& accum,
              std::string* data) {
  // The key unpacks in the order of summary::Key, while values below follows the columns of
  // CreateTable. An integer k1 of 5 is written as an empty k1 with ki 5, and a text k1 of "abc" as
  // "abc" with ki 0. Both columns are filled either way, since the primary key admits no NULL.
  const auto& [grain, level, bucket, cashid, k1, k2] = key;
  const bool integer = k1.type == summary::KeyType::kInteger;
  std::vector<Param> values = {std::to_string(grain),
                               std::to_string(cashid),
                               std::to_string(level),
                               bucket,
                               integer ? std::string() : k1.s,
                               k2.s,
                               std::to_string(integer ? k1.i : 0)};
  // PartValues has to yield n first and then the parts in layout order, to line up with
  // PartColumns. A missing part is written as NULL.
  for (const std::optional<int64_t>& v : summary::PartValues(*d.layout, accum)) {
    values.push_back(v ? Param(std::to_string(*v)) : std::nullopt);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) data->push_back('\t');
    AppendCopyValue(values[i], data);
  }
  data->push_back('\n');
}

// The summary row s is the staged row x.
std::string SameKey() {
  // Compares all seven columns of the primary key, so a staged row matches at most one summary
  // row. None of them can be NULL, so plain equality is enough.
  std::vector<std::string> same;
  for (std::string_view c : {"grain", "cashid", "level", "bucket", "k1", "k2", "ki"}) {
    same.push_back("s." + std::string(c) + " = x." + std::string(c));
  }
  return sqlJoin(same, " AND ");
}

// Merges the staged rows: sums add, minima and maxima keep the smaller and
// the larger (LEAST and GREATEST skip NULL, which is none).
std::string Merge(const SourceDef& d) {
  std::vector<std::string> sets;
  for (const std::string& p : PartColumns(d)) {
    const std::string x = "excluded." + p;
    // The suffix of the column name alone picks the rule, so the name of a new part decides how it
    // merges. A stored minimum of 40 and a staged 25 give 25; a stored sum of 100 and a staged 30
    // give 130. Added parts need a number on both sides, because NULL plus a number is NULL.
    if (p.ends_with("_min")) {
      sets.push_back(p + " = LEAST(s." + p + ", " + x + ")");
    } else if (p.ends_with("_max")) {
      sets.push_back(p + " = GREATEST(s." + p + ", " + x + ")");
    } else {
      sets.push_back(p + " = s." + p + " + " + x);
    }
  }
  // SELECT * fits because the staging table has the same columns in the same order. A key may be
  // staged once per merge: PostgreSQL rejects an ON CONFLICT update that would touch the same row
  // twice.
  return "INSERT INTO " + d.SummaryTable() + " AS s SELECT * FROM " + Staging(d) +
         " ON CONFLICT (" + std::string(kKey) + ") DO UPDATE SET " + sqlJoin(sets, ", ");
}

// The statements of every source, made once for each call site (every
// lambda is a type of its own).
template <class F>
const Statement& OfSource(Source s, F make) {
  // The first call builds the statements for every source, and later calls from that place reuse
  // them. For that reason make must depend on nothing but its SourceDef; a value captured from one
  // call would stay in the statement for all later ones.
  static const std::vector<Statement> kBySource = [&] {
    std::vector<Statement> out;
    for (const SourceDef& d : summary::Sources()) out.push_back(make(d));
    return out;
  }();
  // The enum value is the index, so summary::Sources() must list the sources in the order of the
  // Source enum.
  return kBySource[static_cast<size_t>(s)];
}

// Shows a PostgreSQL result row through the interface the fold's callbacks take. It holds a
// reference to the row, so a callback must not keep it after returning. Int turns unreadable text
// into a number as ToInt64 does, while Integer gives nullopt for NULL and for text that is not a
// whole 64-bit integer.
class PgFoldRow final : public summary::FoldStore::Row {
 public:
  explicit PgFoldRow(const pg::Row& r) : r_(r) {}
  bool IsNull(int column) const override { return r_.IsNull(column); }
  int64_t Int(int column) const override { return ToInt64(r_.Text(column)); }
  std::optional<int64_t> Integer(int column) const override {
    int64_t v = 0;
    if (r_.IsNull(column) || !ParseInt64(r_.Text(column), &v)) return std::nullopt;
    return v;
  }
  std::string_view Text(int column) const override { return r_.Text(column); }

 private:
  const pg::Row& r_;
};

}  // namespace

const logger::Logger& PgFold::Log() const { return PgLog(); }

// The body's statements must use the same connection to be part of the transaction, and the body
// must return its error: success leads straight to the commit. After an error the commit is
// skipped and the body's error is what the caller gets.
Error PgFold::Transact(const std::function<Error()>& body) {
  Transaction tx(conn_);
  Error err = tx.Begin();
  if (!err) err = body();
  if (!err) err = tx.Commit();
  return err;
}

Error PgFold::SummaryTables(std::vector<std::string>* out) {
  // An underscore is a wildcard in LIKE, so it is escaped with an exclamation mark: summary_x is
  // listed and summaryx is not. Names are appended to *out without clearing it first.
  return conn_->Query(
      Statement::Of("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() AND "
                    "tablename LIKE 'summary!_%' ESCAPE '!'"),
      {}, [&](const pg::Row& r) {
        out->emplace_back(r.Text(0));
        return Error();
      });
}

// The quotes make PostgreSQL take the name exactly as SummaryTables returned it, without folding
// its case. A table that does not exist is an error.
Error PgFold::Drop(const std::string& table) { return conn_->Exec("DROP TABLE \"" + table + "\""); }

Error PgFold::Create() {
  Error err = conn_->Exec(summary::CreateStateSql(SqlDialect::kPostgres));
  // The loop is not left on an error; instead the checks turn the remaining rounds into no-ops,
  // and the first error is returned.
  for (const SourceDef& d : summary::Sources()) {
    if (!err) err = conn_->Exec(CreateTable(d));
    if (!err) err = conn_->Query(Statement::Of(summary::StateRowSql()), {std::string(d.table)});
  }
  return err;
}

// A table's bookkeeping read as it stands, locked, or locked unless
// another process holds it.
Error PgFold::Load(Source s, Lock lock, summary::Book* out, bool* mine) {
  static const std::array<std::vector<Statement>, 3> kReads = [] {
    // The order must match the Lock enum, whose value picks the list of statements: plain read,
    // waiting lock, lock that skips a held row.
    static constexpr std::array<std::string_view, 3> kLocks = {"", " FOR UPDATE",
                                                               " FOR UPDATE SKIP LOCKED"};
    std::array<std::vector<Statement>, 3> reads;
    for (size_t lock = 0; lock < kLocks.size(); ++lock) {
      for (const SourceDef& d : summary::Sources()) {
        reads[lock].push_back(Statement::Of(summary::BookSql(d) + std::string(kLocks[lock])));
      }
    }
    return reads;
  }();
  *mine = false;
  *out = {};
  // A row held elsewhere is left out of a SKIP LOCKED result, so the callback does not run and
  // *mine stays false with an empty book. A source without a bookkeeping row looks the same. The
  // row lock lasts until the transaction ends, so a locking read belongs in the transaction that
  // does the work.
  return conn_->Query(kReads[static_cast<size_t>(lock)][static_cast<size_t>(s)],
                      {std::string(summary::SourceOf(s).table)}, [&](const pg::Row& r) {
                        *mine = true;
                        *out = summary::Book{ToInt64(r.Text(0)), ToInt64(r.Text(1)),
                                             ToInt64(r.Text(2)), ToInt64(r.Text(3)),
                                             ToInt64(r.Text(4)), ToInt64(r.Text(5))};
                        return Error();
                      });
}

Error PgFold::Counted(Source s, int64_t upto, std::optional<Count>* out) {
  const Statement& st =
      OfSource(s, [](const SourceDef& d) { return Statement::Of(summary::CountSql(d)); });
  // *out is assigned when both numbers parse and is otherwise left as the caller passed it, so the
  // caller should pass it empty.
  return conn_->Query(st, {std::to_string(upto)}, [&](const pg::Row& r) {
    Count count;
    // A sum of terminal ids beyond 64 bits is a mismatch like any other.
    if (ParseInt64(r.Text(0), &count.rows) && ParseInt64(r.Text(1), &count.cashids)) *out = count;
    return Error();
  });
}

// The summary rows and the bookkeeping have to change together, so this belongs inside a
// transaction. DELETE, unlike TRUNCATE, lets other connections go on reading the table until the
// commit.
Error PgFold::Reset(Source s) {
  const SourceDef& d = summary::SourceOf(s);
  Error err = conn_->Exec("DELETE FROM " + d.SummaryTable());
  if (!err) err = conn_->Query(Statement::Of(summary::ResetSql()), {std::string(d.table)});
  return err;
}

Error PgFold::Holds(Source s, int64_t cashid, int64_t upto, bool* out) {
  const Statement& st =
      OfSource(s, [](const SourceDef& d) { return Statement::Of(summary::HoldsSql(d)); });
  *out = false;
  // The content of the row does not matter: getting one at all is the answer.
  return conn_->Query(st, {std::to_string(cashid), std::to_string(upto)}, [&](const pg::Row&) {
    *out = true;
    return Error();
  });
}

// Writers queue behind the SHARE lock while it waits, so it waits briefly:
// a write transaction held open longer only puts the folding off to a
// later step.
Error PgFold::Settled(Source s, int64_t* upto, bool* settled) {
  const std::string table(summary::SourceOf(s).table);
  *settled = false;
  Transaction lock(conn_);
  Error err = lock.Begin();
  // SET LOCAL ends with this transaction, so later statements on the connection keep their usual
  // timeout.
  if (!err) err = conn_->Exec("SET LOCAL lock_timeout = '500ms'");
  // SHARE conflicts with the lock that inserting, updating and deleting transactions hold until
  // they end, so once it is granted no write is in flight. Without it, id 11 could be committed
  // while id 10 is still open; a watermark of 11 would then pass over row 10 when it appears.
  if (!err) err = conn_->Exec("LOCK TABLE " + table + " IN SHARE MODE");
  // A timeout is an ordinary outcome, not a failure: the caller gets success with *settled false
  // and *upto untouched. Other errors carry on to the return below.
  if (SqlState(err) == kLockNotAvailable) return {};
  if (!err) {
    err = conn_->Query(Statement::Of(summary::MaxIdSql(summary::SourceOf(s))), {},
                       [&](const pg::Row& r) {
                         *upto = ToInt64(r.Text(0));
                         return Error();
                       });
  }
  // The commit gives up the lock, so writers are held back just for the time of the one MAX query.
  if (!err) err = lock.Commit();
  *settled = !err;
  return err;
}

Error PgFold::Read(Source s, int64_t after, int64_t upto, int64_t limit, const RowFunc& on_row) {
  const Statement& read = OfSource(s, [](const SourceDef& d) {
    return Statement::Of(summary::ReadRowsSql(d, SqlDialect::kPostgres));
  });
  // Once on_row returns false, the remaining rows of the result are passed over without calling
  // it. Returning an error from the callback instead would make a deliberate stop look like a
  // failed query.
  bool more = true;
  return conn_->Query(read,
                      ParamsByName(read, {{"after", std::to_string(after)},
                                          {"upto", std::to_string(upto)},
                                          {"limit", std::to_string(limit)}}),
                      [&](const pg::Row& r) {
                        if (more) more = on_row(PgFoldRow(r));
                        return Error();
                      });
}

// Adds the delta to the summary rows and saves the watermark with the delta's counts. Both must
// commit together: rows merged without the new watermark would be folded and added a second time.
// The staged rows stay until the commit clears them, so a source takes one Write per transaction;
// a second would merge the first one's rows again.
Error PgFold::Write(Source s, const summary::Delta& delta, int64_t watermark) {
  const SourceDef& d = summary::SourceOf(s);
  std::string data;
  for (const auto& [key, accum] : delta.Rows(s)) CopyLine(d, key, accum, &data);
  Error err;
  // With no summary rows to merge, the watermark is still saved below, so source rows that yield
  // nothing are not read over and over.
  if (!data.empty()) {
    err = stage(d, data);
    if (!err) err = conn_->Exec(Merge(d));
  }
  const summary::Pending& p = delta.Folded(s);
  if (!err) {
    static const Statement kSave = Statement::Of(summary::SaveSql(SqlDialect::kPostgres));
    err = conn_->Query(kSave, ParamsByName(kSave, {{"id", std::to_string(watermark)},
                                                   {"rows", std::to_string(p.rows)},
                                                   {"cashids", std::to_string(p.cashids)},
                                                   {"span", std::to_string(p.span)},
                                                   {"odd", std::to_string(p.odd)},
                                                   {"source", std::string(d.table)}}));
  }
  return err;
}

Error PgFold::stage(const SourceDef& d, const std::string& data) {
  // The temporary table belongs to the connection and is made on first use, then reused. LIKE
  // copies the columns and their NOT NULL but not the primary key, so the same key may be staged
  // more than once, which ReadSummaries allows. Outside a transaction the rows would be gone as
  // soon as the COPY ended.
  Error err = conn_->Exec("CREATE TEMP TABLE IF NOT EXISTS " + Staging(d) + " (LIKE " +
                          d.SummaryTable() + ") ON COMMIT DELETE ROWS");
  if (!err) err = conn_->CopyIn("COPY " + Staging(d) + " FROM STDIN", data);
  return err;
}

Error PgFold::ReadTerminal(Source s, int64_t cashid, int64_t upto, const RowFunc& on_row) {
  const Statement& read = OfSource(s, [](const SourceDef& d) {
    return Statement::Of(summary::ReadTerminalSql(d, SqlDialect::kPostgres));
  });
  // Stops like Read: after a false from on_row the rest of the result is skipped and the call
  // still succeeds.
  bool more = true;
  return conn_->Query(
      read,
      ParamsByName(read, {{"cashid", std::to_string(cashid)}, {"upto", std::to_string(upto)}}),
      [&](const pg::Row& r) {
        if (more) more = on_row(PgFoldRow(r));
        return Error();
      });
}

Error PgFold::ReadOthers(Source s, int64_t cashid, int64_t upto, const std::string& from,
                         const std::string& to, const RowFunc& on_row) {
  const Statement& read = OfSource(s, [](const SourceDef& d) {
    return Statement::Of(summary::ReadOthersSql(d, SqlDialect::kPostgres));
  });
  bool more = true;
  // The bounds from and to are passed on as text, unchanged; how they limit the rows is up to
  // ReadOthersSql.
  return conn_->Query(read,
                      ParamsByName(read, {{"cashid", std::to_string(cashid)},
                                          {"upto", std::to_string(upto)},
                                          {"from", from},
                                          {"to", to}}),
                      [&](const pg::Row& r) {
                        if (more) more = on_row(PgFoldRow(r));
                        return Error();
                      });
}

// The keys are staged with their index in n, and read back joined with
// the stored rows.
Error PgFold::ReadSummaries(Source s, const std::vector<summary::Key>& keys,
                            std::vector<std::optional<summary::Accum>>* out) {
  const SourceDef& d = summary::SourceOf(s);
  // Each key keeps its position in *out. Of three keys whose second has no summary row, the join
  // returns indexes 0 and 2, and (*out)[1] stays nullopt. A key given twice is staged twice and
  // filled in at both positions.
  out->assign(keys.size(), std::nullopt);
  if (keys.empty()) return {};
  std::string data;
  for (size_t i = 0; i < keys.size(); ++i) {
    summary::Accum index;
    index.n = static_cast<int64_t>(i);
    CopyLine(d, keys[i], index, &data);
  }
  // The staged index comes first and the stored parts follow, which is why PartsAt starts at
  // column 1. The s prefix matters, since the staging table has parts of the same names.
  std::vector<std::string> cols = {"x.n"};
  for (const std::string& p : PartColumns(d)) cols.push_back("s." + p);
  Error err = stage(d, data);
  if (!err) {
    err = conn_->Query(Statement::Of("SELECT " + sqlJoin(cols, ", ") + " FROM " + Staging(d) +
                                     " x JOIN " + d.SummaryTable() + " s ON " + SameKey()),
                       {}, [&](const pg::Row& r) {
                         const int64_t i = ToInt64(r.Text(0));
                         if (i >= 0 && static_cast<size_t>(i) < keys.size()) {
                           (*out)[static_cast<size_t>(i)] = PartsAt(d, r, 1);
                         }
                         return Error();
                       });
  }
  // Clears the indexes now rather than at commit, because a later Write or Replace in the same
  // transaction would take them for counts. An index of 0, for example, would look to Replace like
  // a row to delete.
  if (!err) err = conn_->Exec("DELETE FROM " + Staging(d));
  return err;
}

// Overwrites summary rows with the given values, where Write adds to them. A row with n = 0 has
// nothing left and is deleted, and one with n > 0 has all its parts replaced. A key without a
// stored row is not inserted, as neither statement creates rows. The unfolded counts and the
// watermark go to the bookkeeping last, and all of it needs one transaction.
Error PgFold::Replace(Source s, const std::map<summary::Key, summary::Accum>& rows,
                      const summary::Pending& unfolded, int64_t watermark) {
  const SourceDef& d = summary::SourceOf(s);
  std::string data;
  for (const auto& [key, accum] : rows) CopyLine(d, key, accum, &data);
  Error err;
  if (!data.empty()) {
    std::vector<std::string> sets;
    for (const std::string& p : PartColumns(d)) sets.push_back(p + " = x." + p);
    err = stage(d, data);
    if (!err) {
      // This and the update below split the staged rows by n, so no row is touched by both.
      err = conn_->Exec("DELETE FROM " + d.SummaryTable() + " s USING " + Staging(d) + " x WHERE " +
                        SameKey() + " AND x.n = 0");
    }
    if (!err) {
      err = conn_->Exec("UPDATE " + d.SummaryTable() + " s SET " + sqlJoin(sets, ", ") + " FROM " +
                        Staging(d) + " x WHERE " + SameKey() + " AND x.n > 0");
    }
    // Leaves the staging table empty for the next use within the same transaction, where leftover
    // rows would be applied again.
    if (!err) err = conn_->Exec("DELETE FROM " + Staging(d));
  }
  // Runs even when rows is empty, so the bookkeeping is brought up to date without any summary row
  // changing.
  if (!err) {
    static const Statement kUnfold = Statement::Of(summary::UnfoldSql());
    err =
        conn_->Query(kUnfold, ParamsByName(kUnfold, {{"id", std::to_string(watermark)},
                                                     {"rows", std::to_string(unfolded.rows)},
                                                     {"cashids", std::to_string(unfolded.cashids)},
                                                     {"odd", std::to_string(unfolded.odd)},
                                                     {"source", std::string(d.table)}}));
  }
  return err;
}

Error PgFold::ReadFiner(Source s, const summary::Key& parent, int level, const FinerFunc& on_row) {
  const SourceDef& d = summary::SourceOf(s);
  const Statement& st = OfSource(s, [](const SourceDef& d) {
    return Statement::Of(summary::FinerSql(d, SqlDialect::kPostgres));
  });
  // The parent supplies everything but the level, which comes from the argument. Its bucket and
  // the PrefixEnd of that bucket bound the finer buckets, and bucket's "C" collation makes such
  // comparisons go by bytes. The key's k1 is split between k1 and ki just as CopyLine stored it,
  // or the lookup would miss the rows.
  const auto& [grain, parent_level, bucket, cashid, k1, k2] = parent;
  const bool integer = k1.type == summary::KeyType::kInteger;
  return conn_->Query(st,
                      ParamsByName(st, {{"grain", std::to_string(grain)},
                                        {"cashid", std::to_string(cashid)},
                                        {"level", std::to_string(level)},
                                        {"from", bucket},
                                        {"to", summary::PrefixEnd(bucket)},
                                        {"k1", integer ? std::string() : k1.s},
                                        {"k2", k2.s},
                                        {"ki", std::to_string(integer ? k1.i : 0)}}),
                      [&](const pg::Row& r) {
                        // Column 0 is the finer bucket, and n with the parts starts at column 1.
                        on_row(std::string(r.Text(0)), PartsAt(d, r, 1));
                        return Error();
                      });
}

Error PgFold::LastOther(Source s, int64_t cashid, int64_t upto, int64_t* out) {
  const Statement& st = OfSource(s, [](const SourceDef& d) {
    return Statement::Of(summary::LastOtherSql(d, SqlDialect::kPostgres));
  });
  *out = 0;
  // *out stays 0 when the query returns no row.
  return conn_->Query(
      st, ParamsByName(st, {{"cashid", std::to_string(cashid)}, {"upto", std::to_string(upto)}}),
      [&](const pg::Row& r) {
        *out = ToInt64(r.Text(0));
        return Error();
      });
}

// Retiring old rows (Fold::Retire): read like the fold's rows, deleted by
// id in one statement each (a document's payments first).
Error PgFold::ReadRetired(Source s, const std::string& before, int64_t upto, int64_t limit,
                          const RowFunc& on_row) {
  const Statement& read = OfSource(s, [](const SourceDef& d) {
    return Statement::Of(summary::RetiredRowsSql(d, SqlDialect::kPostgres));
  });
  // Follows the same stopping rule as Read, so a caller can end a batch before limit is reached.
  bool more = true;
  return conn_->Query(read,
                      ParamsByName(read, {{"before", before},
                                          {"upto", std::to_string(upto)},
                                          {"limit", std::to_string(limit)}}),
                      [&](const pg::Row& r) {
                        if (more) more = on_row(PgFoldRow(r));
                        return Error();
                      });
}

Error PgFold::Remove(Source s, const std::vector<int64_t>& ids, int64_t* max_id) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (int64_t id : ids) texts.push_back(std::to_string(id));
  // All ids travel as one array parameter, such as {3,7,9}, so the statement text stays the same
  // for any number of them. Without ids the array is {}, which matches no row, and the call just
  // reads the largest id.
  const std::string array = "{" + sqlJoin(texts, ",") + "}";
  Error err;
  // Payments are matched by docid, the id of their document, not by an id of their own. Both
  // deletes need the same transaction, or a failure of the second would leave documents without
  // their payments.
  if (s == Source::kDocument) {
    static const Statement kPayments =
        Statement::Of("DELETE FROM document_payment WHERE docid = ANY(CAST(:ids AS bigint[]))");
    err = conn_->Query(kPayments, ParamsByName(kPayments, {{"ids", array}}));
  }
  const Statement& remove = OfSource(s, [](const SourceDef& d) {
    return Statement::Of("DELETE FROM " + std::string(d.table) +
                         " WHERE id = ANY(CAST(:ids AS bigint[]))");
  });
  if (!err) err = conn_->Query(remove, ParamsByName(remove, {{"ids", array}}));
  const Statement& largest = OfSource(
      s, [](const SourceDef& d) { return Statement::Of(summary::MaxIdSql(d)); });
  *max_id = 0;
  // Read after the deletes, so it is the largest id among the rows that remain. After a failed
  // delete *max_id stays 0 and the error is returned.
  if (!err) {
    err = conn_->Query(largest, {}, [&](const pg::Row& r) {
      *max_id = ToInt64(r.Text(0));
      return Error();
    });
  }
  return err;
}

}  // namespace db::pg
