// Test helpers for the suites that run on both storages: a fresh database of
// either backend, the storage over it, and a second, raw connection whose SQL
// (the part both dialects share) sets up and checks what the storage's own
// operations cannot show.
//
// The PostgreSQL databases live on the test run's private server
// (SCOSTAT_TEST_PG_URL, started by the ctest fixture "postgres"); a test that
// uses them needs that fixture.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/postgres/pq.h"
#include "db/storage.h"
#include "db/testing/temp_storage.h"

namespace db::testing {

enum class Backend { kSqlite, kPostgres };

inline constexpr Backend kBackends[] = {Backend::kSqlite, Backend::kPostgres};

// "Sqlite" or "Postgres": test name suffixes and the storages' log prefixes.
std::string BackendName(Backend b);
// gtest prints a test's backend by its name.
inline void PrintTo(Backend b, std::ostream* os) { *os << BackendName(b); }

// A fresh database on the test server, dropped (with its connections) when
// the object goes.
class TempPgDatabase {
 public:
  TempPgDatabase();
  ~TempPgDatabase();
  TempPgDatabase(const TempPgDatabase&) = delete;
  TempPgDatabase& operator=(const TempPgDatabase&) = delete;
  // The libpq URL of the database, as DATABASE_URL takes it.
  const std::string& url() const { return url_; }

 private:
  std::string name_, url_;
  std::unique_ptr<pg::Connection> admin_;
};

// A raw connection to a PostgreSQL database.
class PgRawSql final : public RawSql {
 public:
  explicit PgRawSql(const std::string& url);
  void Exec(std::string_view sql) override;
  int64_t Int(std::string_view sql) override;
  std::vector<std::string> Texts(std::string_view sql) override;

 private:
  std::unique_ptr<pg::Connection> conn_;
};

class BackendStorage {
 public:
  // A storage on a fresh database; a failure fails the test and leaves
  // storage() null.
  explicit BackendStorage(Backend backend);
  ~BackendStorage();

  Backend backend() const { return backend_; }
  // The SQLite file's path or the PostgreSQL database's URL.
  const std::string& location() const { return lite_ != nullptr ? lite_->path() : pg_->url(); }
  Storage* storage();
  Storage* operator->() { return storage(); }
  RawSql& raw();

  // The start of the line the storage logs its failures with
  // ("ERROR - Sqlite   - ").
  std::string ErrorLine() const;
  // True when err is the backend's unique-constraint violation (a repeated
  // record).
  bool IsUniqueViolation(const common::Error& err) const;
  // Makes the database refuse, with message, every `event` ("INSERT",
  // "DELETE") on table for which condition (over NEW, empty for all) holds.
  void Refuse(std::string_view event, std::string_view table, std::string_view condition,
              std::string_view message);
  // Makes the database end the whole transaction of an INSERT into table for
  // which condition holds (SQLite rolls it back; PostgreSQL loses the
  // connection the transaction ran on).
  void EndTransactionOn(std::string_view table, std::string_view condition);

 private:
  // A BEFORE trigger running body (statements of the backend's dialect).
  void trigger(std::string_view event, std::string_view table, std::string_view condition,
               const std::string& body);

  Backend backend_;
  std::unique_ptr<TempStorage> lite_;  // the SQLite backend
  std::unique_ptr<TempPgDatabase> pg_;  // the PostgreSQL backend, with:
  std::unique_ptr<Storage> pg_storage_;
  std::unique_ptr<RawSql> pg_raw_;
  int triggers_ = 0;
};

}  // namespace db::testing
