// Copying a store.db file into a PostgreSQL database: the catalogue
// (stores with their zones and hours, terminals with their ids and
// cash-server ids) and every table of
// collected records, row ids kept, in batches of COPY rows.
//
// Each batch commits with its table's progress mark (scostat_copy in the
// target: the last id written), so a copy interrupted at any point resumes
// after that id when run again, and a finished copy run again over the same
// file writes nothing. A table the copy has not started must be empty in
// the target: rows not written by the copy would clash with the copied ids.
// Once every table is through, the id sequences are moved past the copied
// ids. Two copies into one database exclude each other (an advisory lock).
//
// Values are carried as store.db holds them, except dates stored as
// integers (Unix seconds or milliseconds), which are written as the text the
// SQLite storage reads them as; a session's length is the one store.db's
// session_duration view gives it.
//
// Errors are in Russian, for the command line; the URL's password never
// appears in them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace db::pg {

struct CopyOptions {
  // Rows per batch (one transaction each).
  int64_t batch_rows = 20000;
  // Stops after this many batches, as an interruption would (0: no limit).
  int64_t max_batches = 0;
};

// Where the copy stands, counted over the rows this run has to write.
struct CopyProgress {
  std::string_view table;
  int64_t table_done = 0;
  int64_t table_total = 0;
  int64_t done = 0;
  int64_t total = 0;
};

using CopyProgressFunc = std::function<void(const CopyProgress&)>;

// Copies the store.db file at path into the database of url, reporting
// after every batch (progress may be null). The file is migrated first, as
// the server would on start; the target's schema is created or upgraded.
common::Error CopyFromSqlite(const std::string& path, const std::string& url,
                             const CopyOptions& options, const CopyProgressFunc& progress);

}  // namespace db::pg
