// PgStorage: the Storage implementation over one PostgreSQL connection, for
// several scostat processes sharing one database.
//
// The schema (schema.cpp) holds the tables of store.db with the same
// columns, dates as the same texts compared byte by byte (COLLATE "C"), so
// the range rules are those of the SQLite storage: strictly after from and
// strictly before to, bounds compared as text in the offset they were given
// in. A session's length is stored with it (session_length.h).
//
// Catalogue rules hold across processes through the schema's unique
// constraints and transactions: a name taken in a store or an address taken
// is the constraint's violation, mapped to the storage's fixed errors, and
// the look-up-then-insert steps (a store made on first use, the import's
// merges) retry when another process inserted first.
//
// Statistics are answered from the summary tables of store.db's layout
// (summaries.h), kept by SummarizeStep in the background, or by the
// plain statements over the raw tables and their date indexes, built by the
// statistics query builder for PostgreSQL; trends likewise
// (db/trend/summary_trend.h).
//
// Ownership and threads: created by NewPostgres and owned by the caller; it
// owns its pool of connections (pool.h). Operations may be called from
// several threads at once: each thread runs its statements on a connection
// of its own, taken on its first call and kept while it lives, so one
// operation runs on one connection. At most as many threads as the pool has
// connections call it at once; a further one waits for a calling thread to
// end. The process's scheduler runs as many workers as there are
// connections.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/core/backend.h"
#include "db/core/common_storage.h"
#include "db/postgres/open.h"
#include "db/postgres/pool.h"
#include "db/postgres/pq.h"
#include "db/postgres/summaries.h"
#include "db/storage.h"
#include "logger/logger.h"

namespace db {

// The PostgreSQL storage's logger (prefix "Postgres"); it logs its own
// failures before returning them, as the SQLite storage does.
const logger::Logger& PgLog();

class PgStorage final : public core::CommonStorage, private core::Backend {
 public:
  // Connects and creates or upgrades the schema; further connections, up
  // to `connections`, open as threads first call. Failures are logged under
  // "Postgres" at error level and returned.
  static Error Open(const std::string& url, size_t connections, std::unique_ptr<PgStorage>* out);
  ~PgStorage() override;

  // ---- Summaries (summaries.h) ----
  // Rows folded per SummarizeStep (summary::Fold::kChunk unless set;
  // tests set a few to see the folding midway).
  void SetSummaryChunk(int64_t rows) { summaries->SetChunk(rows); }

  // ---- Catalogue, collected records, statistics, trends, the summaries'
  // folding and readiness: core/common_storage.h, over the backend below ----

 private:
  PgStorage(std::shared_ptr<pg::Pool> pool, std::unique_ptr<pg::Summaries> summaries)
      : pool(std::move(pool)), summaries(std::move(summaries)) {}

  // The calling thread's connection.
  pg::Connection* conn() { return pool->Mine().conn.get(); }

  // The backend (backend.cpp; the session's insert in records.cpp):
  // the statement of each id, run on the calling thread's connection.
  core::Backend* backend() override { return this; }
  Error Query(core::Sql sql, core::RecordRef params, const RowFunc& on_row) override;
  Error Exec(core::Sql sql, core::RecordRef params, int64_t* changes) override;
  Error InTransaction(Tx kind, const std::function<Error()>& body) override;
  bool IsUniqueViolation(const Error& err) const override;
  const logger::Logger& logger() const override;
  Error MergeCsStore(Store* s, bool* merged) override;
  Error MergeCsCash(CashWithStore* rec, bool* merged) override;
  Error ForgetCash(int64_t id) override;
  bool TransactionOpen() override { return conn()->InTransaction(); }
  Error SessionInsert(Session* rec) override;
  bool SavepointsFirst() const override { return false; }
  // The summaries find committed rows by their ids (summaries.h).
  void Stored(std::span<const Record>, const std::vector<Error>&) override {}

  // The statistics reads (stats.cpp).
  struct StatsReading;
  Error ReadStats(const Time& from, const Time& to,
                  const std::function<Error(core::StatsReading&)>& body) override;
  // The trend reads in one summary reading (trend.cpp).
  Error ReadTrend(const std::function<Error(TrendReader&, SqlDialect)>& body) override;
  // One chunk of the summaries' folding (schema.cpp).
  Error FoldStep(bool* done) override;
  // Plain deletes in steps; the space goes back to the tables' free space
  // for the rows that follow (autovacuum).
  Error RetireStep(const std::string& before, int64_t* removed) override;
  // One trivial statement on the calling thread's connection (schema.cpp);
  // what the connections reported.
  Error CheckReachable() override;
  const WriteHealth& writeHealth() const override { return pool->health(); }

  const std::shared_ptr<pg::Pool> pool;
  const std::unique_ptr<pg::Summaries> summaries;
};

}  // namespace db
