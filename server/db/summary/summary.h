// Summary tables: the statistics of every window answered from per-bucket
// aggregates plus the raw rows at the window's edges, with exactly the
// results of the plain statements.
//
// What it offers to the storage:
//   - Open: drops the summary tables of other layouts (sources.h); creates,
//     outside the migrations and only when missing, one summary table per
//     collected table ("summary_ad_v4", ...) and the bookkeeping table
//     ("summary_state_v4"); checks each table's
//     bookkeeping against its rows (rows removed or written by a server
//     that knew nothing of summaries) and starts over where they disagree.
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
// Parts of the design: range_plan.h (which buckets a window holds),
// parts.h (the aggregate parts and how blocks are rebuilt from them),
// sources.h (what is summarised and how each statement maps onto it).
//
// Ownership and threads: owned by the storage, used on its connection from
// one task at a time.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "db/records.h"
#include "db/sqlite/database.h"
#include "db/sqlite/statement.h"
#include "db/summary/delta.h"
#include "db/summary/parts.h"
#include "db/summary/range_plan.h"
#include "db/summary/row_values.h"
#include "db/summary/sources.h"
#include "db/values.h"

namespace db::summary {

class Summaries;

// A statistics statement in its summary form. Rows have the plain
// statement's leading columns (key, catalogue columns) followed by the
// parts of the block (read them with ReadPartsBlock).
class Query {
 public:
  // Runs the statement for req (any statistics request record) and calls
  // on_row(const sqlite::Row&) -> Error for every row.
  template <class Req, class F>
  common::Error Rows(const Req& req, F&& on_row) {
    st_.Reset();
    for (const Field<Req>& f : FieldsOf<Req>()) {
      const int index = st_.ParameterIndex(f.column);
      if (index == 0) continue;
      common::Error err =
          std::visit([&](auto m) { return BindParam(&st_, index, req.*m); }, f.member);
      if (err) return err;
    }
    if (common::Error err = BindPlan(req.From, req.To)) return err;
    return st_.ForEach(on_row);
  }

 private:
  friend class Summaries;
  common::Error BindPlan(const common::Time& from, const common::Time& to);

  const Summaries* owner_ = nullptr;
  const QueryDef* def_ = nullptr;
  sqlite::Statement st_;
};

class Summaries {
 public:
  // Sets up the tables and statements on db (which must outlive this).
  static common::Error Open(sqlite::Database* db, std::unique_ptr<Summaries>* out);
  ~Summaries();

  // The summary form of the plain statement named `statement`, kept for
  // For(plain, ...).
  common::Error PrepareQuery(std::string_view statement, const sqlite::Statement* plain);
  Query* For(const sqlite::Statement* plain, const common::Time& from);

  // While off, statistics answer through the plain statements alone
  // (folding goes on).
  void SetEnabled(bool on) { enabled_ = on; }

  // ---- Write path ----
  // A record of the source was stored with this row id (call it once the
  // transaction has committed): it is in the table's tail until a step
  // folds it.
  void Stored(Source s, int64_t id);

  // Reads the bookkeeping of every table again (after a transaction that
  // changed it was rolled back, or another connection's commits).
  common::Error Reload();

  // ---- Folding ----
  // Folds one bounded chunk of the tail of the next table that has one, in
  // its own transaction; *done when no table has a tail. A chunk ends after
  // kChunk rows (unless set) or once it holds kChunkKeys summary rows,
  // whichever comes first: rows of one hour from many terminals share their
  // summary rows, while a file written long ago spreads over many.
  common::Error Step(bool* done);
  static constexpr int64_t kChunk = 100000;
  static constexpr size_t kChunkKeys = 100000;
  void SetChunk(int64_t rows) { chunk_ = rows; }
  // The longest tail the queries read raw: beyond it (a big file being
  // summarised) the plain statements answer.
  static constexpr int64_t kTailRows = 50000;
  // Rows of the source not folded yet (by row id).
  int64_t Tail(Source s) const;
  // The watermark: every row of the source with an id up to it is folded.
  int64_t FoldedId(Source s) const { return state_[static_cast<size_t>(s)].folded_id; }
  // Whether the source's summaries answer now: on, a tail short enough
  // (the bookkeeping read again after another connection's commits) and,
  // for sessions, every folded one in UTC texts.
  bool Usable(Source s);
  // The longest folded session (ns).
  int64_t SessionSpan() const { return state_[static_cast<size_t>(Source::kSession)].span; }

  // ---- Removal ----
  // The terminal's records are about to be deleted in the open transaction.
  // Buckets shared with other terminals cannot give back a minimum or a
  // maximum, so every table that held folded records of the terminal is
  // summarised again from its rows (in the background, by Step), and
  // answers through the plain statements until then.
  common::Error Forget(int64_t cashid);

 private:
  friend class Query;
  // Bookkeeping of one source (row of the state table).
  struct State {
    int64_t folded_id = 0;
    int64_t rows = 0;
    int64_t cashids = 0;
    int64_t span = 0;     // longest folded session (ns)
    int64_t odd = 0;      // sessions not split: texts not in the UTC layout, or too long
    int64_t max_id = 0;   // the largest row id stored
    int64_t backlog = 0;  // rows behind when found by check or reset (progress)
  };
  struct SourceStatements {
    sqlite::Statement read;          // rows after an id, in id order
    sqlite::Statement upsert;        // one summary row
    sqlite::Statement upsert_batch;  // kUpsertBatch summary rows
  };
  static constexpr size_t kUpsertBatch = 64;

  explicit Summaries(sqlite::Database* db) : db_(db) {}
  common::Error setUp();
  common::Error dropOtherLayouts();
  common::Error check(Source s);
  common::Error reset(Source s);
  common::Error foldRows(Source s, int64_t after, int64_t limit, int64_t* last, bool* ended);
  common::Error foldChunk(Source s);
  void discard();
  common::Error flush(Source s);
  common::Error dataVersion(int64_t* out);

  sqlite::Database* db_;
  bool enabled_ = true;
  int64_t chunk_ = kChunk;
  std::array<State, kSources> state_;
  size_t next_ = 0;  // the table Step looks at first
  Delta delta_;
  std::array<SourceStatements, kSources> statements_;
  sqlite::Statement save_state_;
  // Another connection's commits show as a new data version; the
  // bookkeeping is then checked against the tables again.
  sqlite::Statement data_version_;
  int64_t seen_version_ = 0;
  std::map<const sqlite::Statement*, std::unique_ptr<Query>> queries_;
};

}  // namespace db::summary
