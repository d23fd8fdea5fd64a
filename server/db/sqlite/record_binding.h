// Binding records to SQLite statements and scanning rows into them through
// the field tables of db/records.h.
//
// Binding matches a statement's named parameters (":cashid") with the
// fields of that column name; scanning matches result column names. Both
// remember the match per statement (sqlite::FieldPlan), so only the first
// use of a statement with a record type searches the table.
//
// Thread safety: binding and scanning use the statement and follow its rules.
#pragma once

#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "db/records.h"
#include "db/sqlite/statement.h"
#include "db/sqlite/values.h"

namespace db {

namespace internal {

// Finds, for every parameter of st, the field whose column has the
// parameter's name; fails naming the first parameter without one.
common::Error PlanParameters(sqlite::Statement* st, const std::vector<std::string_view>& columns,
                             const void* key);
// Finds, for every result column of st, the field of that column name (-1
// when the record has none; such columns are skipped).
void PlanColumns(sqlite::Statement* st, const std::vector<std::string_view>& columns,
                 const void* key);

}  // namespace internal

// Binds every parameter of st (after st->Reset()) from rec.
template <class R>
common::Error BindRecord(sqlite::Statement* st, const R& rec) {
  std::span<const Field<R>> fields = FieldsOf<R>();
  sqlite::FieldPlan& plan = st->param_plan();
  if (plan.key != fields.data()) {
    if (common::Error err =
            internal::PlanParameters(st, internal::Columns(fields), fields.data())) {
      return err;
    }
  }
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    const Field<R>& f = fields[static_cast<size_t>(plan.fields[i])];
    common::Error err = std::visit(
        [&](auto m) { return BindParam(st, static_cast<int>(i) + 1, rec.*m); }, f.member);
    if (err) return err;
  }
  return {};
}

// Reads the current row of st into the fields of rec named by the columns.
template <class R>
common::Error ScanRecord(sqlite::Statement* st, const sqlite::Row& row, R* rec) {
  std::span<const Field<R>> fields = FieldsOf<R>();
  sqlite::FieldPlan& plan = st->column_plan();
  if (plan.key != fields.data())
    internal::PlanColumns(st, internal::Columns(fields), fields.data());
  for (size_t c = 0; c < plan.fields.size(); ++c) {
    if (plan.fields[c] < 0) continue;
    const Field<R>& f = fields[static_cast<size_t>(plan.fields[c])];
    common::Error err = std::visit(
        [&](auto m) { return ReadColumn(row, static_cast<int>(c), &(rec->*m)); }, f.member);
    if (err) return err;
  }
  return {};
}

// Runs st with params bound and reads the first row, if any, into *out.
template <class P, class R>
common::Error QueryRecord(sqlite::Statement* st, const P& params, R* out, bool* found) {
  st->Reset();
  if (common::Error err = BindRecord(st, params)) return err;
  return st->QueryRow([&](const sqlite::Row& row) { return ScanRecord(st, row, out); }, found);
}

// Runs st with params bound and appends every row to *out.
template <class P, class R>
common::Error QueryRecords(sqlite::Statement* st, const P& params, std::vector<R>* out) {
  st->Reset();
  if (common::Error err = BindRecord(st, params)) return err;
  return st->ForEach([&](const sqlite::Row& row) {
    R rec;
    common::Error err = ScanRecord(st, row, &rec);
    if (!err) out->push_back(std::move(rec));
    return err;
  });
}

// Runs a statement without parameters and appends every row to *out.
template <class R>
common::Error QueryRecords(sqlite::Statement* st, std::vector<R>* out) {
  st->Reset();
  return st->ForEach([&](const sqlite::Row& row) {
    R rec;
    common::Error err = ScanRecord(st, row, &rec);
    if (!err) out->push_back(std::move(rec));
    return err;
  });
}

// Runs st with params bound, ignoring rows; *changes (optional) receives
// the number of rows changed.
template <class P>
common::Error ExecRecord(sqlite::Statement* st, const P& params, int64_t* changes = nullptr) {
  st->Reset();
  if (common::Error err = BindRecord(st, params)) return err;
  return st->Exec(changes);
}

}  // namespace db
