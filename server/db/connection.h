// Opening a connection to the database file with the settings every
// connection of the system uses: extended result codes, a busy timeout of
// 5000 ms, locking mode NORMAL and synchronous NORMAL. Journal mode,
// foreign-key enforcement and all other settings stay at SQLite's defaults.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "db/sqlite/database.h"

namespace db {

inline constexpr int kBusyTimeoutMs = 5000;

common::Error OpenConnection(const std::string& path, std::unique_ptr<sqlite::Database>* out);

}  // namespace db
