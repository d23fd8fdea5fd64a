// The records' field tables (db/records.h) over the PostgreSQL layer: a
// statement's named parameters are filled from the fields of that column
// name, a row's columns are read into the fields of that column name.
#pragma once

#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/core/backend.h"
#include "db/postgres/pq.h"
#include "db/postgres/values.h"
#include "db/records.h"

namespace db::pg {

// The parameters of st taken from rec; fails naming the first parameter
// that no field stands for.
template <class R>
common::Error ParamsOf(const Statement& st, const R& rec, std::vector<Param>* out) {
  std::span<const Field<R>> fields = FieldsOf<R>();
  out->assign(st.names.size(), std::nullopt);
  for (size_t i = 0; i < st.names.size(); ++i) {
    const Field<R>* field = nullptr;
    for (const Field<R>& f : fields) {
      if (f.column == st.names[i]) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) return common::Error::New("нет значения для параметра :" + st.names[i]);
    common::Error err =
        std::visit([&](auto m) { return ParamOf(rec.*m, &(*out)[i]); }, field->member);
    if (err) return err;
  }
  return {};
}

// The same for a record seen through its field table (db/core/backend.h),
// taking a parameter from `extra` (by name) first when given.
common::Error ParamsOf(const Statement& st, core::RecordRef rec, std::vector<Param>* out,
                       const NamedParams* extra = nullptr);

// Reads the row's columns into the fields of rec of those names; columns
// no field stands for are skipped.
template <class R>
common::Error ScanRecord(const Row& row, R* rec) {
  std::span<const Field<R>> fields = FieldsOf<R>();
  for (int c = 0; c < row.size(); ++c) {
    const std::string_view name = row.Name(c);
    for (const Field<R>& f : fields) {
      if (f.column.empty() || f.column != name) continue;
      common::Error err =
          std::visit([&](auto m) { return ReadColumn(row, c, &(rec->*m)); }, f.member);
      if (err) return err;
      break;
    }
  }
  return {};
}

// Runs st with params bound and reads the first row, if any, into *out.
template <class P, class R>
common::Error QueryRecord(Connection* conn, const Statement& st, const P& params, R* out,
                          bool* found) {
  std::vector<Param> values;
  if (common::Error err = ParamsOf(st, params, &values)) return err;
  *found = false;
  return conn->Query(st, values, [&](const Row& row) -> common::Error {
    if (*found) return {};
    *found = true;
    return ScanRecord(row, out);
  });
}

// Runs st with params bound and appends every row to *out.
template <class P, class R>
common::Error QueryRecords(Connection* conn, const Statement& st, const P& params,
                           std::vector<R>* out) {
  std::vector<Param> values;
  if (common::Error err = ParamsOf(st, params, &values)) return err;
  return conn->Query(st, values, [&](const Row& row) -> common::Error {
    R rec;
    common::Error err = ScanRecord(row, &rec);
    if (!err) out->push_back(std::move(rec));
    return err;
  });
}

// Runs st with params bound, ignoring rows; *changes (optional) receives
// the number of rows changed.
template <class P>
common::Error ExecRecord(Connection* conn, const Statement& st, const P& params,
                         int64_t* changes = nullptr) {
  std::vector<Param> values;
  if (common::Error err = ParamsOf(st, params, &values)) return err;
  return conn->Query(st, values, nullptr, changes);
}

}  // namespace db::pg
