// pgStorage: the Storage implementation over one PostgreSQL connection, for
// several scostat processes sharing one database.
//
// The schema (pg_schema.cpp) holds the tables of store.db with the same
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
// (pg_summaries.h), kept by SummarizeStep in the background, or by the
// plain statements over the raw tables and their date indexes, built by the
// statistics query builder for PostgreSQL; trends likewise
// (db/trend/summary_trend.h).
//
// Ownership and threads: created by NewPostgres and owned by the caller; it
// owns its pool of connections (pg_pool.h). Operations may be called from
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

#include "db/postgres/pg_pool.h"
#include "db/postgres/pg_summaries.h"
#include "db/postgres/pq.h"
#include "db/postgres/session_length.h"
#include "db/storage.h"
#include "logger/logger.h"

namespace db {

// The PostgreSQL storage's logger (prefix "Postgres"); it logs its own
// failures before returning them, as the SQLite storage does.
const logger::Logger& PgLog();

class pgStorage final : public Storage {
 public:
  // Connects and creates or upgrades the schema; further connections, up
  // to `connections`, open as threads first call. Failures are logged under
  // "Postgres" at error level and returned.
  static Error Open(const std::string& url, size_t connections, std::unique_ptr<pgStorage>* out);
  ~pgStorage() override;

  // ---- Collected records (pg_records.cpp) ----
  Error AdAdd(Ad* ad) override;
  Error AdLast(int64_t cashid, Ad* out) override;
  Error DocumentAdd(Document* doc) override;
  Error DocumentLast(int64_t cashid, Document* out) override;
  Error InterventionAdd(Intervention* in) override;
  Error InterventionLast(int64_t cashid, Intervention* out) override;
  Error PositionAdd(Position* pos) override;
  Error PositionLast(int64_t cashid, Position* out) override;
  Error SessionAdd(Session* s) override;
  Error SessionLast(int64_t cashid, Session* out) override;
  void RecordsAdd(std::span<Record> records, std::vector<Error>* errs) override;
  Error SummarizeStep(bool* done) override;
  // Rows folded per SummarizeStep (summary::Fold::kChunk unless set;
  // tests set a few to see the folding midway).
  void SetSummaryChunk(int64_t rows) { summaries->SetChunk(rows); }

  // ---- Catalogue (pg_catalogue.cpp) ----
  Error CashByAddress(const std::string& address, CashWithStore* out) override;
  Error CashById(int64_t id, CashWithStore* out) override;
  Error CashByName(const std::string& name, const std::string& store, CashWithStore* out) override;
  Error CashEdit(int64_t id, const std::string& name, const std::string& store,
                 const std::string& address, CashWithStore* out) override;
  Error CashRemove(int64_t id) override;
  Error CashWithStoreAdd(const std::string& name, const std::string& store,
                         const std::string& address, CashWithStore* out) override;
  Error CashWithStoreById(int64_t id, CashWithStore* out) override;
  Error CashWithStoreList(std::vector<CashWithStore>* out) override;
  Error CashWithStoreListByFilter(const std::string& filter,
                                  std::vector<CashWithStore>* out) override;
  Error CashNewestListByFilter(const std::string& filter, std::vector<CashNewest>* out) override;
  Error CashNewestById(int64_t id, CashNewest* out) override;
  Error CsCashAdd(const std::string& cs_storeid, const std::string& cs_cashid,
                  const std::string& name, const std::string& store, const std::string& address,
                  CashWithStore* out) override;
  Error StoreAdd(const std::string& name, Store* out) override;
  Error StoreById(int64_t id, Store* out) override;
  Error StoreByName(const std::string& name, Store* out) override;
  Error StoreEdit(int64_t id, const std::string& name, Store* out) override;
  Error StoreList(std::vector<Store>* out) override;
  Error StoreListByFilter(const std::string& filter, std::vector<Store>* out) override;
  Error StoreRemove(int64_t id) override;
  Error StoreSetTime(int64_t id, const StoreTimeChange& change, Store* out) override;

  // ---- Statistics (pg_stats.cpp) ----
  using Storage::AdStats;
  using Storage::AdStatsByName;
  using Storage::AdStatsByPlaylist;
  using Storage::DocumentStats;
  using Storage::InterventionStats;
  using Storage::InterventionStatsByType;
  using Storage::MessageStats;
  using Storage::MessageStatsByText;
  using Storage::PositionStats;
  using Storage::SessionStats;
  using Storage::Stats;
  Error Stats(const Time& from, const Time& to, std::optional<int64_t> store,
              db::Stats* out) override;
  Error CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) override;
  Error AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                db::AdStats* out) override;
  Error CashAdStats(int64_t cashid, const Time& from, const Time& to, db::AdStats* out) override;
  Error DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                      db::DocumentStats* out) override;
  Error CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                          BaseDocumentStats* out) override;
  Error PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                      db::PositionStats* out) override;
  Error CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                          BasePositionStats* out) override;
  Error SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                     db::SessionStats* out) override;
  Error CashSessionList(int64_t cashid, const Time& from, const Time& to,
                        db::CashSessionList* out) override;
  Error InterventionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                          db::InterventionStats* out) override;
  Error CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                              db::InterventionStats* out) override;
  Error MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                     db::MessageStats* out) override;
  Error CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                         db::MessageStats* out) override;
  Error AdStatsByName(const std::string& name, const Time& from, const Time& to,
                      std::optional<int64_t> store, AdStatsName* out) override;
  Error AdStatsByPlaylist(const std::string& playlist, const Time& from, const Time& to,
                          std::optional<int64_t> store, AdStatsPlaylist* out) override;
  Error InterventionStatsByType(InterventionType type, const Time& from, const Time& to,
                                std::optional<int64_t> store, InterventionTypeStats* out) override;
  Error MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                           std::optional<int64_t> store, MessageStatsText* out) override;
  Error Trend(TrendScope scope, int64_t id, const TrendPeriod& period, db::Trend* out) override;

  // One trivial statement on the calling thread's connection, then what
  // the connections reported.
  Error Health() override;

  // A statistics statement and, for the overall ones, its store form, with
  // the names of their summary forms ("" : none).
  struct StatsStatement {
    pg::Statement plain;
    pg::Statement store;
    std::string name;
    std::string store_name;
  };
  // One of them as it runs.
  struct StatsForm {
    const pg::Statement* st;
    std::string_view name;
  };

 private:
  pgStorage(std::shared_ptr<pg::Pool> pool, std::unique_ptr<pg::Summaries> summaries)
      : pool(std::move(pool)), summaries(std::move(summaries)) {}

  // The calling thread's connection and its session lengths.
  pg::Connection* conn() { return pool->Mine().conn.get(); }
  pg::SessionLengths* lengths() { return pool->Mine().lengths.get(); }

  // Records (pg_records.cpp).
  template <class R>
  Error insert(const pg::Statement& st, R* rec);
  Error add(Ad* rec);
  Error add(Document* rec);
  Error add(Intervention* rec);
  Error add(Position* rec);
  Error add(Session* rec);
  template <class R>
  Error addAlone(R* rec);
  // One pass of RecordsAdd, with a savepoint per record or without; false
  // when a pass without them met a failure (nothing stored: the group is to
  // be stored again with them).
  bool addGroup(std::span<Record> records, std::vector<Error>* errs, bool savepoints);
  template <class R>
  Error last(const pg::Statement& st, int64_t cashid, R* out);

  // Catalogue helpers (pg_catalogue.cpp).
  Error storeStep(const std::string& store, CashWithStore* out);
  Error cashLookup(const pg::Statement& st, const CashWithStore& key, logger::Level level,
                   CashWithStore* out);
  Error storeLookup(const pg::Statement& st, const Store& key, Store* out);
  // Reads the terminals (logging its own failure), then the newest record
  // dates of each, in one read-only snapshot.
  using CashReader = std::function<Error(std::vector<CashWithStore>*)>;
  Error cashNewestRows(const CashReader& terminals, std::vector<CashNewest>* out);
  Error csStoreMerge(Store* s, bool* merged);
  Error csCashMerge(CashWithStore* rec, bool* merged);

  // Statistics helpers (pg_stats.cpp).
  Error inStore(std::optional<int64_t> store, int64_t* storeid);
  static StatsForm pick(const StatsStatement& st, std::optional<int64_t> store) {
    return store ? StatsForm{&st.store, st.store_name} : StatsForm{&st.plain, st.name};
  }
  static StatsForm one(const StatsStatement& st) { return {&st.plain, st.name}; }

  const std::shared_ptr<pg::Pool> pool;
  const std::unique_ptr<pg::Summaries> summaries;
};

}  // namespace db
