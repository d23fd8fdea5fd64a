// SqliteStorage's retirement step: a step of old rows deleted
// (summary::Fold::Retire), then the file's free pages handed back.
//
// A file made with auto_vacuum INCREMENTAL (every new one) gives back a
// bounded number of pages after each step. A file made before keeps its
// free pages for the rows that follow (it stops growing, never shrinks)
// until it is converted, which rewrites the whole file (VACUUM) and holds
// the connection meanwhile: done here only for a file of at most
// kConvertBytes; a larger one is left as it is, with the advice in the log
// to convert it while the server is stopped.
#include "db/sqlite/log.h"
#include "db/sqlite/storage.h"

namespace db {
namespace {

constexpr int64_t kConvertBytes = 64 << 20;
// Pages given back per step at most: 8 MB of 4 KB pages.
constexpr int64_t kVacuumPages = 2048;

Error IntegerPragma(sqlite::Database* db, const std::string& name, int64_t* out) {
  sqlite::Statement st;
  bool found = false;
  Error err = db->Prepare("PRAGMA " + name, &st);
  if (!err) {
    err = st.QueryRow(
        [&](const sqlite::Row& r) {
          *out = r.Int64(0);
          return Error();
        },
        &found);
  }
  return err;
}

}  // namespace

Error SqliteStorage::RetireStep(const std::string& before, int64_t* removed) {
  Error err = summaries->Retire(before, summary::Fold::kRetireRows, removed);
  if (!err && *removed > 0) err = reclaim();
  return err;
}

Error SqliteStorage::reclaim() {
  if (!autoVacuum) {
    int64_t mode = 0;
    if (Error err = IntegerPragma(db.get(), "auto_vacuum", &mode)) return err;
    autoVacuum = mode;
  }
  if (*autoVacuum == 0) {
    int64_t pages = 0, size = 0;
    Error err = IntegerPragma(db.get(), "page_count", &pages);
    if (!err) err = IntegerPragma(db.get(), "page_size", &size);
    if (err) return err;
    if (pages * size > kConvertBytes) {
      if (!vacuumAdvised) {
        Log().Warnf(
            "Файл базы данных создан без возврата места: удалённые старые записи освобождают "
            "место для новых, но файл не уменьшается. Чтобы файл уменьшался, остановите сервер и "
            "выполните: sqlite3 store.db \"PRAGMA auto_vacuum = INCREMENTAL; VACUUM;\"");
        vacuumAdvised = true;
      }
      return {};
    }
    Log().Info("Файл базы данных переводится в режим возврата места (VACUUM)");
    err = db->Exec("PRAGMA auto_vacuum = INCREMENTAL");
    if (!err) err = db->Exec("VACUUM");
    if (!err) err = IntegerPragma(db.get(), "auto_vacuum", &pages);
    if (err) return err;
    autoVacuum = pages;
    return {};
  }
  return db->Exec("PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")");
}

}  // namespace db
