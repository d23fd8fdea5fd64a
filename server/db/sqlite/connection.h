// Opening a connection to the database file with the settings every
// connection of the system uses: extended result codes, a busy timeout of
// 5000 ms, locking mode NORMAL, synchronous NORMAL and the write-ahead log.
// Foreign-key enforcement and all other settings stay at SQLite's defaults.
// Every connection also has the function casefold (db/casefold.h) that the
// catalogue's searches use, and the exact aggregates of the statistics
// (db/sqlite/exact_sum.h).
//
// WAL is a lasting property of the file (programs that open it later use it
// too). With synchronous NORMAL a commit is not flushed to the disk before
// the next checkpoint, so a power cut may lose the last commits; the file
// stays sound, and the collection asks every terminal again for whatever
// follows its newest stored record, so lost records come back.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "db/sqlite/database.h"

namespace db {

inline constexpr int kBusyTimeoutMs = 5000;

common::Error OpenConnection(const std::string& path, std::unique_ptr<sqlite::Database>* out);

}  // namespace db
