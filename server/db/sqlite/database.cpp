#include "db/sqlite/database.h"

#include <sqlite3.h>

#include <utility>

#include "db/sqlite/error.h"

namespace db::sqlite {

Error Database::Open(const std::string& path, std::unique_ptr<Database>* out) {
  sqlite3* db = nullptr;
  // A connection is never used by two threads at once (database.h), so it
  // goes without the mutex SQLite would take on every call.
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A handle is returned even on failure (unless memory ran out); it
    // carries the message and must still be closed.
    Error err = ErrorFromCode(db, rc);
    sqlite3_close_v2(db);
    return err;
  }
  sqlite3_extended_result_codes(db, 1);
  out->reset(new Database(db));
  return {};
}

Database::~Database() {
  begin_ = Statement();
  commit_ = Statement();
  rollback_ = Statement();
  savepoint_ = Statement();
  release_ = Statement();
  rollback_to_ = Statement();
  sqlite3_close_v2(db_);
}

void Database::ReportTo(WriteHealth* health) {
  health_ = health;
  sqlite3_commit_hook(
      db_,
      [](void* self) {
        static_cast<Database*>(self)->committing_ = true;
        return 0;  // the commit goes ahead
      },
      this);
}

namespace {

// The failures that come from the file or its disk rather than from the
// statement or its data.
bool IsStorageFault(int rc) {
  switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_BUSY:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Database::Observe(int rc) {
  if (health_ == nullptr) return;
  const bool committed =
      std::exchange(committing_, false) && (rc == SQLITE_DONE || rc == SQLITE_ROW);
  if (committed) {
    health_->Succeeded(true);
  } else if (IsStorageFault(rc)) {
    health_->Failed(ErrorFromCode(db_, rc), WriteHealth::Kind::kWrite);
  }
}

Error Database::SetBusyTimeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  return rc == SQLITE_OK ? Error() : ErrorFromCode(db_, rc);
}

Error Database::Exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  Observe(rc == SQLITE_OK ? SQLITE_DONE : rc);
  if (rc == SQLITE_OK) return {};
  std::string what = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return Error::Make<SqliteError>(sqlite3_extended_errcode(db_), std::move(what));
}

Error Database::Prepare(std::string_view sql, Statement* out) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return ErrorFromCode(db_, rc);
  if (stmt == nullptr) {
    return Error::Make<SqliteError>(SQLITE_MISUSE, "empty statement");
  }
  std::string_view rest(tail, static_cast<size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return Error::Make<SqliteError>(SQLITE_MISUSE, "more than one statement in one prepare");
  }
  *out = Statement(this, stmt, std::string(sql));
  return {};
}

bool Database::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Transaction::~Transaction() { Rollback(); }

Error Transaction::Run(Statement* st, std::string_view sql) {
  if (!st->prepared()) {
    if (Error err = db_->Prepare(sql, st)) return err;
  }
  return st->Exec();
}

Error Transaction::Begin() {
  nested_ = db_->InTransaction();
  Error err = nested_ ? Run(&db_->savepoint_, "SAVEPOINT nested") : Run(&db_->begin_, "BEGIN");
  begun_ = !err;
  return err;
}

Error Transaction::Commit() {
  Error err = nested_ ? Run(&db_->release_, "RELEASE nested") : Run(&db_->commit_, "COMMIT");
  if (err) return err;
  begun_ = false;
  return {};
}

Error Transaction::Rollback() {
  // A failed statement can already have ended the transaction (SQLite rolls
  // back on its own after some errors); only an open one is rolled back.
  if (!begun_ || !db_->InTransaction()) {
    begun_ = false;
    return {};
  }
  begun_ = false;
  if (!nested_) return Run(&db_->rollback_, "ROLLBACK");
  // ROLLBACK TO undoes the savepoint's changes but keeps it open.
  if (Error err = Run(&db_->rollback_to_, "ROLLBACK TO nested")) return err;
  return Run(&db_->release_, "RELEASE nested");
}

}  // namespace db::sqlite
