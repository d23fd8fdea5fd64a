#include "db/sqlite/connection.h"

#include "db/sqlite/casefold.h"
#include "db/sqlite/exact_sum.h"
#include "db/sqlite/merge_parts.h"

namespace db {

common::Error OpenConnection(const std::string& path, std::unique_ptr<sqlite::Database>* out) {
  std::unique_ptr<sqlite::Database> db;
  if (common::Error err = sqlite::Database::Open(path, &db)) return err;
  if (common::Error err = db->SetBusyTimeout(kBusyTimeoutMs)) return err;
  if (common::Error err = db->Exec("PRAGMA locking_mode = NORMAL")) return err;
  // A new file gives the pages of deleted rows back (retention's steps run
  // incremental_vacuum); a file that has tables keeps its mode.
  if (common::Error err = db->Exec("PRAGMA auto_vacuum = INCREMENTAL")) return err;
  if (common::Error err = db->Exec("PRAGMA journal_mode = WAL")) return err;
  if (common::Error err = db->Exec("PRAGMA synchronous = NORMAL")) return err;
  if (common::Error err = sqlite::RegisterCaseFold(db->handle())) return err;
  if (common::Error err = RegisterExactAggregates(db.get())) return err;
  if (common::Error err = summary::RegisterPartFunctions(db.get())) return err;
  *out = std::move(db);
  return {};
}

}  // namespace db
