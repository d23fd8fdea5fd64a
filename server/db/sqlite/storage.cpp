// Opening the storage: connection, the file's lock, migrations, statement
// set; its readiness check and the summaries' folding step.
#include "db/sqlite/storage.h"

#include "db/sqlite/connection.h"
#include "db/sqlite/log.h"
#include "db/sqlite/open.h"

namespace db {

Error SqliteStorage::Open(const std::string& path, std::unique_ptr<SqliteStorage>* out,
                          StoreLock lock) {
  std::unique_ptr<sqlite::Database> conn;
  Error err = OpenConnection(path, &conn);
  std::unique_ptr<SqliteStorage> s;
  if (!err) {
    s.reset(new SqliteStorage(std::move(conn)));
    // The connection has created the file; the lock comes before the
    // migrations, so that a second server changes nothing.
    err = StoreFile::Open(path, lock == StoreLock::kServer, &s->file);
    if (err.Is(ErrStoreInUse)) return err;
  }
  if (!err) {
    s->db->ReportTo(&s->health);
    err = s->migrate();
  }
  if (!err) err = s->prepare();
  if (err) {
    Log().Error(err);
    return err;
  }
  *out = std::move(s);
  return {};
}

SqliteStorage::~SqliteStorage() = default;

Error SqliteStorage::CheckReachable() { return file->Check(); }

Error SqliteStorage::FoldStep(bool* done) { return summaries->Step(done); }

Error NewSqlite3(const std::string& path, std::unique_ptr<Storage>* out, StoreLock lock) {
  std::unique_ptr<SqliteStorage> s;
  if (Error err = SqliteStorage::Open(path, &s, lock)) return err;
  *out = std::move(s);
  return {};
}

}  // namespace db
