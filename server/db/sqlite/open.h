// Opening a storage on a store.db file (the SQLite storage, storage.h).
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "db/storage.h"

namespace db {

// Whether an SQLite storage locks its file for the life of the process.
enum class StoreLock : bool {
  kNone,    // other programs (the copy to PostgreSQL, tools) open it beside a server
  kServer,  // the server's own: a second one on the file gets ErrStoreInUse
};

// Opens (creating when missing) the SQLite file, migrates it and prepares
// every statement. Failures are logged under "Sqlite" and returned, but
// for ErrStoreInUse (store_file.h), which is only returned: the caller's
// one line says it.
Error NewSqlite3(const std::string& path, std::unique_ptr<Storage>* out,
                 StoreLock lock = StoreLock::kNone);

}  // namespace db
