// The column encodings of stored values: how a field of a record is bound
// to a statement parameter and read back from a result column.
//
//   integers    INTEGER; reading accepts an integral REAL or a decimal TEXT
//               as well, and fails on NULL or on a value out of the field's
//               range (an unsigned field never holds a negative number)
//   uint64      values above the signed 64-bit range cannot be stored
//   Int128      read only (the exact sums, db/sqlite/exact_sum.h): an INTEGER,
//               or the decimal TEXT of a value beyond 64 bits
//   bool        INTEGER 1 or 0; reading accepts 1/0 and the texts of true
//               and false
//   double      REAL; reading accepts INTEGER and numeric TEXT
//   text        TEXT; reading gives numbers in decimal and NULL as empty
//   Time        TEXT in the database layout (common::FormatDb); reading
//               parses text with common::ParseDb (unparseable text is the
//               zero time) and takes an INTEGER as Unix seconds or
//               milliseconds (common::FromDbInteger)
//   NullString  TEXT or NULL; reading takes only TEXT as a valid value,
//               anything else as not valid (never an error)
//   hours       TEXT in the form of hours::Format, or NULL for none;
//               reading takes text that is no such form as none
//               (db/stored_hours.h; never an error)
//
// Reading errors name the column; they are plain common::Error values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/int128.h"
#include "common/time.h"
#include "db/sqlite/statement.h"
#include "db/types.h"
#include "hours/hours.h"

namespace db {

common::Error ReadColumn(const sqlite::Row& row, int column, int64_t* out);
common::Error ReadColumn(const sqlite::Row& row, int column, int32_t* out);
common::Error ReadColumn(const sqlite::Row& row, int column, uint32_t* out);
common::Error ReadColumn(const sqlite::Row& row, int column, uint64_t* out);
common::Error ReadColumn(const sqlite::Row& row, int column, common::Int128* out);
common::Error ReadColumn(const sqlite::Row& row, int column, bool* out);
common::Error ReadColumn(const sqlite::Row& row, int column, double* out);
common::Error ReadColumn(const sqlite::Row& row, int column, std::string* out);
common::Error ReadColumn(const sqlite::Row& row, int column, common::Time* out);
common::Error ReadColumn(const sqlite::Row& row, int column, NullString* out);
// An integer or NULL (nullopt).
common::Error ReadColumn(const sqlite::Row& row, int column, std::optional<int64_t>* out);
common::Error ReadColumn(const sqlite::Row& row, int column,
                         std::optional<hours::OpeningHours>* out);

common::Error BindParam(sqlite::Statement* st, int index, int64_t v);
common::Error BindParam(sqlite::Statement* st, int index, int32_t v);
common::Error BindParam(sqlite::Statement* st, int index, uint32_t v);
common::Error BindParam(sqlite::Statement* st, int index, uint64_t v);
common::Error BindParam(sqlite::Statement* st, int index, bool v);
common::Error BindParam(sqlite::Statement* st, int index, double v);
common::Error BindParam(sqlite::Statement* st, int index, const std::string& v);
common::Error BindParam(sqlite::Statement* st, int index, const common::Time& v);
common::Error BindParam(sqlite::Statement* st, int index, const NullString& v);
common::Error BindParam(sqlite::Statement* st, int index,
                        const std::optional<hours::OpeningHours>& v);

// A list of payments has no column; these complete the overload sets for the
// field visitors and are never reached for a field without a column.
inline common::Error BindParam(sqlite::Statement*, int, const std::vector<DocumentPayment>&) {
  return common::Error::New("список платежей не хранится в столбце");
}
inline common::Error ReadColumn(const sqlite::Row&, int, std::vector<DocumentPayment>*) {
  return common::Error::New("список платежей не хранится в столбце");
}

}  // namespace db
