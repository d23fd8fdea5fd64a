// The statistics component of the storage: what the statistics operations
// of both storages (SQLite and PostgreSQL) are built from.
//
//   blocks.h       one table per statistics block: member, JSON key,
//                  aggregate and raw column of each value, in order
//   sql_builder.h  the statement templates and the builder that fills them
//                  (filter, join with the terminal catalogue, grouping)
//   stats_rows.h   running a statistics statement and reading its rows,
//                  block by block, by position
//
// The JSON forms of the results are in db/json/json.h; they follow the
// same block tables.
#pragma once

#include "db/stats/blocks.h"
#include "db/stats/sql_builder.h"
#include "db/stats/stats_rows.h"
