#include "db/migrations/migration.h"
#include "db/migrations/runner.h"
#include "db/sqlite3.h"

namespace db {

Error sqliteStorage::migrate() {
  return migrations::Run(db.get(), {migrations::Migration1(), migrations::Migration2(),
                                    migrations::Migration3(), migrations::Migration4()});
}

}  // namespace db
