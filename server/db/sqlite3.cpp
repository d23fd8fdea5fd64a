// Opening the storage: connection, migrations, statement set.
#include "db/sqlite3.h"

#include "db/connection.h"
#include "db/log.h"

namespace db {

// Connection, migration and preparation run in that order, each skipped once an earlier one
// failed; *out is set only when all three succeeded.
Error sqliteStorage::Open(const std::string& path, std::unique_ptr<sqliteStorage>* out) {
  std::unique_ptr<sqlite::Database> conn;
  Error err = OpenConnection(path, &conn);
  std::unique_ptr<sqliteStorage> s;
  if (!err) {
    s.reset(new sqliteStorage(std::move(conn)));
    err = s->migrate();
  }
  // SQLite resolves tables and columns while preparing, so the schema has to be current first.
  if (!err) err = s->prepare();
  if (err) {
    Log().Error(err);
    return err;
  }
  *out = std::move(s);
  return {};
}

sqliteStorage::~sqliteStorage() = default;

Error NewSqlite3(const std::string& path, std::unique_ptr<Storage>* out) {
  std::unique_ptr<sqliteStorage> s;
  if (Error err = sqliteStorage::Open(path, &s)) return err;
  *out = std::move(s);
  return {};
}

}  // namespace db
