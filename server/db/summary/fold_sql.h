// The statements the fold engine's stores (fold.h) run, as SQL for either
// database: the bookkeeping, the checks against the rows and the rows read
// for folding. Parameters are named (":source"); each store keeps the
// layout of its summary tables and the way it merges summary rows.
//
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "db/stats/sql_builder.h"
#include "db/summary/sources.h"

namespace db::summary {

// The bookkeeping table, and the zero row of the table :source unless it
// has one.
std::string CreateStateSql(SqlDialect dialect);
std::string StateRowSql();

// The bookkeeping row of :source and the largest id its table holds, in
// the order of Book's members.
std::string BookSql(const SourceDef& d);
// Moves the watermark of :source up to :id and adds what the rows folded
// add (:rows, :cashids, :span, :odd).
std::string SaveSql(SqlDialect dialect);
// Sets the watermark of :source to :id and takes what the rows of a removed
// terminal added (:rows, :cashids, :odd) off its bookkeeping.
std::string UnfoldSql();
// Zeroes the bookkeeping of :source.
std::string ResetSql();

// The table's rows with ids up to :upto and the sum of their terminal ids.
std::string CountSql(const SourceDef& d);
// A row when terminal :cashid has rows with ids up to :upto.
std::string HoldsSql(const SourceDef& d);
// The largest id the table holds (0: none).
std::string MaxIdSql(const SourceDef& d);

// The rows after :after up to :upto in id order, at most :limit: id,
// cashid, the date, whether it is summarised (1 or 0),
// the session's end (sessions only), the keys, the raw values in layout
// order.
std::string ReadRowsSql(const SourceDef& d, SqlDialect dialect);

// The columns of ReadRowsSql for the rows with ids up to :upto of terminal
// :cashid.
std::string ReadTerminalSql(const SourceDef& d, SqlDialect dialect);
// The columns of ReadRowsSql for the rows with ids up to :upto of every
// terminal but :cashid whose date (sessions: begin) text lies in
// [:from, :to).
std::string ReadOthersSql(const SourceDef& d, SqlDialect dialect);
// The columns of ReadRowsSql for at most :limit rows with ids up to :upto
// whose date (sessions: begin, and end too: a session reaching into the
// kept range stays) text lies before :before (store.db: text dates only,
// as only those are summarised).
std::string RetiredRowsSql(const SourceDef& d, SqlDialect dialect);
// The first text after every text that begins with prefix (not empty, its
// last character below the largest).
std::string PrefixEnd(const std::string& prefix);
// The summary rows' buckets, n and parts in layout order of grain :grain,
// terminal :cashid and level :level whose buckets lie in [:from, :to), with
// the keys :k1, :k2 (PostgreSQL: and :ki).
std::string FinerSql(const SourceDef& d, SqlDialect dialect);
// The largest id up to :upto of a row of another terminal than :cashid.
std::string LastOtherSql(const SourceDef& d, SqlDialect dialect);

}  // namespace db::summary
