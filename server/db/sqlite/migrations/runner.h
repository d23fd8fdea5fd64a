// The migration runner: brings a database to the newest schema by applying,
// in order, the known migrations it has not received yet, and records each
// applied migration in the bookkeeping table schema_migrations (id
// varchar(255) primary key, applied_at datetime: the server's local time in
// the database layout).
//
// Plan: the bookkeeping ids are sorted (see IdLess); an id that is not a
// known migration stops the run with "Unable to create migration plan
// because of <id>: unknown migration in database" before anything changes.
// Then the known migrations missing below the highest recorded id (gaps left
// by an older file) run first, then those above it, each in id order.
//
// Each migration runs in its own transaction together with its bookkeeping
// row. A failing statement, insert or commit rolls that migration back and
// stops with "<error> handling <id>"; the migrations committed before it
// stay.
//
// Threads: runs on the caller's thread; nothing else may use the connection
// meanwhile.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/sqlite/database.h"
#include "db/sqlite/migrations/migration.h"

namespace db::migrations {

inline constexpr std::string_view kBookkeepingTable = "schema_migrations";

// Applies the missing migrations of known; *applied (optional) receives
// how many were applied.
common::Error Run(sqlite::Database* db, const std::vector<Migration>& known,
                  int* applied = nullptr);

// Migration id order: as numbers when both ids begin with digits (the
// leading digits are the version) and the versions differ; an id with a
// version before one without; otherwise as text.
bool IdLess(std::string_view a, std::string_view b);

}  // namespace db::migrations
