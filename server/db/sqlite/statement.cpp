/*
 * Wraps the SQLite C calls behind Row and Statement and turns failing result codes into Errors. A
 * caller resets, binds, then runs; each run goes through ForEach in the header, which calls Step
 * until no row is left and EndRun on every way out. Statement owns the sqlite3_stmt, while a Row
 * merely borrows it and reads whatever row it currently stands on.
 */
#include "db/sqlite/statement.h"

#include <sqlite3.h>

#include <utility>

#include "db/sqlite/database.h"
#include "db/sqlite/error.h"

namespace db::sqlite {

int Row::size() const { return sqlite3_column_count(stmt_); }

int Row::Type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string_view Row::Name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// Compares exactly, case included, and the first of several equal names wins. Each call searches
// all names again, so look an index up once when reading many rows.
int Row::Index(std::string_view name) const {
  int n = size();
  for (int i = 0; i < n; ++i) {
    if (Name(i) == name) return i;
  }
  return -1;
}

int64_t Row::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Row::Double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view Row::Text(int column) const {
  // The pointer must be taken before the length (SQLite's documented order).
  const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  // A null pointer stands for NULL and for a zero-length blob alike; Type tells them apart.
  return text != nullptr ? std::string_view(text, static_cast<size_t>(size)) : std::string_view();
}

Statement::Statement(Database* owner, sqlite3_stmt* stmt, std::string sql)
    : owner_(owner), db_(owner->handle()), stmt_(stmt), sql_(std::move(sql)) {}

// Finalizing a null pointer does nothing, which covers default-constructed and moved-from
// statements.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source is left with null handles, so exactly one object finalizes the statement. The plans
// can move along because they refer to parameters and columns by position.
Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      param_plan_(std::move(other.param_plan_)),
      column_plan_(std::move(other.column_plan_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // On self-assignment the finalize below would destroy the very statement being kept.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    owner_ = std::exchange(other.owner_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
    param_plan_ = std::move(other.param_plan_);
    column_plan_ = std::move(other.column_plan_);
  }
  return *this;
}

int Statement::ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::ParameterIndex(std::string_view name) const {
  std::string full;
  full.reserve(name.size() + 1);
  full.push_back(':');
  full.append(name);
  return sqlite3_bind_parameter_index(stmt_, full.c_str());
}

std::string_view Statement::ParameterName(int index) const {
  const char* name = sqlite3_bind_parameter_name(stmt_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

Error Statement::BindResult(int rc) { return rc == SQLITE_OK ? Error() : ErrorFromCode(db_, rc); }

Error Statement::BindNull(int index) { return BindResult(sqlite3_bind_null(stmt_, index)); }

Error Statement::BindInt64(int index, int64_t value) {
  return BindResult(sqlite3_bind_int64(stmt_, index, value));
}

Error Statement::BindDouble(int index, double value) {
  return BindResult(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so value may point to a
// temporary.
Error Statement::BindText(int index, std::string_view value) {
  return BindResult(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::ColumnName(int column) const { return Row(stmt_).Name(column); }

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bindings; without this a parameter not bound again would reuse the last
  // run's value instead of NULL.
  sqlite3_clear_bindings(stmt_);
}

// The result is ignored because it repeats the failure Step has already returned.
void Statement::EndRun() { sqlite3_reset(stmt_); }

Error Statement::Step(bool* row) {
  int rc = sqlite3_step(stmt_);
  // The owner sees every code, SQLITE_ROW and SQLITE_DONE included, before it is sorted into row,
  // end or error.
  owner_->Observe(rc);
  if (rc == SQLITE_ROW) {
    *row = true;
    return {};
  }
  *row = false;
  if (rc == SQLITE_DONE) return {};
  return ErrorFromCode(db_, rc);
}

Error Statement::Exec(int64_t* changes) {
  Error err = ForEach([](const Row&) { return Error(); });
  // The count belongs to the connection, so it is read before another statement can replace it.
  // After a failure *changes stays untouched.
  if (!err && changes != nullptr) *changes = sqlite3_changes64(db_);
  return err;
}

}  // namespace db::sqlite
