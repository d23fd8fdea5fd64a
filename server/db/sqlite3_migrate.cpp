#include "db/log.h"
#include "db/migrations/migration.h"
#include "db/migrations/runner.h"
#include "db/sqlite3.h"

namespace db {
namespace {

// Indexes the fixed migrations do not make (the summary tables are made
// beside them, db/summary). They live outside the migration bookkeeping, so a server that knows
// only those migrations still opens the file (and keeps the indexes up to date as it writes).
struct Index {
  const char* name;
  const char* create;
};
constexpr Index kIndexes[] = {
    // The newest-record look-ups of every request cycle: without these they
    // scan a whole table (the unique keys of the other kinds serve them).
    {"intervention_cashid_date",
     "CREATE INDEX intervention_cashid_date ON intervention (cashid, date)"},
    {"position_cashid_date", "CREATE INDEX position_cashid_date ON position (cashid, date)"},
    // A receipt's payments, read with the newest receipt of every cycle.
    {"document_payment_docid", "CREATE INDEX document_payment_docid ON document_payment (docid)"},
    // The raw edges of a statistics window around its summarised buckets.
    {"ad_date", "CREATE INDEX ad_date ON ad (date)"},
    {"document_date", "CREATE INDEX document_date ON document (date)"},
    {"intervention_date", "CREATE INDEX intervention_date ON intervention (date)"},
    {"position_date", "CREATE INDEX position_date ON position (date)"},
    {"session_begin", "CREATE INDEX session_begin ON session (begin)"},
    // Sessions that end before they begin are never summarised; this finds
    // them.
    {"session_reversed", "CREATE INDEX session_reversed ON session (begin) WHERE end < begin"},
};

// Makes the index unless the file has it (CREATE INDEX IF NOT EXISTS would
// not tell the log that a long build on a big file is under way).
Error EnsureIndex(sqlite::Database* db, const Index& index) {
  sqlite::Statement exists;
  if (Error err =
          db->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1", &exists)) {
    return err;
  }
  if (Error err = exists.BindText(1, index.name)) return err;
  bool found = false;
  if (Error err = exists.QueryRow([](const sqlite::Row&) { return Error(); }, &found)) {
    return err;
  }
  if (found) return {};
  Log().Debugf("Создание индекса %s", index.name);
  return db->Exec(index.create);
}

}  // namespace

Error sqliteStorage::migrate() {
  if (Error err = migrations::Run(db.get(), {migrations::Migration1(), migrations::Migration2(),
                                             migrations::Migration3(), migrations::Migration4()})) {
    return err;
  }
  for (const Index& index : kIndexes) {
    if (Error err = EnsureIndex(db.get(), index)) return err;
  }
  return {};
}

}  // namespace db
