// Opening the PostgreSQL storage: connection, schema, factory.
//
// The schema is made or upgraded on the first connection of any process
// under a session advisory lock, so processes starting together wait for
// one another; scostat_schema records the version reached. Version 1 is the
// SQLite schema after its four migrations (texts compared as bytes, integers
// as bigint, flags as 0/1) with the session length stored in its row and the
// date indexes the statistics run on.
#include <string>
#include <vector>

#include "db/alert_sql.h"
#include "db/postgres/open.h"
#include "db/postgres/pq.h"
#include "db/postgres/storage.h"

namespace db {
namespace {

// The advisory lock key of schema changes ("scostat" in ASCII).
constexpr int64_t kSchemaLock = 0x73636f73746174;

const std::vector<std::string>& Versions() {
  static const std::vector<std::string> kVersions = {
      // 1
      "CREATE TABLE store (storeid bigserial PRIMARY KEY, name text COLLATE \"C\" NOT NULL "
      "UNIQUE, cs_storeid text COLLATE \"C\" UNIQUE);"
      "CREATE TABLE cash (cashid bigserial PRIMARY KEY, name text COLLATE \"C\" NOT NULL, "
      "storeid bigint, address text COLLATE \"C\" NOT NULL UNIQUE, cs_cashid text COLLATE \"C\" "
      "UNIQUE, UNIQUE (storeid, name));"
      "CREATE VIEW cash_store AS SELECT cash.cashid, cash.name, store.name AS store, "
      "cash.address, cash.storeid, cash.cs_cashid, store.cs_storeid FROM cash JOIN store ON "
      "cash.storeid = store.storeid;"
      "CREATE TABLE ad (id bigserial PRIMARY KEY, cashid bigint, date text COLLATE \"C\" NOT "
      "NULL, duration bigint, name text COLLATE \"C\" NOT NULL, path text COLLATE \"C\" NOT "
      "NULL, number bigint, target_duration bigint, screen_index bigint, playlist_name text "
      "COLLATE \"C\" NOT NULL DEFAULT '', UNIQUE (cashid, date));"
      "CREATE TABLE document (id bigserial PRIMARY KEY, cashid bigint, date text COLLATE \"C\" "
      "NOT NULL, duration bigint, duration_forming bigint, duration_payment bigint, "
      "duration_processing bigint, duration_access_test bigint, duration_attendant_mode bigint, "
      "sum bigint, positions bigint, help bigint, cashier bigint, bags bigint, client_card "
      "bigint, closed bigint, UNIQUE (cashid, date));"
      "CREATE TABLE document_payment (id bigserial PRIMARY KEY, docid bigint, code bigint, type "
      "bigint, sum bigint);"
      "CREATE TABLE intervention (id bigserial PRIMARY KEY, cashid bigint, date text COLLATE "
      "\"C\" NOT NULL, type bigint, duration_access_test bigint, duration_attendant_mode bigint, "
      "check_status bigint, message text COLLATE \"C\");"
      "CREATE TABLE position (id bigserial PRIMARY KEY, cashid bigint, date text COLLATE \"C\" "
      "NOT NULL, incashier bigint, inedit bigint, barcode text COLLATE \"C\", fractional bigint, "
      "fromscales bigint, visualverify bigint, bypassweightcontrol bigint, min_age bigint, "
      "fuzzyweight bigint, lowweight bigint, wrongweight bigint, notfound bigint, "
      "duration_weighting bigint, duration_adding bigint, duration_placed bigint);"
      "CREATE TABLE session (id bigserial PRIMARY KEY, cashid bigint, begin text COLLATE \"C\" "
      "NOT NULL, \"end\" text COLLATE \"C\" NOT NULL, duration bigint, UNIQUE (cashid, begin));"
      "CREATE VIEW session_duration AS SELECT id, cashid, begin, \"end\", duration FROM session;"
      "CREATE INDEX ad_date ON ad (date);"
      "CREATE INDEX document_date ON document (date);"
      "CREATE INDEX document_payment_docid ON document_payment (docid);"
      "CREATE INDEX intervention_date ON intervention (date);"
      "CREATE INDEX intervention_cashid_date ON intervention (cashid, date);"
      "CREATE INDEX position_date ON position (date);"
      "CREATE INDEX position_cashid_date ON position (cashid, date);"
      "CREATE INDEX session_begin ON session (begin);",
      // 2: the sessions that end before they begin, which the statistics
      // read apart from the others (few, if any).
      "CREATE INDEX session_reversed ON session (begin) WHERE \"end\" < begin;",
  };
  return kVersions;
}

// Applies the versions the database lacks, each in a transaction of its own.
Error Upgrade(pg::Connection* conn) {
  Error err = conn->Exec("CREATE TABLE IF NOT EXISTS scostat_schema (version integer NOT NULL)");
  int64_t version = 0;
  if (!err) {
    err = conn->Query(pg::Statement::Of("SELECT COALESCE(MAX(version), 0) FROM scostat_schema"), {},
                      [&](const pg::Row& row) {
                        version = std::stoll(std::string(row.Text(0)));
                        return Error();
                      });
  }
  const std::vector<std::string>& versions = Versions();
  for (size_t v = static_cast<size_t>(version); !err && v < versions.size(); ++v) {
    PgLog().Infof("обновление схемы базы данных до версии %d", static_cast<int>(v + 1));
    pg::Transaction tx(conn);
    err = tx.Begin();
    if (!err) err = conn->Exec(versions[v]);
    if (!err) {
      err = conn->Query(pg::Statement::Of("INSERT INTO scostat_schema (version) VALUES (:v)"),
                        {std::to_string(v + 1)});
    }
    if (!err) err = tx.Commit();
  }
  return err;
}

// The time each store keeps: its zone and opening hours (db/stored_hours.h),
// a row per store that has either. Kept outside the versions, like the
// summary tables: a server that knows only the versions still works on the
// database (and reads every store as keeping the chain's time). A store
// such a server removed leaves its row behind; those rows go here.
Error EnsureStoreTime(pg::Connection* conn) {
  Error err = conn->Exec(
      "CREATE TABLE IF NOT EXISTS store_time (storeid bigint PRIMARY KEY, zone text COLLATE "
      "\"C\", hours text COLLATE \"C\")");
  if (!err) {
    err = conn->Exec(
        "DELETE FROM store_time WHERE NOT EXISTS (SELECT 1 FROM store WHERE store.storeid = "
        "store_time.storeid)");
  }
  return err;
}

// The alerts' tables (db/alert_sql.h), kept outside the versions as
// store_time is.
Error EnsureAlertTables(pg::Connection* conn) {
  for (std::string_view sql : AlertTablesPostgres()) {
    if (Error err = conn->Exec(std::string(sql))) return err;
  }
  return {};
}

}  // namespace

const logger::Logger& PgLog() {
  static const logger::Logger log("Postgres");
  return log;
}

PgStorage::~PgStorage() = default;

Error PgStorage::Open(const std::string& url, size_t connections, std::unique_ptr<PgStorage>* out) {
  std::unique_ptr<pg::Connection> conn;
  std::unique_ptr<pg::Summaries> summaries;
  Error err = pg::Connection::Open(url, &conn);
  if (!err) err = conn->Exec("SELECT pg_advisory_lock(" + std::to_string(kSchemaLock) + ")");
  if (!err) {
    err = Upgrade(conn.get());
    if (!err) err = EnsureStoreTime(conn.get());
    if (!err) err = EnsureAlertTables(conn.get());
    if (!err) err = pg::Summaries::Open(conn.get(), &summaries);
    Error unlock = conn->Exec("SELECT pg_advisory_unlock(" + std::to_string(kSchemaLock) + ")");
    if (!err) err = unlock;
  }
  std::shared_ptr<pg::Pool> pool;
  if (!err) err = pg::Pool::Make(url, connections, std::move(conn), &pool);
  if (err) {
    PgLog().Error(err);
    return err;
  }
  out->reset(new PgStorage(std::move(pool), std::move(summaries)));
  return {};
}

Error PgStorage::FoldStep(bool* done) { return summaries->Step(conn(), done); }

Error PgStorage::RetireStep(const std::string& before, int64_t* removed) {
  return summaries->Retire(conn(), before, summary::Fold::kRetireRows, removed);
}

Error PgStorage::CheckReachable() {
  // A lost connection is brought back by this statement when it can be.
  if (Error err = conn()->Exec("SELECT 1")) {
    return Error::New("база данных недоступна: " + err.Message());
  }
  return {};
}

Error NewPostgres(const std::string& url, std::unique_ptr<Storage>* out, size_t connections) {
  std::unique_ptr<PgStorage> s;
  if (Error err = PgStorage::Open(url, connections, &s)) return err;
  *out = std::move(s);
  return {};
}

}  // namespace db
