// A prepared SQLite statement and the rows it yields.
//
// Parameters are bound by index (numbered from 1, as SQLite numbers them);
// named parameters (":cashid") are found with ParameterIndex. Every run
// (Exec, ForEach, QueryRow) steps the statement to its end and resets it
// afterwards, so no statement keeps a read or write open between calls and
// any failure at the end of a statement (a commit in autocommit mode, a
// constraint checked late) is reported by the run that caused it.
//
// Ownership and threads: a Statement belongs to the Database that prepared
// it and must not outlive it. Neither is safe for concurrent use; the
// storage uses them from one task at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db::sqlite {

class Database;

using common::Error;

// One row of a running statement; valid until the statement steps again or
// is reset. Columns are numbered from 0.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int size() const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int Type(int column) const;
  std::string_view Name(int column) const;
  // The column index of a result column name; -1 when there is none.
  int Index(std::string_view name) const;

  // SQLite's own conversions; callers check Type first where it matters.
  int64_t Int64(int column) const;
  double Double(int column) const;
  // The text (for a blob, its bytes); empty for NULL.
  std::string_view Text(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

// How one record type maps onto a statement's parameters or result columns.
// The record layer (db/records.h) builds it on first use and keeps it here,
// keyed by the record type's field table.
struct FieldPlan {
  const void* key = nullptr;
  std::vector<int> fields;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return stmt_ != nullptr; }
  // The SQL text as prepared.
  const std::string& sql() const { return sql_; }

  // ---- Parameters ----
  int ParameterCount() const;
  // Index of the parameter written ":name" (pass the name without the
  // colon); 0 when the statement has no such parameter. A name used several
  // times in the text is one parameter.
  int ParameterIndex(std::string_view name) const;
  // The parameter's name with its colon; empty for a nameless "?".
  std::string_view ParameterName(int index) const;

  Error BindNull(int index);
  Error BindInt64(int index, int64_t value);
  Error BindDouble(int index, double value);
  Error BindText(int index, std::string_view value);

  // ---- Result columns ----
  int ColumnCount() const;
  std::string_view ColumnName(int column) const;

  // ---- Running ----
  // Ends any earlier run and clears all bindings; call before binding.
  void Reset();
  // Runs to the end, ignoring rows. *changes, when given, receives the
  // number of rows the statement inserted, updated or deleted.
  Error Exec(int64_t* changes = nullptr);
  // Runs to the end, calling f(const Row&) -> Error for every row; the first
  // failure of f or of SQLite ends the run and is returned.
  template <class F>
  Error ForEach(F&& f);
  // Runs to the end, calling f(const Row&) -> Error for the first row only;
  // *found tells whether there was a row.
  template <class F>
  Error QueryRow(F&& f, bool* found);

  FieldPlan& param_plan() { return param_plan_; }
  FieldPlan& column_plan() { return column_plan_; }

 private:
  friend class Database;
  Statement(Database* owner, sqlite3_stmt* stmt, std::string sql);

  // Advances one step; *row is true when a row is ready.
  Error Step(bool* row);
  // Resets the statement after a run; bindings stay.
  void EndRun();
  Error BindResult(int rc);

  Database* owner_ = nullptr;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  FieldPlan param_plan_;
  FieldPlan column_plan_;
};

template <class F>
Error Statement::ForEach(F&& f) {
  struct Guard {
    Statement* s;
    ~Guard() { s->EndRun(); }
  } guard{this};
  for (;;) {
    bool row = false;
    if (Error err = Step(&row)) return err;
    if (!row) return {};
    if (Error err = f(Row(stmt_))) return err;
  }
}

template <class F>
Error Statement::QueryRow(F&& f, bool* found) {
  *found = false;
  return ForEach([&](const Row& row) -> Error {
    if (*found) return {};
    *found = true;
    return f(row);
  });
}

}  // namespace db::sqlite
