// SqliteStorage: the Storage implementation over one SQLite connection, with
// every statement it runs prepared once at start-up and kept as a member.
//
// The fixed statement members are named by entity and action, their texts
// in prepare.cpp; the statistics statements are kept by their ids,
// their texts made from the statement table (db/stats/statements.h).
// Statistics statements take the request records of db/stats/requests.h as
// their parameters and are read by position (db/stats/stats_rows.h); catalogue and record
// statements take and return the records of db/types.h through their field
// tables (db/records.h, bound by record_binding.h).
//
// Ownership and threads: created by Open (or NewSqlite3) and owned by the
// caller; it owns the connection and the statements. It takes no locks:
// callers run one operation at a time (the global scheduler's worker).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/core/backend.h"
#include "db/alert_sql.h"
#include "db/core/common_storage.h"
#include "db/format.h"
#include "db/sqlite/database.h"
#include "db/sqlite/open.h"
#include "db/sqlite/record_binding.h"
#include "db/sqlite/statement.h"
#include "db/sqlite/store_file.h"
#include "db/sqlite/summaries.h"
#include "db/stats/statements.h"
#include "db/storage.h"
#include "db/types.h"
#include "logger/logger.h"

namespace db {

// Binds every parameter of st (after st->Reset()) from the field of rec of
// its name; fails naming a parameter that no field stands for.
Error BindRef(sqlite::Statement* st, core::RecordRef rec);

class SqliteStorage final : public core::CommonStorage, private core::Backend {
 public:
  // Opens (creating when missing) the file, migrates it and prepares every
  // statement. Failures are logged under "Sqlite" at error level and
  // returned (ErrStoreInUse only returned); nothing is retried.
  static Error Open(const std::string& path, std::unique_ptr<SqliteStorage>* out,
                    StoreLock lock = StoreLock::kNone);

  ~SqliteStorage() override;

  // One statement of the set: its name (the member's) and its SQL text.
  struct StatementText {
    std::string_view name;
    std::string sql;
  };
  // The whole statement set in the order of preparation: the 41 fixed
  // statements, then the 34 statistics statements.
  static std::vector<StatementText> StatementSet();

  // ---- Summaries ----
  // Summary tables used (on, the default) or not (off): while off,
  // statistics answer through the plain statements (the same results).
  // Records are stored alike either way and folded by SummarizeStep.
  void UseSummaries(bool on) { summaries->SetEnabled(on); }
  // Rows folded per SummarizeStep (summary::Fold::kChunk unless set;
  // tests set a few to see the catch-up midway).
  void SetSummaryChunk(int64_t rows) { summaries->SetChunk(rows); }

  // ---- Catalogue, collected records, statistics, trends, the summaries'
  // folding and readiness: core/common_storage.h, over the backend below ----

 private:
  // A fixed statement of the set with the member that holds it.
  struct StatementEntry {
    sqlite::Statement SqliteStorage::*member;
    StatementText text;
  };

  explicit SqliteStorage(std::unique_ptr<sqlite::Database> db) : db(std::move(db)) {}

  // Brings the schema up to date (migrate.cpp).
  Error migrate();
  // Prepares the whole statement set in order (prepare.cpp); stops
  // at the first failure, logging "Ошибка подготовки запроса '<sql>'".
  Error prepare();
  static std::vector<StatementEntry> fixedStatements();

  // The backend (backend.cpp): the statement of each id, run on
  // the one connection.
  core::Backend* backend() override { return this; }
  Error Query(core::Sql sql, core::RecordRef params, const RowFunc& on_row) override;
  Error Exec(core::Sql sql, core::RecordRef params, int64_t* changes) override;
  // The statement of an id; null for a step the schema makes itself.
  sqlite::Statement* statement(core::Sql sql);
  Error InTransaction(Tx kind, const std::function<Error()>& body) override;
  bool IsUniqueViolation(const Error& err) const override;
  const logger::Logger& logger() const override;
  Error MergeCsStore(Store* s, bool* merged) override;
  Error MergeCsCash(CashWithStore* rec, bool* merged) override;
  // Marks the summaries' bookkeeping as changed by the open transaction:
  // read again from the file when that is rolled back.
  Error ForgetCash(int64_t id) override;
  bool forgotten = false;
  bool TransactionOpen() override;
  Error SessionInsert(Session* rec) override;
  bool SavepointsFirst() const override { return true; }
  void Stored(std::span<const Record> records, const std::vector<Error>& errs) override;
  // The statistics reads (stats.cpp).
  struct StatsReading;
  Error ReadStats(const Time& from, const Time& to,
                  const std::function<Error(core::StatsReading&)>& body) override;
  // The trends (trend.cpp): their statements, prepared on first use and
  // kept by their text.
  struct TrendReader;
  Error ReadTrend(const std::function<Error(db::TrendReader&, SqlDialect)>& body) override;
  Error trendStatement(const std::string& sql, sqlite::Statement** out);
  std::map<std::string, sqlite::Statement> trendStatements;
  // One chunk of the summaries' folding (storage.cpp).
  Error FoldStep(bool* done) override;
  // One step of retiring old rows, then some of the file's free pages
  // given back (retire.cpp).
  Error RetireStep(const std::string& before, int64_t* removed) override;
  Error reclaim();
  // The file's auto_vacuum mode once read (0 none, 2 incremental), and
  // whether the advice to convert it was logged.
  std::optional<int64_t> autoVacuum;
  bool vacuumAdvised = false;
  // The file still in place (storage.cpp); the last write's outcome.
  Error CheckReachable() override;
  const WriteHealth& writeHealth() const override { return health; }

  // Both outlive the connection (declared before it): the file's
  // descriptor may be closed only once SQLite's are.
  WriteHealth health;
  std::unique_ptr<StoreFile> file;
  std::unique_ptr<sqlite::Database> db;
  std::unique_ptr<summary::Summaries> summaries;
  // The statistics statements by id (statements.h), and the store forms of
  // those that have one.
  std::array<sqlite::Statement, kStatsSqlCount> stats;
  std::array<sqlite::Statement, kStatsSqlCount> statsForStore;
  // The alerts' statements, by AlertSqlIndex (db/alert_sql.h).
  std::array<sqlite::Statement, kAlertSqlCount> alertStatements;

  sqlite::Statement cashById;
  sqlite::Statement cashByCsCashId;
  sqlite::Statement cashUpdate;
  sqlite::Statement cashRemove;
  sqlite::Statement cashByAddress;
  sqlite::Statement cashByName;
  sqlite::Statement cashWithStoreById;
  sqlite::Statement cashWithStoreList;
  sqlite::Statement cashWithStoreListByStoreid;
  sqlite::Statement cashNewestById;
  sqlite::Statement cashAdd;
  sqlite::Statement csCashAdd;
  sqlite::Statement storeById;
  sqlite::Statement storeByName;
  sqlite::Statement storeList;
  sqlite::Statement storeAdd;
  sqlite::Statement storeUpdate;
  sqlite::Statement storeRemove;
  sqlite::Statement cashMoveStore;
  sqlite::Statement storeSetTime;
  sqlite::Statement csStoreAdd;
  sqlite::Statement adLast;
  sqlite::Statement adExists;
  sqlite::Statement adPlaylistExists;
  sqlite::Statement adAdd;
  sqlite::Statement adRemove;
  sqlite::Statement documentLast;
  sqlite::Statement documentPayment;
  sqlite::Statement documentAdd;
  sqlite::Statement documentRemove;
  sqlite::Statement documentPaymentAdd;
  sqlite::Statement documentPaymentRemove;
  sqlite::Statement interventionLast;
  sqlite::Statement interventionExists;
  sqlite::Statement interventionAdd;
  sqlite::Statement interventionRemove;
  sqlite::Statement positionLast;
  sqlite::Statement positionAdd;
  sqlite::Statement positionRemove;
  sqlite::Statement sessionLast;
  sqlite::Statement sessionAdd;
  sqlite::Statement sessionRemove;
};

}  // namespace db
