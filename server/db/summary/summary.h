// Summary tables: the statistics of every window answered from per-bucket
// aggregates plus the raw rows at the window's edges, with exactly the
// results of the plain statements.
//
// What it offers to the storage:
//   - Open: drops the summary tables of other layouts (sources.h); creates,
//     outside the migrations and only when missing, one summary table per
//     collected table ("summary_ad_v3", ...) and the bookkeeping table
//     ("summary_state_v3"); checks each table's
//     bookkeeping against its rows (rows removed or written by a server
//     that knew nothing of summaries) and starts over where they disagree.
//   - Fold/Flush/Discard: the write path. Every stored record is folded
//     into an in-memory delta of its transaction; Flush writes the delta
//     with upserts (call it just before the commit), Discard drops it.
//   - Step: one bounded chunk of catch-up for a table that is behind.
//   - Forget: a terminal's records are about to be deleted.
//   - For: the summary form of a statistics statement for a window, or
//     null when the plain statement must answer (a table still catching
//     up, summaries switched off, a session window they cannot bound).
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

  // While off, statistics answer through the plain statements alone and
  // stored records are not folded: a table written while off is behind
  // from then on, and the catch-up (Step) folds those records later.
  void SetEnabled(bool on) { enabled_ = on; }

  // ---- Write path ----
  // Folds a record just stored (its Id set) into the delta from its own
  // values, as the stored row holds them (nothing while the table is
  // catching up: the catch-up reaches the row later).
  template <class R>
  common::Error Fold(Source s, const R& rec) {
    if (!folding(s)) return {};
    return fold(s, ValuesOf(SourceOf(s), rec));
  }
  common::Error Flush();
  void Discard();

  // Reads the bookkeeping of every table again (after a transaction that
  // flushed was rolled back).
  common::Error Reload();

  // ---- Catch-up ----
  // Folds one bounded chunk (kChunk rows unless set) of the first table
  // that is behind, in its own transaction; *done when every table is
  // caught up.
  common::Error Step(bool* done);
  // A step holds the storage worker: with per-terminal hours, 20,000 rows
  // took up to 4-10 s on a loaded 2-core machine.
  static constexpr int64_t kChunk = 5000;
  void SetChunk(int64_t rows) { chunk_ = rows; }
  // True when the source's summaries are complete.
  bool Ready(Source s) const { return state_[static_cast<size_t>(s)].ready; }
  // Whether the source's summaries answer now: on, caught up (the
  // bookkeeping read again after another connection's commits) and, for
  // sessions, every folded one in UTC texts.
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
    int64_t span = 0;   // longest folded session (ns)
    int64_t odd = 0;    // sessions whose texts are not in the UTC layout
    int64_t total = 0;  // rows in the table when catch-up began (progress)
    bool ready = false;
  };
  // What a delta adds to the bookkeeping.
  struct Pending {
    int64_t max_id = 0, rows = 0, cashids = 0, span = 0, odd = 0;
  };
  using Key = std::tuple<int, int64_t, int, std::string, KeyValue, KeyValue>;
  struct SourceStatements {
    sqlite::Statement read;    // rows after an id, in id order
    sqlite::Statement upsert;  // one summary row
    sqlite::Statement upsert_batch;  // kUpsertBatch summary rows
  };
  static constexpr size_t kUpsertBatch = 64;

  explicit Summaries(sqlite::Database* db) : db_(db) {}
  common::Error setUp();
  common::Error dropOtherLayouts();
  common::Error check(Source s);
  common::Error reset(Source s);
  common::Error foldRows(Source s, int64_t after, int64_t limit, int64_t* read, int64_t* last);
  // Whether records of the source are folded as they are stored.
  bool folding(Source s);
  common::Error fold(Source s, RowValues row);
  void foldRow(Source s, const RowValues& row);
  void foldInside(size_t si, const Grain& g, const RowValues& row);
  common::Error flush(Source s);
  common::Error dataVersion(int64_t* out);

  sqlite::Database* db_;
  bool enabled_ = true;
  int64_t chunk_ = kChunk;
  std::array<State, kSources> state_;
  std::array<Pending, kSources> pending_;
  std::array<std::map<Key, Accum>, kSources> delta_;
  std::array<SourceStatements, kSources> statements_;
  // A session's length from its texts, as the session_duration view gives it.
  sqlite::Statement session_length_;
  sqlite::Statement save_state_;
  // Another connection's commits show as a new data version; the
  // bookkeeping is then checked against the tables again.
  sqlite::Statement data_version_;
  int64_t seen_version_ = 0;
  std::map<const sqlite::Statement*, std::unique_ptr<Query>> queries_;
};

}  // namespace db::summary
