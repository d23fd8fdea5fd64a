// The query builder of the statistics statements: five block templates with
// three placeholders (%FILTER%, %JOIN%, %GROUP_BY%), the sessions' list,
// and the functions that fill them, so that the overall, per-terminal,
// per-name, per-playlist, per-type and per-message variants of one
// aggregate share one text. The columns of each block template are those of
// its block table (blocks.h). Which statement fills which template how is
// the statement table's (statements.h). Used only while the statements are
// prepared.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// The database a statement is built for. The texts differ only where the
// two differ: the exact aggregates (SQLite's exact_sum/exact_avg of
// db/sqlite/exact_sum.h, PostgreSQL's numeric SUM and DIV), the whole-selection
// grouping, the quoting of the column end, and, for PostgreSQL, the order
// of grouped rows (ORDER BY the grouping, which SQLite's grouping gives by
// itself) and the catalogue columns of a joined row (taken by MIN, one value
// per terminal, as PostgreSQL wants every selected column grouped).
enum class SqlDialect { kSqlite, kPostgres };

// Expression helpers. Sums and the averages of durations are the exact
// aggregates of db/sqlite/exact_sum.h: a sum never fails and never wraps.
std::string sqlNull2Zero(std::string_view x);  // IFNULL(x, 0)
std::string sqlZero2Null(std::string_view x);  // NULLIF(x, 0)
std::string sqlSum(std::string_view x);        // IFNULL(exact_sum(x), 0)
std::string sqlAvg(std::string_view x);        // IFNULL(AVG(x), 0)
std::string sqlMin(std::string_view x);        // IFNULL(MIN(x), 0)
std::string sqlMax(std::string_view x);        // IFNULL(MAX(x), 0)
// IFNULL(exact_avg(NULLIF(x, 0)), 0)
std::string sqlAvgNonZero(std::string_view x);
std::string sqlMinNonZero(std::string_view x);  // sqlMin(sqlZero2Null(x))

// Sum, average and minimum of the non-zero values, and maximum of column c,
// aliased c_sum, c_avg, c_min, c_max. The average is the exact quotient cut
// toward zero; every aggregate of an empty selection is 0.
std::vector<std::string> sqlDurationStatsNonZero(std::string_view c);

// The items joined by the separator.
std::string sqlJoin(const std::vector<std::string>& items, std::string_view separator);

// Two filters joined by AND; an empty one is left out.
std::string sqlAnd(std::string_view a, std::string_view b);

// The filter that keeps the rows of the terminals of the store :storeid:
// "<t>.cashid IN (SELECT cashid FROM cash WHERE storeid=:storeid)", over
// the bare cashid when t is empty. The store forms of the overall
// statements and of their summary forms restrict their rows with it.
std::string sqlInStore(std::string_view t);

// The given lists of expressions concatenated in order.
std::vector<std::string> stringsChain(std::initializer_list<std::vector<std::string>> lists);

// "SELECT \n\t<columns joined by ",\n\t">\nFROM <table>\n%JOIN%WHERE %FILTER%
// AND date>:from AND date<:to\nGROUP BY %GROUP_BY%".
std::string sqlNewTemplate(const std::vector<std::string>& columns, std::string_view table);

// Puts the terminal's catalogue columns (name, storeid, store, address of
// cash_store) first and joins cash_store on t.cashid, keeping %JOIN%.
std::string sqlJoinCashWithStore(std::string_view tmpl, std::string_view t,
                                 SqlDialect d = SqlDialect::kSqlite);

// Fills the placeholders: the filter (TRUE when empty), no further join, and
// the grouping, which also leads the result row; an empty grouping makes
// the whole selection one group ("GROUP BY ''").
std::string sqlBuildQuery(std::string_view tmpl, std::string_view filter, std::string_view grouping,
                          SqlDialect d = SqlDialect::kSqlite);

// The five statistics templates.
std::string sqlAdTemplate(SqlDialect d = SqlDialect::kSqlite);
std::string sqlDocumentTemplate(SqlDialect d = SqlDialect::kSqlite);
std::string sqlInterventionTemplate(SqlDialect d = SqlDialect::kSqlite);
std::string sqlPositionTemplate(SqlDialect d = SqlDialect::kSqlite);
std::string sqlSessionTemplate(SqlDialect d = SqlDialect::kSqlite);
// Every session's begin, end and length, one row each (in begin order in
// PostgreSQL), with %JOIN% and %FILTER%.
std::string sqlSessionListTemplate(SqlDialect d = SqlDialect::kSqlite);

}  // namespace db
