// Field tables: one table per record type names, for each field in
// declaration order, its database column, its JSON key and its member. The
// tables drive parameter binding, row scanning and the JSON writer, so a
// record's column names and keys are written down exactly once.
//
// Rules carried by the tables:
//   - a field with no column is never bound nor read; a field with no JSON
//     key is never written to JSON;
//   - fields of an embedded record stand where the record is embedded (the
//     table of CashWithStore begins with the table of Cash);
//   - fields flagged kDuration are durations (negative values are raised to
//     zero by ClampDurations); kOmitEmpty leaves an empty text out of JSON;
//     kWriteOnly fields are written to JSON but never read from it (the
//     routes that take them read them with rules of their own).
//
// Binding matches a statement's named parameters (":cashid") with the
// fields of that column name; scanning matches result column names. Both
// remember the match per statement (sqlite::FieldPlan), so only the first
// use of a statement with a record type searches the table.
//
// Thread safety: the tables are immutable once built (on first use, which is
// thread-safe); binding and scanning use the statement and follow its rules.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "db/sqlite/statement.h"
#include "db/types.h"
#include "db/values.h"

namespace db {

enum FieldFlag : uint8_t {
  kDuration = 1,
  kOmitEmpty = 2,
  kWriteOnly = 4,
};

template <class R>
struct Field {
  using Member =
      std::variant<int64_t R::*, int32_t R::*, uint32_t R::*, uint64_t R::*, bool R::*,
                   std::string R::*, Time R::*, NullString R::*, std::vector<DocumentPayment> R::*,
                   std::optional<hours::OpeningHours> R::*>;

  std::string_view column;  // empty: not stored in a column of its own
  std::string_view json;    // empty: never written to JSON
  Member member;
  uint8_t flags = 0;
};

// The field table of R, in field order.
template <class R>
std::span<const Field<R>> FieldsOf();

template <>
std::span<const Field<Cash>> FieldsOf<Cash>();
template <>
std::span<const Field<CashWithStore>> FieldsOf<CashWithStore>();
template <>
std::span<const Field<Store>> FieldsOf<Store>();
template <>
std::span<const Field<Ad>> FieldsOf<Ad>();
template <>
std::span<const Field<Document>> FieldsOf<Document>();
template <>
std::span<const Field<DocumentPayment>> FieldsOf<DocumentPayment>();
template <>
std::span<const Field<Intervention>> FieldsOf<Intervention>();
template <>
std::span<const Field<Position>> FieldsOf<Position>();
template <>
std::span<const Field<Session>> FieldsOf<Session>();

// The table of Base's fields as fields of Derived (for embedding).
template <class Derived, class Base>
std::vector<Field<Derived>> Embed(std::span<const Field<Base>> base) {
  std::vector<Field<Derived>> out;
  out.reserve(base.size());
  for (const Field<Base>& f : base) {
    out.push_back(Field<Derived>{
        f.column, f.json,
        std::visit([](auto m) -> typename Field<Derived>::Member { return m; }, f.member),
        f.flags});
  }
  return out;
}

namespace internal {

// Finds, for every parameter of st, the field whose column has the
// parameter's name; fails naming the first parameter without one.
common::Error PlanParameters(sqlite::Statement* st, const std::vector<std::string_view>& columns,
                             const void* key);
// Finds, for every result column of st, the field of that column name (-1
// when the record has none; such columns are skipped).
void PlanColumns(sqlite::Statement* st, const std::vector<std::string_view>& columns,
                 const void* key);

template <class R>
std::vector<std::string_view> Columns(std::span<const Field<R>> fields) {
  std::vector<std::string_view> out;
  out.reserve(fields.size());
  for (const Field<R>& f : fields) out.push_back(f.column);
  return out;
}

}  // namespace internal

// A list of payments has no column; these complete the overload sets for the
// field visitors and are never reached for a field without a column.
inline common::Error BindParam(sqlite::Statement*, int, const std::vector<DocumentPayment>&) {
  return common::Error::New("список платежей не хранится в столбце");
}
inline common::Error ReadColumn(const sqlite::Row&, int, std::vector<DocumentPayment>*) {
  return common::Error::New("список платежей не хранится в столбце");
}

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

// Raises every negative duration field of rec to zero.
template <class R>
void ClampDurations(R* rec) {
  for (const Field<R>& f : FieldsOf<R>()) {
    if ((f.flags & kDuration) == 0) continue;
    int64_t& d = rec->*std::get<int64_t R::*>(f.member);
    if (d < 0) d = 0;
  }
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
