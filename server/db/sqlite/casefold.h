// The SQL function casefold(X) of store.db's connections: db::FoldCase of
// X's text (db/casefold.h); NULL stays NULL.
#pragma once

#include "common/error.h"

struct sqlite3;

namespace db::sqlite {

// Registers casefold on the connection.
common::Error RegisterCaseFold(sqlite3* db);

}  // namespace db::sqlite
