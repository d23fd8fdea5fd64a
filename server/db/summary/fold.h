// Folding the collected rows into the summary tables, for either database:
// one engine over a small interface each storage implements (FoldStore).
//
// What the engine decides:
//   - Open drops the summary tables of other layouts (sources.h), has the
//     store create this layout's when missing, and checks each table.
//   - Check compares a table's bookkeeping (the state table's row: the
//     watermark, the rows folded and the sum of their terminal ids) with
//     the rows up to the watermark: rows removed or written there by
//     anything else than this layout's folding start the table over.
//   - Step folds one bounded chunk of the next table with a tail (rows
//     above the watermark), in its own transaction. A chunk ends after
//     kChunk rows (unless set) or once it holds kChunkKeys summary rows,
//     whichever comes first: rows of one hour from many terminals share
//     their summary rows, while a file written long ago spreads over many.
//     Only rows up to the largest settled id are folded; a chunk that
//     reached it moves the watermark there (ids below it that are missing
//     never will be stored).
//   - Forget, in the transaction that is about to delete a terminal's
//     records, takes out of every table what the terminal's folded records
//     put in (forget.cpp): its per-terminal rows go; the rows of all
//     terminals lose its share, folded again from its records, part by
//     part (n, sums, non-zero counts); a row whose minimum or maximum may
//     have been the terminal's is folded again (an hour's from the other
//     terminals' records of it, a day's or a month's from its repaired
//     finer rows); the bookkeeping loses its rows, and the
//     watermark comes down to the largest id left below it (store.db gives
//     the ids of deleted rows at the top again). The tables answer
//     throughout, and the folding goes on from there.
//   - Retire deletes a bounded step of folded rows (up to the watermark)
//     dated before a bound (retire.cpp): the summaries keep what they put
//     in, the bookkeeping loses their count and terminal ids, and the
//     watermark comes down to the largest id left below it, as Forget's.
//   - State tells whether a table's summaries answer now: a tail of at most
//     kTailRows (a longer one, a big file being summarised, is left to the
//     plain statements) and, for sessions, none folded in texts outside the
//     UTC layout.
//
// Thread safety: Step from one task at a time; Check, Forget and State
// from any thread, each on a store of its own (PostgreSQL: one per
// connection), alongside a Step.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/summary/delta.h"
#include "db/summary/row_values.h"
#include "db/summary/sources.h"
#include "logger/logger.h"

namespace db::summary {

// A table's bookkeeping row, with the largest id the table holds.
struct Book {
  int64_t folded_id = 0;  // the watermark
  int64_t rows = 0;       // rows folded
  int64_t cashids = 0;    // the sum of their terminal ids
  int64_t span = 0;       // the longest folded session (ns)
  int64_t odd = 0;        // sessions not split: texts not in the UTC layout, or too long
  int64_t max_id = 0;     // the largest row id stored
};

// What the engine needs of a database.
class FoldStore {
 public:
  virtual ~FoldStore() = default;

  virtual const logger::Logger& Log() const = 0;

  // Runs body in a transaction (a savepoint inside one already open),
  // committed when body succeeds and rolled back otherwise.
  virtual common::Error Transact(const std::function<common::Error()>& body) = 0;

  // ---- Tables ----
  // The names of every summary table ("summary_" ...) the database holds.
  virtual common::Error SummaryTables(std::vector<std::string>* out) = 0;
  virtual common::Error Drop(const std::string& table) = 0;
  // This layout's summary tables and bookkeeping rows, where missing.
  virtual common::Error Create() = 0;

  // ---- Bookkeeping ----
  // kNone: as it stands. kWait: locked against folding until the
  // transaction ends (waiting for a fold in progress). kFold: locked for a
  // fold; *mine false when another process folds the table now.
  enum class Lock { kNone, kWait, kFold };
  virtual common::Error Load(Source s, Lock lock, Book* out, bool* mine) = 0;
  // The rows with ids up to `upto` and the sum of their terminal ids
  // (none when the sum does not fit in 64 bits).
  struct Count {
    int64_t rows = 0;
    int64_t cashids = 0;
  };
  virtual common::Error Counted(Source s, int64_t upto, std::optional<Count>* out) = 0;
  // Empties the table's summaries and bookkeeping.
  virtual common::Error Reset(Source s) = 0;
  // Whether the terminal has rows in the table with ids up to `upto`.
  virtual common::Error Holds(Source s, int64_t cashid, int64_t upto, bool* out) = 0;

  // ---- Folding ----
  // The largest id of the table such that every row up to it is stored
  // for good; *settled false when writes in flight keep it from being
  // known now.
  virtual common::Error Settled(Source s, int64_t* upto, bool* settled) = 0;
  // A row of ReadRowsSql's (fold_sql.h).
  class Row {
   public:
    virtual ~Row() = default;
    virtual bool IsNull(int column) const = 0;
    // The integer of a column; NULL reads as 0.
    virtual int64_t Int(int column) const = 0;
    // The column's integer; none when it holds no integer (NULL, a text).
    virtual std::optional<int64_t> Integer(int column) const = 0;
    virtual std::string_view Text(int column) const = 0;
  };
  // Runs ReadRowsSql for the rows with after < id <= upto, at most limit of
  // them, calling on_row for each until it returns false.
  using RowFunc = std::function<bool(const Row&)>;
  virtual common::Error Read(Source s, int64_t after, int64_t upto, int64_t limit,
                             const RowFunc& on_row) = 0;
  // Adds the delta's summary rows of the source to the table and its
  // bookkeeping (the watermark moved up to `watermark`) in the open
  // transaction.
  virtual common::Error Write(Source s, const Delta& delta, int64_t watermark) = 0;

  // ---- Forgetting a terminal ----
  // Runs ReadTerminalSql (fold_sql.h): the terminal's rows up to `upto`.
  virtual common::Error ReadTerminal(Source s, int64_t cashid, int64_t upto,
                                     const RowFunc& on_row) = 0;
  // Runs ReadOthersSql: the other terminals' rows up to `upto` whose date
  // (sessions: begin) text lies in [from, to).
  virtual common::Error ReadOthers(Source s, int64_t cashid, int64_t upto, const std::string& from,
                                   const std::string& to, const RowFunc& on_row) = 0;
  // The stored summary rows of the keys: (*out)[i] for keys[i], none when
  // the table holds no such row.
  virtual common::Error ReadSummaries(Source s, const std::vector<Key>& keys,
                                      std::vector<std::optional<Accum>>* out) = 0;
  // The stored summary rows of the parent's grain, terminal and keys at
  // `level` whose buckets begin with the parent's bucket: on_row(bucket,
  // parts) for each.
  using FinerFunc = std::function<void(const std::string& bucket, const Accum& parts)>;
  virtual common::Error ReadFiner(Source s, const Key& parent, int level,
                                  const FinerFunc& on_row) = 0;
  // The largest id up to `upto` of another terminal's row (0: none).
  virtual common::Error LastOther(Source s, int64_t cashid, int64_t upto, int64_t* out) = 0;
  // Gives the stored summary rows of these keys the parts given (a row of
  // n 0 is deleted), takes what `unfolded` counts (rows, terminal ids, odd
  // sessions) off the bookkeeping and sets the watermark to `watermark`.
  virtual common::Error Replace(Source s, const std::map<Key, Accum>& rows, const Pending& unfolded,
                                int64_t watermark) = 0;

  // ---- Retiring old rows ----
  // Runs RetiredRowsSql (fold_sql.h): at most `limit` rows with ids up to
  // `upto` whose date (sessions: begin) text lies before `before`.
  virtual common::Error ReadRetired(Source s, const std::string& before, int64_t upto,
                                    int64_t limit, const RowFunc& on_row) = 0;
  // Deletes the rows of these ids (a document with its payments); *max_id:
  // the largest id the table holds afterwards (0: none).
  virtual common::Error Remove(Source s, const std::vector<int64_t>& ids, int64_t* max_id) = 0;
};

// A row of ReadRowsSql's columns as the delta takes it, into *row (reused
// from row to row: its strings and vectors keep their room).
void Decode(const SourceDef& d, const FoldStore::Row& r, RowValues* row);

class Fold {
 public:
  // The rows a step folds at most, the summary rows a chunk holds at most,
  // and the longest tail the queries read raw.
  static constexpr int64_t kChunk = 100000;
  static constexpr size_t kChunkKeys = 100000;
  static constexpr int64_t kTailRows = 50000;
  // The rows a retirement step deletes at most.
  static constexpr int64_t kRetireRows = 1000;

  // Rows folded per step (kChunk unless set).
  void SetChunk(int64_t rows) { chunk_ = rows; }

  common::Error Open(FoldStore* store);
  // Checks every table (after another connection's commits, or a rolled
  // back transaction that changed the bookkeeping).
  common::Error Check(FoldStore* store);
  // *done when no table has a tail (or every one with a tail is folded by
  // another process now).
  common::Error Step(FoldStore* store, bool* done);
  common::Error Forget(FoldStore* store, int64_t cashid);
  // Deletes at most `limit` folded rows of one table dated (sessions:
  // begun) before the text `before`, in one transaction; *removed: how
  // many (0 when no table has such rows, or each is folded elsewhere now).
  common::Error Retire(FoldStore* store, const std::string& before, int64_t limit,
                       int64_t* removed);
  common::Error State(FoldStore* store, Source s, TableState* out) const;

 private:
  common::Error check(FoldStore* store, Source s);
  common::Error reset(FoldStore* store, Source s);
  common::Error forget(FoldStore* store, Source s, int64_t cashid, const Book& book);
  common::Error foldFromRecords(FoldStore* store, Source s, int64_t cashid, const Book& book,
                                const std::set<Key>& keys, std::map<Key, Accum>* rows);
  common::Error foldFromFiner(FoldStore* store, Source s, const Key& parent,
                              std::map<Key, Accum>* rows);
  common::Error foldChunk(FoldStore* store, Source s, bool* folded);
  common::Error retire(FoldStore* store, Source s, const std::string& before, int64_t limit,
                       int64_t* removed);

  int64_t chunk_ = kChunk;
  size_t next_ = 0;  // the table Step looks at first
  Delta delta_;
  // Rows behind when found by a check or a reset: progress is logged for
  // them, not for the steady folding.
  std::array<std::atomic<int64_t>, kSources> backlog_{};
};

}  // namespace db::summary
