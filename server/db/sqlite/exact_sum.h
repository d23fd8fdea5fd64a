// The exact aggregates of the statistics statements, registered on every
// connection (db/connection.cpp):
//
//   exact_sum(x)  the sum of the non-NULL values of x, exactly: an INTEGER
//                 when it fits 64 bits, otherwise its decimal TEXT
//                 ("18446744073709551616", common::FormatInt128); NULL when
//                 there is no value, as SUM gives it.
//   exact_avg(x)  the mean of the non-NULL values: the 128-bit sum divided
//                 by their count, cut toward zero, an INTEGER (a mean lies
//                 between the smallest and the largest value); NULL when
//                 there is no value.
//
// SQLite's own SUM fails with "integer overflow" beyond 64 bits, and AVG
// divides a sum that it keeps in doubles once it leaves 64 bits. Values are
// taken as 64-bit integers the way SQLite reads a column as one
// (sqlite3_value_int64), which is how the summary tables fold them too.
//
// Results are read back with db::ReadColumn into a common::Int128.
#pragma once

#include "common/error.h"
#include "db/sqlite/database.h"

namespace db {

common::Error RegisterExactAggregates(sqlite::Database* db);

}  // namespace db
