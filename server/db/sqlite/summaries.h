// Summary tables: the statistics of every window answered from per-bucket
// aggregates plus the raw rows at the window's edges, with exactly the
// results of the plain statements.
//
// What it offers to the SQLite storage:
//   - Open: sets up the tables and checks their bookkeeping against the
//     rows (the fold engine, db/summary/fold.h, over store.db: fold.h).
//   - Stored: the write path only tells which row ids it stored. Records
//     are not folded in their own transaction: the rows above a table's
//     watermark (its tail) are read raw by every query, and Step folds
//     them in large chunks in the background, where one summary row takes
//     the records of many groups at once.
//   - Step: one bounded chunk of folding for a table with a tail.
//   - Forget: a terminal's records are about to be deleted.
//   - For: the summary form of a statistics statement for a window, or
//     null when the plain statement must answer (a tail too long to read
//     raw, summaries switched off, a session window they cannot bound).
//
// Parts of the design: fold.h (what is folded when), range_plan.h (which
// buckets a window holds), parts.h (the aggregate parts and how blocks are
// rebuilt from them), sources.h (what is summarised) and the statement
// table, db/stats/statements.h (how each statement maps onto it).
//
// Ownership and threads: owned by the storage, used on its connection from
// one task at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/core/backend.h"
#include "db/records.h"
#include "db/sqlite/database.h"
#include "db/sqlite/fold.h"
#include "db/sqlite/statement.h"
#include "db/sqlite/terminal_fold.h"
#include "db/sqlite/values.h"
#include "db/summary/fold.h"
#include "db/summary/parts.h"
#include "db/summary/range_plan.h"
#include "db/summary/row_values.h"
#include "db/summary/sources.h"

namespace db::summary {

class Summaries;

// A statistics statement in its summary form. Rows have the plain
// statement's leading columns (key, catalogue columns) followed by the
// parts of the block (read them with ReadPartsBlock). A per-terminal list
// is folded in C++ (terminal_fold.h), through SQL when that fold gives up.
class Query {
 public:
  // Runs the statement for the window (from, to) with its named parameters
  // bound from the fields of req (a statistics request record) of those
  // names and calls on_row(const core::StatsRow&) -> Error for every row.
  common::Error Rows(core::RecordRef req, const common::Time& from, const common::Time& to,
                     const std::function<common::Error(const core::StatsRow&)>& on_row);

 private:
  friend class Summaries;
  common::Error bind(sqlite::Statement* st, core::RecordRef req, const common::Time& from,
                     const common::Time& to);

  const Summaries* owner_ = nullptr;
  const QueryDef* def_ = nullptr;
  sqlite::Statement st_;
  std::unique_ptr<TerminalFold> terminals_;  // per-terminal lists only
};

class Summaries {
 public:
  // Sets up the tables and statements on db (which must outlive this).
  static common::Error Open(sqlite::Database* db, std::unique_ptr<Summaries>* out);
  ~Summaries();

  // Prepares the summary form def (which must outlive this) of the
  // statement plain, kept for For(plain, ...).
  common::Error PrepareQuery(const QueryDef& def, const sqlite::Statement* plain);
  Query* For(const sqlite::Statement* plain, const common::Time& from);

  // While off, statistics answer through the plain statements alone
  // (folding goes on).
  void SetEnabled(bool on) { enabled_ = on; }

  // ---- Write path ----
  // A record of the source was stored with this row id (call it once the
  // transaction has committed): it is in the table's tail until a step
  // folds it.
  void Stored(Source s, int64_t id);

  // Checks the bookkeeping of every table again (after a transaction that
  // changed it was rolled back, or another connection's commits).
  common::Error Reload();

  // ---- Folding ----
  // Folds one bounded chunk of the tail of the next table that has one, in
  // its own transaction; *done when no table has a tail.
  common::Error Step(bool* done);
  // Rows folded per step (Fold::kChunk unless set).
  void SetChunk(int64_t rows) { fold_.SetChunk(rows); }
  // The watermark: every row of the source with an id up to it is folded.
  int64_t FoldedId(Source s) const;
  // Whether the source's summaries answer now (Fold::State) while on, the
  // bookkeeping read again after another connection's commits.
  bool Usable(Source s);
  // The longest folded session (ns).
  int64_t SessionSpan() const;

  // ---- Removal ----
  // The terminal's records are about to be deleted in the open transaction:
  // every table that held folded records of it is summarised again from
  // its rows (in the background, by Step), and answers through the plain
  // statements until then.
  common::Error Forget(int64_t cashid);

  // ---- Retention ----
  // Deletes at most `limit` folded rows of one table dated before the text
  // `before` (Fold::Retire); *removed: how many.
  common::Error Retire(const std::string& before, int64_t limit, int64_t* removed) {
    return fold_.Retire(&store_, before, limit, removed);
  }

 private:
  explicit Summaries(sqlite::Database* db);
  common::Error dataVersion(int64_t* out);

  sqlite::Database* db_;
  bool enabled_ = true;
  SqliteFold store_;
  Fold fold_;
  // Another connection's commits show as a new data version; the
  // bookkeeping is then checked against the tables again.
  sqlite::Statement data_version_;
  int64_t seen_version_ = 0;
  std::map<const sqlite::Statement*, std::unique_ptr<Query>> queries_;
};

}  // namespace db::summary
