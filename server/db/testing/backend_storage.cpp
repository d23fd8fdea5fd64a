/*
 * Gives a test a storage on a fresh SQLite file or PostgreSQL database, so one test body can run
 * on both. For PostgreSQL an admin connection creates a randomly named database, whose URL then
 * opens the storage and, on first use, the raw connection. Triggers created through the raw
 * connection make the database itself refuse a row or end a transaction. Failures to open or run
 * are reported by non-fatal gtest expectations, so the test goes on after them.
 */
#include "db/testing/backend_storage.h"

#include <gtest/gtest.h>

#include <random>

#include "db/postgres/open.h"
#include "db/sqlite/error.h"

namespace db::testing {

PgRawSql::PgRawSql(const std::string& url) {
  common::Error err = pg::Connection::Open(url, &conn_);
  EXPECT_FALSE(err) << err.Message();
}

void PgRawSql::Exec(std::string_view sql) {
  common::Error err = conn_->Exec(sql);
  EXPECT_FALSE(err) << sql << ": " << err.Message();
}

int64_t PgRawSql::Int(std::string_view sql) {
  std::vector<std::string> rows = Texts(sql);
  return rows.empty() ? 0 : std::stoll(rows[0]);
}

std::vector<std::string> PgRawSql::Texts(std::string_view sql) {
  std::vector<std::string> out;
  common::Error err = conn_->Query(pg::Statement::Of(sql), {}, [&](const pg::Row& row) {
    out.emplace_back(row.IsNull(0) ? std::string_view("NULL") : row.Text(0));
    return common::Error();
  });
  EXPECT_FALSE(err) << sql << ": " << err.Message();
  return out;
}

std::string BackendName(Backend b) { return b == Backend::kSqlite ? "Sqlite" : "Postgres"; }

TempPgDatabase::TempPgDatabase() {
  const std::string admin_url = SCOSTAT_TEST_PG_URL;
  common::Error err = pg::Connection::Open(admin_url, &admin_);
  EXPECT_FALSE(err) << "the test PostgreSQL server: " << err.Message();
  // Without a server the name and URL stay empty, which BackendStorage takes as the sign to open
  // no storage.
  if (admin_ == nullptr) return;
  std::random_device rd;
  // The leading letter lets the name stand unquoted in SQL, where an identifier cannot begin with
  // a digit.
  name_ = std::string("t").append(std::to_string(rd())).append(std::to_string(rd()));
  err = admin_->Exec("CREATE DATABASE " + name_);
  EXPECT_FALSE(err) << err.Message();
  // The URL of the test server names its database last ("/postgres?...").
  const std::string admin_db = "/postgres";
  const size_t at = admin_url.rfind(admin_db);
  // The database name is swapped and the parameters after it stay: with the name t12, a URL ending
  // in /postgres?a=b ends in /t12?a=b.
  url_ = admin_url.substr(0, at) + "/" + name_ + admin_url.substr(at + admin_db.size());
}

TempPgDatabase::~TempPgDatabase() {
  // PostgreSQL refuses to drop a database that still has sessions; FORCE ends them first.
  if (admin_ != nullptr) admin_->Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

BackendStorage::BackendStorage(Backend backend) : backend_(backend) {
  if (backend == Backend::kSqlite) {
    lite_ = std::make_unique<TempStorage>();
    return;
  }
  pg_ = std::make_unique<TempPgDatabase>();
  if (pg_->url().empty()) return;  // the failure is reported
  common::Error err = NewPostgres(pg_->url(), &pg_storage_);
  EXPECT_FALSE(err) << err.Message();
}

BackendStorage::~BackendStorage() = default;

Storage* BackendStorage::storage() {
  return lite_ != nullptr ? static_cast<Storage*>(lite_->storage()) : pg_storage_.get();
}

RawSql& BackendStorage::raw() {
  if (lite_ != nullptr) return lite_->raw();
  if (pg_raw_ == nullptr) pg_raw_ = std::make_unique<PgRawSql>(pg_->url());
  return *pg_raw_;
}

std::string BackendStorage::ErrorLine() const {
  return backend_ == Backend::kSqlite ? "ERROR - Sqlite   - " : "ERROR - Postgres - ";
}

bool BackendStorage::IsUniqueViolation(const common::Error& err) const {
  return backend_ == Backend::kSqlite ? sqlite::IsUniqueViolation(err)
                                      : pg::IsUniqueViolation(err);
}

void BackendStorage::Refuse(std::string_view event, std::string_view table,
                            std::string_view condition, std::string_view message) {
  // The message lands inside a quoted SQL literal, and in PostgreSQL it is a format string too, so
  // it must hold no single quote or percent sign.
  trigger(event, table, condition,
          backend_ == Backend::kSqlite
              ? "SELECT RAISE(ABORT, '" + std::string(message) + "');"
              : "RAISE EXCEPTION '" + std::string(message) + "';");
}

void BackendStorage::EndTransactionOn(std::string_view table, std::string_view condition) {
  trigger("INSERT", table, condition,
          backend_ == Backend::kSqlite
              ? "SELECT RAISE(ROLLBACK, 'transaction ended');"
              : "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW;");
}

void BackendStorage::trigger(std::string_view event, std::string_view table,
                             std::string_view condition, const std::string& body) {
  // The counter keeps the names apart when one test adds several triggers: test_trigger_1, then
  // test_trigger_2.
  const std::string name = "test_trigger_" + std::to_string(++triggers_);
  const std::string head = "CREATE TRIGGER " + name + " BEFORE " + std::string(event) + " ON " +
                           std::string(table) + " ";
  const std::string when =
      condition.empty() ? std::string() : "WHEN (" + std::string(condition) + ") ";
  if (backend_ == Backend::kSqlite) {
    raw().Exec(head + when + "BEGIN " + body + " END");
    return;
  }
  // A PostgreSQL trigger can only call a function, so that is created first, under the same name.
  // The trigger then needs FOR EACH ROW, because the default is once per statement, where the
  // condition could not read NEW; SQLite's triggers run per row anyway.
  raw().Exec("CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN " +
             body + " END$$");
  raw().Exec(head + "FOR EACH ROW " + when + "EXECUTE FUNCTION " + name + "()");
}

}  // namespace db::testing
