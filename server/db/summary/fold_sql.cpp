/*
 * Builds, as plain strings, the statements a store runs for folding, forgetting and retiring. The
 * bookkeeping ones work on a single state row per source, which must exist first, since the
 * updates change nothing without it. The four row readers share SelectRows' column list, so one
 * decoder serves them all, and differ only in their conditions. Dialects part where the databases
 * do: scalar maximum, NULL-aware comparison and the type tests SQLite's loosely typed columns
 * need.
 */
#include "db/summary/fold_sql.h"

#include <vector>

namespace db::summary {

// The column order is part of the contract: StateRowSql inserts by position.
std::string CreateStateSql(SqlDialect dialect) {
  const bool lite = dialect == SqlDialect::kSqlite;
  const std::string text = lite ? "TEXT" : "text";
  const std::string integer = lite ? " INTEGER NOT NULL" : " bigint NOT NULL";
  return "CREATE TABLE IF NOT EXISTS " + StateTable() + " (source " + text +
         " PRIMARY KEY, folded_id" + integer + ", folded_rows" + integer + ", folded_cashids" +
         integer + ", session_span" + integer + ", odd_sessions" + integer + ")";
}

std::string StateRowSql() {
  return "INSERT INTO " + StateTable() + " VALUES (:source, 0, 0, 0, 0, 0) ON CONFLICT DO NOTHING";
}

std::string BookSql(const SourceDef& d) {
  return "SELECT folded_id, folded_rows, folded_cashids, session_span, odd_sessions, (" +
         MaxIdSql(d) + ") FROM " + StateTable() + " WHERE source = :source";
}

// PostgreSQL's max is only an aggregate, hence GREATEST. Taking the larger value keeps the
// watermark from going back: at 500, an :id of 400 leaves 500.
std::string SaveSql(SqlDialect dialect) {
  const std::string greatest = dialect == SqlDialect::kSqlite ? "max" : "GREATEST";
  return "UPDATE " + StateTable() + " SET folded_id = " + greatest +
         "(folded_id, :id), folded_rows = folded_rows + :rows, folded_cashids = folded_cashids + "
         ":cashids, session_span = " +
         greatest +
         "(session_span, :span), odd_sessions = odd_sessions + :odd WHERE source = :source";
}

// The watermark is assigned outright because here it may go down. session_span stays: it remains
// an upper bound for the sessions left, which is all DateRange needs.
std::string UnfoldSql() {
  return "UPDATE " + StateTable() +
         " SET folded_id = :id, folded_rows = folded_rows - :rows, folded_cashids = "
         "folded_cashids - :cashids, odd_sessions = odd_sessions - :odd WHERE source = :source";
}

std::string ResetSql() {
  return "UPDATE " + StateTable() +
         " SET folded_id = 0, folded_rows = 0, folded_cashids = 0, session_span = 0, odd_sessions "
         "= 0 WHERE source = :source";
}

// SUM over no rows is NULL, so COALESCE makes an empty range count as 0.
std::string CountSql(const SourceDef& d) {
  return "SELECT COUNT(*), COALESCE(SUM(cashid), 0) FROM " + std::string(d.table) +
         " WHERE id <= :upto";
}

std::string HoldsSql(const SourceDef& d) {
  return "SELECT 1 FROM " + std::string(d.table) +
         " WHERE cashid = :cashid AND id <= :upto LIMIT 1";
}

std::string MaxIdSql(const SourceDef& d) {
  return "SELECT COALESCE(MAX(id), 0) FROM " + std::string(d.table);
}

namespace {

// store.db's dates and keys may hold values of any type (a foreign
// writer's): only text dates are summarised. PostgreSQL's columns are typed.
std::string SelectRows(const SourceDef& d, SqlDialect dialect) {
  const bool lite = dialect == SqlDialect::kSqlite;
  const std::string date(d.date);
  std::vector<std::string> cols = {"id", "cashid", date};
  // For a session with a NULL end the comparison is NULL, which Row::Int reads as 0.
  if (d.source == Source::kSession) {
    cols.push_back(lite ? "typeof(begin) = 'text' AND \"end\" >= begin"
                        : "(\"end\" >= begin)::int");
    cols.push_back("\"end\"");
  } else {
    cols.push_back(lite ? "typeof(" + date + ") = 'text'" : "1");
  }
  for (std::string_view k : d.keys) cols.emplace_back(k);
  for (const ColumnParts& c : d.layout->columns) cols.push_back(c.column);
  return "SELECT " + sqlJoin(cols, ", ") + " FROM " + std::string(d.relation);
}

// Rows without a terminal (NULL) belong to the others.
std::string OtherTerminal(SqlDialect dialect) {
  // A plain <> gives NULL for a NULL cashid and would drop the row; these operators compare NULL
  // like a value.
  return dialect == SqlDialect::kSqlite ? "cashid IS NOT :cashid"
                                        : "cashid IS DISTINCT FROM :cashid";
}

}  // namespace

// The order matters when :limit cuts the read short: no smaller id is left unread, so the next
// read can start after the last id seen.
std::string ReadRowsSql(const SourceDef& d, SqlDialect dialect) {
  return SelectRows(d, dialect) + " WHERE id > :after AND id <= :upto ORDER BY id LIMIT :limit";
}

std::string ReadTerminalSql(const SourceDef& d, SqlDialect dialect) {
  return SelectRows(d, dialect) + " WHERE cashid = :cashid AND id <= :upto";
}

// The id bound leaves out rows not folded yet; counted here, they would be added again when their
// chunk is folded.
std::string ReadOthersSql(const SourceDef& d, SqlDialect dialect) {
  const std::string date(d.date);
  return SelectRows(d, dialect) + " WHERE " + date + " >= :from AND " + date + " < :to AND " +
         OtherTerminal(dialect) + " AND id <= :upto";
}

std::string RetiredRowsSql(const SourceDef& d, SqlDialect dialect) {
  const std::string date(d.date);
  // SQLite sorts numbers before any text, so without the type test a numeric date would pass as
  // older than :before.
  const std::string text = dialect == SqlDialect::kSqlite ? " AND typeof(" + date + ") = 'text'" : "";
  // A session reaching into the kept range stays with it: a window there
  // counts every session that overlaps it.
  const std::string ended = d.source == Source::kSession
                                ? std::string(dialect == SqlDialect::kSqlite ? " AND end" : " AND \"end\"") +
                                      " < :before"
                                : "";
  // Read through the date index: by the row id SQLite would walk every row
  // kept before the first old one ("+" keeps it from the id's range).
  const std::string id = dialect == SqlDialect::kSqlite ? "+id" : "id";
  return SelectRows(d, dialect) + " WHERE " + date + " < :before" + text + ended + " AND " + id +
         " <= :upto LIMIT :limit";
}

// Gives no row at all, rather than 0, when no other terminal has one.
std::string LastOtherSql(const SourceDef& d, SqlDialect dialect) {
  return "SELECT id FROM " + std::string(d.table) + " WHERE id <= :upto AND " +
         OtherTerminal(dialect) + " ORDER BY id DESC LIMIT 1";
}

// Raises the last character by one: "2024-05-09" gives "2024-05-0:", which in byte order follows
// "2024-05-09 23:59" and precedes "2024-05-10".
std::string PrefixEnd(const std::string& prefix) {
  std::string end = prefix;
  ++end.back();
  return end;
}

// After the bucket, the columns come in the order AccumOf takes its values: n, then the parts by
// layout.
std::string FinerSql(const SourceDef& d, SqlDialect dialect) {
  std::vector<std::string> cols = {"bucket", "n"};
  for (const std::string& p : d.layout->Names()) cols.push_back(p);
  return "SELECT " + sqlJoin(cols, ", ") + " FROM " + d.SummaryTable() +
         " WHERE grain = :grain AND cashid = :cashid AND level = :level AND bucket >= :from AND "
         "bucket < :to AND k1 = :k1 AND k2 = :k2" +
         (dialect == SqlDialect::kPostgres ? " AND ki = :ki" : "");
}

}  // namespace db::summary
