// A trend computed from the summary tables, whatever the database: the
// figures per bucket from the hour and day summary rows that lie wholly
// inside one bucket, plus the raw rows of the period's two partial hours
// and the rows not folded yet (the tail, read by row id over the whole
// period). A level serves only when every bucket edge starts one of its
// keys (UTC days and hours: the day rows serve a zone at UTC's offset, the
// hour rows any zone at whole-hour offsets); a period with an edge inside
// a UTC hour (a half-hour offset) is read raw. A table whose summaries cannot answer (a long tail,
// switched off, sessions in other offsets) is read raw over the whole period. Either way each row
// is given to the bucket whose start key is the greatest not above its date.
//
// Only the fleet's trends read summaries: a store's or a terminal's reads
// its raw rows over the whole period (through the terminal and date
// index). The summary rows are keyed bucket before terminal (db/summary/
// sources.h), so one terminal's rows of a year by day or hour lie apart,
// a seek each, where its raw rows lie together.
//
// Every terminal's trend at once (SummaryTrendByCash) reads, for each
// figure with a per-terminal grain, the per-terminal rows of the period's
// buckets (bucket first: one range per level, whatever the fleet) and the
// raw edges and tail as the fleet's trend does, each row given to its
// terminal. The session time inside buckets is kept for the fleet alone,
// so it is read from the raw sessions that overlap the period (through
// the begin index, from the longest folded session before it).
//
// Thread safety: one computation runs on the reader it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/stats/sql_builder.h"
#include "db/storage.h"
#include "db/summary/sources.h"
#include "db/trend/trend.h"

namespace db {

// What the computation needs of a storage.
class TrendReader {
 public:
  virtual ~TrendReader() = default;

  // A result row.
  class Row {
   public:
    virtual ~Row() = default;
    virtual std::string_view Text(int column) const = 0;
    // The integer of a column; NULL reads as 0.
    virtual int64_t Int(int column) const = 0;
    // The column's integer; none when it holds no integer (NULL, a text).
    virtual std::optional<int64_t> Integer(int column) const = 0;
  };
  using Texts = std::vector<std::pair<std::string, std::string>>;

  // Runs sql with its parameters among :id, :w (integers) and the named
  // texts, calling on_row for every row.
  virtual common::Error Query(const std::string& sql, int64_t id, int64_t w, const Texts& texts,
                              const std::function<void(const Row&)>& on_row) = 0;
  // What the table's summaries offer now.
  virtual common::Error State(summary::Source s, summary::TableState* out) = 0;
};

// The trend of the scope over the period (no buckets for an empty one);
// the scope's store or terminal is known to exist (TrendScopeExists).
common::Error SummaryTrend(TrendReader* reader, SqlDialect dialect, TrendScope scope, int64_t id,
                           const TrendPeriod& period, Trend* out);

// The trend of every terminal with records in the period, by cashid (the
// terminals of no store and those no longer in the catalogue included), in
// one pass over the fleet's per-terminal summaries: each trend's
// utilisation is its terminal's alone. Empty for an empty period.
common::Error SummaryTrendByCash(TrendReader* reader, SqlDialect dialect,
                                 const TrendPeriod& period, std::map<int64_t, Trend>* out);

// The date of the scope's first stored record of any kind (a session's
// begin), none when it has none: one MIN per table, over its date or
// (cashid, date) index.
common::Error FirstRecordOf(TrendReader* reader, TrendScope scope, int64_t id,
                            std::optional<common::Time>* out);

// The scope's store or terminal exists: ErrStoreNotFound or ErrCashNotFound
// otherwise (logged by the storage's look-up).
common::Error TrendScopeExists(Storage* storage, TrendScope scope, int64_t id);

}  // namespace db
