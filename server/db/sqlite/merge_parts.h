// The SQL functions that fold the aggregate parts of many summary and raw
// rows in one call per row, registered on every connection
// (db/connection.cpp):
//
//   merge_parts(kinds, p0, p1, ...)  an aggregate: kinds is a text with one
//       letter per part, 's' (sum), 'n' (minimum) or 'x' (maximum); each
//       part folds as SUM, MIN and MAX fold it (NULLs skipped, REALs kept
//       REAL, "integer overflow" when an integer sum leaves 64 bits; a text
//       fails the statement). The result is a BLOB holding every part's
//       outcome.
//   part(m, i)  the i-th part of such a BLOB: an INTEGER, a REAL or NULL
//       (no value came).
//
// A per-terminal list folds thousands of rows of some thirty parts each:
// one aggregate call per row instead of one per part and row costs a
// fraction of SUM, MIN and MAX side by side.
#pragma once

#include "common/error.h"
#include "db/sqlite/database.h"

namespace db::summary {

common::Error RegisterPartFunctions(sqlite::Database* db);

}  // namespace db::summary
