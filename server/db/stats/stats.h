// The statistics component of the storage: what the statistics operations
// (written once, db/core/stats.cpp) and both storages' reads are built from.
//
//   blocks.h       one table per statistics block: member, JSON key,
//                  aggregate and raw column of each value, in order
//   statements.h   the statement table: every statistics statement by id,
//                  its texts in both dialects and its summary forms
//   requests.h     the statements' parameter records
//   sql_builder.h  the statement templates and the builder that fills them
//                  (filter, join with the terminal catalogue, grouping)
//   stats_rows.h   reading a statistics statement's rows, block by block,
//                  by position
//
// The JSON forms of the results are in db/json/json.h; they follow the
// same block tables.
#pragma once

#include "db/stats/blocks.h"
#include "db/stats/requests.h"
#include "db/stats/sql_builder.h"
#include "db/stats/statements.h"
#include "db/stats/stats_rows.h"
