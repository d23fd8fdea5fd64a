// The per-terminal lists of the summary forms (every catalogue terminal,
// keyed by its id, with its catalogue columns) folded in C++: the arms'
// rows (db/summary/query_sql.h's ArmsSql) are read as they come, in bucket
// order, and their parts merged per terminal in memory, instead of SQLite
// sorting some ten rows per terminal of thirty-odd parts for a GROUP BY.
// The rows handed out are the summary form's: cashid, name, storeid,
// store, address and the parts, in cashid order, for the terminals of
// cash_store that have any row. A few terminals met are looked up in
// cash_store one by one; many are met while reading it whole, in order.
//
// Only integer keys and parts are folded here (all that the summary
// tables hold, and what raw columns hold unless a foreign writer put
// other values there); with any other value, or a sum beyond 64 bits, the
// fold gives up and the caller answers through the SQL fold (merge_parts),
// which decides what such values give.
//
// Ownership and threads: owned by its summary form, used on the storage's
// connection from one task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "db/core/backend.h"
#include "db/sqlite/database.h"
#include "db/sqlite/statement.h"
#include "db/summary/sources.h"

namespace db::summary {

// Whether a summary form is a per-terminal list this fold answers.
bool FoldsPerTerminal(const QueryDef& def);

class TerminalFold {
 public:
  common::Error Prepare(sqlite::Database* db, const QueryDef& def);

  // The arms' statement, for binding the window and the request.
  sqlite::Statement* Arms() { return &arms_; }

  // Runs the bound arms and calls on_row for each terminal's row; *folded
  // false (and no row handed out) when a value is not one this fold takes.
  common::Error Run(const std::function<common::Error(const core::StatsRow&)>& on_row,
                    bool* folded);

 private:
  // Folds one arm row into its terminal's parts; false when it holds a
  // value this fold does not take.
  bool add(const sqlite::Row& r);

  std::string kinds_;  // PartKinds: how each part folds
  sqlite::Statement arms_;
  sqlite::Statement catalogue_;  // every terminal, in cashid order
  sqlite::Statement terminal_;   // one terminal (?1)
  // The parts of every terminal met, kinds_.size() to a terminal, and
  // where each terminal's begin.
  std::vector<std::optional<int64_t>> parts_;
  std::unordered_map<int64_t, size_t> at_;
};

}  // namespace db::summary
