// The summary form of a statistics statement as SQL, for either database,
// and the values of its window parameters.
//
// A summarised statement is a union of arms, folded per group key:
//   - the raw rows at the window's edges, up to the watermark :w (the rows
//     folded into the summaries);
//   - for sessions, the folded ones begun before the window that reach into
//     it (from the look-back bound :g) and the reversed ones;
//   - the tail: every row above :w inside the window, read raw;
//   - the whole buckets of every level, from the summary table.
// Rows have the plain statement's leading columns (key, catalogue columns)
// followed by the parts of the block (ReadPartsBlock reads them).
//
// The summary rows are keyed by grain, level and bucket before the
// terminal (sources.h): all terminals together and the catalogue's list
// read the rows of the window's buckets; one terminal or one store reads
// its rows bucket by bucket, a seek per bucket and terminal.
//
// SQLite folds the arms with merge_parts (db/sqlite/merge_parts.h) and keeps the
// tail's terms away from the indexes ("+cashid"); PostgreSQL folds with
// SUM, MIN and MAX and keeps an integer key (an intervention type) in the
// summary column ki instead of the text column k1.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "db/stats/sql_builder.h"
#include "db/summary/sources.h"

namespace db::summary {

std::string QuerySql(const QueryDef& q, SqlDialect dialect);

// The arms of the summary form unfolded, as one union: rows of the group
// key (when keyed) and the parts, several rows to a key. QuerySql folds
// them; a storage may fold them itself.
std::string ArmsSql(const QueryDef& q, SqlDialect dialect);

// How each part of the source's summary rows folds, one letter per part
// in order: 's' (sum), 'n' (minimum), 'x' (maximum).
std::string PartKinds(const SourceDef& d);

// A window parameter of the summary form: its name without the colon and
// its text value.
struct PlanParam {
  std::string name;
  std::string value;
};

// The window's parameters: the raw edges r1 and r2, each level's head and
// tail bucket ranges (l<level>h0, l<level>h1, l<level>t0, l<level>t1) and,
// for sessions, the look-back bound g from the longest folded session
// (session_span, ns). The watermark w is the caller's.
std::vector<PlanParam> PlanParams(const QueryDef& q, const common::Time& from,
                                  const common::Time& to, int64_t session_span);

}  // namespace db::summary
