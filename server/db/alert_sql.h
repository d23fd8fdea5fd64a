// The statements of the alerts' tables (db/alert_records.h), one text for
// both backends (named parameters, every one cast to its column's type so
// that PostgreSQL needs no guess), and the tables themselves, made on open
// outside the migration bookkeeping as store_time is: a server that knows
// only the migrations still opens the database and never looks at them.
#pragma once

#include <cstddef>
#include <string_view>

#include "db/core/backend.h"

namespace db {

// Whether the statement id is one of the alerts', and its place among them.
bool IsAlertSql(core::Sql sql);
size_t AlertSqlIndex(core::Sql sql);
inline constexpr size_t kAlertSqlCount =
    static_cast<size_t>(core::Sql::kAlertLast) - static_cast<size_t>(core::Sql::kAlertFirst) + 1;

// The text of an alerts' statement.
std::string_view AlertSqlText(core::Sql sql);

// The statements that make the tables when missing, in order.
std::span<const std::string_view> AlertTablesSqlite();
std::span<const std::string_view> AlertTablesPostgres();

}  // namespace db
