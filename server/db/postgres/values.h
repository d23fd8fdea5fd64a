// The values of the storage's types as PostgreSQL parameters and result
// texts. The encodings follow the SQLite columns (db/sqlite/values.h): integers
// and flags (1 or 0) as bigint, times as text in the database layout
// (common::FormatDb, read back with common::ParseDb), nullable texts as text
// or NULL, opening hours as their text form or NULL (db/stored_hours.h).
// A uint64 above the signed 64-bit range cannot be stored; an
// Int128 is read from a numeric's decimal text (the exact sums).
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
#include "db/postgres/pq.h"
#include "db/types.h"
#include "hours/hours.h"

namespace db::pg {

common::Error ReadColumn(const Row& row, int column, int64_t* out);
common::Error ReadColumn(const Row& row, int column, int32_t* out);
common::Error ReadColumn(const Row& row, int column, uint32_t* out);
common::Error ReadColumn(const Row& row, int column, uint64_t* out);
common::Error ReadColumn(const Row& row, int column, common::Int128* out);
common::Error ReadColumn(const Row& row, int column, bool* out);
common::Error ReadColumn(const Row& row, int column, double* out);
common::Error ReadColumn(const Row& row, int column, std::string* out);
common::Error ReadColumn(const Row& row, int column, common::Time* out);
common::Error ReadColumn(const Row& row, int column, NullString* out);
// An integer or NULL (nullopt).
common::Error ReadColumn(const Row& row, int column, std::optional<int64_t>* out);
common::Error ReadColumn(const Row& row, int column, std::optional<hours::OpeningHours>* out);
// A list of payments has no column; never reached for a stored field.
common::Error ReadColumn(const Row& row, int column, std::vector<DocumentPayment>* out);

common::Error ParamOf(int64_t v, Param* out);
common::Error ParamOf(int32_t v, Param* out);
common::Error ParamOf(uint32_t v, Param* out);
common::Error ParamOf(uint64_t v, Param* out);
common::Error ParamOf(bool v, Param* out);
common::Error ParamOf(double v, Param* out);
common::Error ParamOf(const std::string& v, Param* out);
common::Error ParamOf(const common::Time& v, Param* out);
common::Error ParamOf(const NullString& v, Param* out);
common::Error ParamOf(const std::optional<hours::OpeningHours>& v, Param* out);
common::Error ParamOf(const std::vector<DocumentPayment>& v, Param* out);

}  // namespace db::pg
