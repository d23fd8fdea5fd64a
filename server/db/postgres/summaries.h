// The summary tables of the PostgreSQL storage: the layout of store.db's
// summaries (db/summary), folded by the same engine (summary/fold.h, over
// fold.h) and read the same way, shared by every scostat process on the
// database.
//
// - Open creates this layout's tables when missing (the caller holds the
//   schema lock), drops other layouts' and checks each table's bookkeeping
//   against its rows, starting a table over where they disagree.
// - SummaryReading answers the statistics statements of one operation
//   through their summary forms: the bookkeeping and the statements are
//   read in one snapshot (a read-only REPEATABLE READ transaction), so the
//   watermark, the buckets and the tail agree however other processes write
//   and fold meanwhile. A table whose summaries do not answer
//   (summary::Fold::State), a session window they cannot bound or a
//   statement without a summary form answer through the plain statement.
// - Step folds one chunk of a table's tail; a table another process folds
//   now is left to it.
// - Forget, inside the transaction that removes a terminal's records,
//   starts every table over that holds folded records of it.
//
// Thread safety: the statements are immutable after Open; SummaryReading, State
// and Forget may run on any connection from any thread, Step from one task
// at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/time.h"
#include "db/core/backend.h"
#include "db/postgres/pq.h"
#include "db/postgres/records.h"
#include "db/stats/statements.h"
#include "db/summary/fold.h"
#include "db/summary/sources.h"

namespace db::pg {

class Summaries {
 public:
  static common::Error Open(Connection* conn, std::unique_ptr<Summaries>* out);

  // A table's summaries as the open snapshot (Transaction::BeginSnapshot)
  // sees them.
  common::Error State(Connection* conn, summary::Source s, summary::TableState* out) const;

  // Rows folded per Step (summary::Fold::kChunk unless set).
  void SetChunk(int64_t rows) { fold_.SetChunk(rows); }

  common::Error Step(Connection* conn, bool* done);
  common::Error Forget(Connection* conn, int64_t cashid);
  // Deletes at most `limit` folded rows of one table dated before the text
  // `before` (Fold::Retire) on conn; *removed: how many.
  common::Error Retire(Connection* conn, const std::string& before, int64_t limit,
                       int64_t* removed);

 private:
  friend class SummaryReading;
  struct Form {
    const summary::QueryDef* def;
    Statement st;
  };

  Summaries() = default;
  // The summary form of the statement's form; null when it has none.
  const Form* formOf(StatsSql sql, StatsForm form) const;

  summary::Fold fold_;
  std::array<std::array<std::optional<Form>, 2>, kStatsSqlCount> forms_;
};

// The reads of one operation (a statistic, a trend): its statements share
// one read-only REPEATABLE READ snapshot, begun by the first statement that
// needs the summaries and ended with the object, and each table's
// bookkeeping is read once in it. So the watermarks, the buckets and the
// tails agree, and the blocks of one answer show one moment, whatever
// other processes write and fold meanwhile.
//
// Thread safety: used by the thread that made it, on its connection.
class SummaryReading {
 public:
  SummaryReading(Connection* conn, const Summaries* summaries)
      : conn_(conn), summaries_(summaries), tx_(conn) {}
  SummaryReading(const SummaryReading&) = delete;
  SummaryReading& operator=(const SummaryReading&) = delete;

  Connection* conn() const { return conn_; }

  // Runs the form of the statistics statement sql (its plain text `plain`)
  // for the window (from, to) with its parameters bound from req and calls
  // on_row(row, parts) for every row; parts tells that the row carries the
  // block's parts (summary::ReadPartsBlock) instead of its values. A
  // statement without a summary form, or whose table's summaries do not
  // answer now, runs plainly.
  using PartsRowFunc = std::function<common::Error(const Row&, bool parts)>;
  common::Error Rows(StatsSql sql, StatsForm stats_form, const Statement& plain,
                     core::RecordRef req, const common::Time& from, const common::Time& to,
                     const PartsRowFunc& on_row);

  // The table's state in the snapshot (begun here when not yet).
  common::Error State(summary::Source s, summary::TableState* out);

 private:
  // Whether the form answers for the window and, when it does, its
  // parameters beyond the request's.
  common::Error plan(const Summaries::Form& form, const common::Time& from, const common::Time& to,
                     NamedParams* extra, bool* summarised);

  Connection* conn_;
  const Summaries* summaries_;
  Transaction tx_;
  bool begun_ = false;
  std::array<std::optional<summary::TableState>, summary::kSources> states_;
};

}  // namespace db::pg
