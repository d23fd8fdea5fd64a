// Running a statistics statement and reading its rows by position.
//
// A statistics row is a run of columns in a fixed order (see the statement
// set in sqlite3_prepare.cpp): optionally a grouping key, optionally the
// terminal's catalogue columns, then the aggregates of one block in the
// order of its block table (blocks.h). A ColumnCursor walks those columns
// left to right; the ReadBlock overloads read one whole block:
//
//   Base*Stats                  the block, in table order
//   Base*StatsWithCash          terminal id, name, store id, store, address,
//                               then the block
//   BaseSessionEntry            begin, end, duration
//
// Example, one row of a per-name breakdown:
//   ColumnCursor c(row);
//   std::string name;
//   auto block = std::make_shared<BaseAdStats>();
//   c.Read(&name);
//   ReadBlock(&c, block.get());
//   if (c.error()) return c.error();
//
// Thread safety: as the statement's (one caller at a time).
#pragma once

#include <string>

#include "common/error.h"
#include "db/records.h"
#include "db/sqlite/statement.h"
#include "db/types.h"
#include "db/values.h"

namespace db {

// Reads the columns of one row in order. The first failed read is kept
// (error()) and every later read does nothing, so a block is read without
// checking each column.
class ColumnCursor {
 public:
  explicit ColumnCursor(const sqlite::Row& row) : row_(row) {}

  // Reads the next column into *out (any type ReadColumn of values.h takes).
  template <class T>
  ColumnCursor& Read(T* out) {
    if (!err_) {
      if (position_ >= row_.size()) {
        err_ = MissingColumn();
      } else {
        err_ = ReadColumn(row_, position_, out);
      }
    }
    ++position_;
    return *this;
  }

  // The first failure, if any.
  const common::Error& error() const { return err_; }
  // Records a failure found in the values read (kept only when first).
  void Fail(common::Error err) {
    if (!err_) err_ = std::move(err);
  }
  // Index of the next column to read.
  int position() const { return position_; }

 private:
  common::Error MissingColumn() const;

  const sqlite::Row& row_;
  int position_ = 0;
  common::Error err_;
};

void ReadBlock(ColumnCursor* c, BaseAdStats* out);
void ReadBlock(ColumnCursor* c, BaseDocumentStats* out);
void ReadBlock(ColumnCursor* c, BaseInterventionStats* out);
void ReadBlock(ColumnCursor* c, BasePositionStats* out);
void ReadBlock(ColumnCursor* c, BaseSessionStats* out);
void ReadBlock(ColumnCursor* c, BaseAdStatsWithCash* out);
void ReadBlock(ColumnCursor* c, BaseDocumentStatsWithCash* out);
void ReadBlock(ColumnCursor* c, BaseInterventionStatsWithCash* out);
void ReadBlock(ColumnCursor* c, BasePositionStatsWithCash* out);
void ReadBlock(ColumnCursor* c, BaseSessionStatsWithCash* out);
void ReadBlock(ColumnCursor* c, BaseSessionEntry* out);
// The terminal's catalogue columns of a joined row: id, name, store id,
// store name, address.
void ReadCash(ColumnCursor* c, CashWithStore* out);

// Runs st with the request record bound (its named parameters filled from
// the record's fields) and calls on_row(const sqlite::Row&) -> common::Error
// for every row, in the order SQLite delivers them. The first failure ends
// the run and is returned.
template <class Req, class F>
common::Error QueryStatsRows(sqlite::Statement* st, const Req& req, F&& on_row) {
  st->Reset();
  if (common::Error err = BindRecord(st, req)) return err;
  return st->ForEach(on_row);
}

// As QueryStatsRows for a single-row statement: on_row is called for the
// first row only, and *found tells whether there was one.
template <class Req, class F>
common::Error QueryStatsRow(sqlite::Statement* st, const Req& req, F&& on_row, bool* found) {
  st->Reset();
  if (common::Error err = BindRecord(st, req)) return err;
  return st->QueryRow(on_row, found);
}

}  // namespace db
