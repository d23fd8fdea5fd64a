/*
 * Builds SqliteError values from SQLite result codes and reads the codes back out of
 * common::Error. ErrorFromCode copies the connection's message at once, since the next call on
 * that connection may replace it.
 */
#include "db/sqlite/error.h"

#include <sqlite3.h>

namespace db::sqlite {

common::Error ErrorFromCode(sqlite3* db, int rc) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return common::Error::Make<SqliteError>(rc, std::move(message));
}

int ResultCode(const common::Error& err) {
  const auto* info = err.As<SqliteError>();
  return info != nullptr ? info->code() : 0;
}

bool SqliteError::UniqueViolation() const { return code_ == SQLITE_CONSTRAINT_UNIQUE; }

bool IsUniqueViolation(const common::Error& err) {
  return ResultCode(err) == SQLITE_CONSTRAINT_UNIQUE;
}

}  // namespace db::sqlite
