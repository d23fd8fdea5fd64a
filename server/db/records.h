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
// Each storage binds and scans records through these tables in its own
// layer (db/sqlite/record_binding.h, db/postgres/records.h).
//
// Thread safety: the tables are immutable once built (on first use, which is
// thread-safe).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "db/types.h"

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
std::span<const Field<StoreWithCashs>> FieldsOf<StoreWithCashs>();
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

template <class R>
std::vector<std::string_view> Columns(std::span<const Field<R>> fields) {
  std::vector<std::string_view> out;
  out.reserve(fields.size());
  for (const Field<R>& f : fields) out.push_back(f.column);
  return out;
}

}  // namespace internal

// Raises every negative duration field of rec to zero.
template <class R>
void ClampDurations(R* rec) {
  for (const Field<R>& f : FieldsOf<R>()) {
    if ((f.flags & kDuration) == 0) continue;
    int64_t& d = rec->*std::get<int64_t R::*>(f.member);
    if (d < 0) d = 0;
  }
}

}  // namespace db
