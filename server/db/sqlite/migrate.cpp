#include <string>
#include <vector>

#include "db/sqlite/log.h"
#include "db/sqlite/migrations/migration.h"
#include "db/sqlite/migrations/runner.h"
#include "db/sqlite/storage.h"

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

// The highest terminal and store ids ever given, so that a removed one's id
// is never given again (a new row would otherwise get the largest id in use
// plus one, the removed one's if it was the largest). Kept outside the
// migration bookkeeping, like the indexes: a server that knows only the
// migrations still opens the file, and the triggers keep the table up to
// date whoever adds a row. On every open the table is raised to the
// highest id the file shows: the catalogue, the records of terminals
// removed since (for a file an older server wrote), and SQLite's own
// sequence should a table ever have used one.
Error EnsureIdHighs(sqlite::Database* db) {
  const char* kTable =
      "CREATE TABLE IF NOT EXISTS id_high (name TEXT PRIMARY KEY, high INTEGER NOT NULL)";
  const char* kTriggers[] = {
      "CREATE TRIGGER IF NOT EXISTS cash_id_high AFTER INSERT ON cash BEGIN UPDATE id_high SET "
      "high = NEW.cashid WHERE name = 'cash' AND high < NEW.cashid; END",
      "CREATE TRIGGER IF NOT EXISTS store_id_high AFTER INSERT ON store BEGIN UPDATE id_high SET "
      "high = NEW.storeid WHERE name = 'store' AND high < NEW.storeid; END",
  };
  if (Error err = db->Exec(kTable)) return err;
  for (const char* trigger : kTriggers) {
    if (Error err = db->Exec(trigger)) return err;
  }
  sqlite::Statement has_sequence;
  if (Error err = db->Prepare(
          "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'",
          &has_sequence)) {
    return err;
  }
  bool sequence = false;
  if (Error err = has_sequence.QueryRow([](const sqlite::Row&) { return Error(); }, &sequence)) {
    return err;
  }
  struct Key {
    const char* name;
    std::vector<std::string> uses;  // table.column pairs that hold the id
  };
  const Key kKeys[] = {
      {"cash",
       {"cash.cashid", "ad.cashid", "document.cashid", "intervention.cashid", "position.cashid",
        "session.cashid"}},
      {"store", {"store.storeid", "cash.storeid"}},
  };
  for (const Key& key : kKeys) {
    std::string highest = "MAX(0";
    for (const std::string& use : key.uses) {
      const size_t dot = use.find('.');
      highest +=
          ", (SELECT IFNULL(MAX(" + use.substr(dot + 1) + "), 0) FROM " + use.substr(0, dot) + ")";
    }
    if (sequence) {
      highest += std::string(", (SELECT IFNULL(MAX(seq), 0) FROM sqlite_sequence WHERE name = '") +
                 key.name + "')";
    }
    highest += ")";
    if (Error err = db->Exec(std::string("INSERT INTO id_high (name, high) VALUES ('") + key.name +
                             "', " + highest +
                             ") ON CONFLICT(name) DO UPDATE SET high = MAX(high, excluded.high)")) {
      return err;
    }
  }
  return {};
}

// The time each store keeps: its zone and opening hours (db/stored_hours.h),
// a row per store that has either. Kept outside the migration bookkeeping,
// like the highest ids: a server that knows only the migrations still opens
// the file (and, not knowing the table, reads every store as keeping the
// chain's time). The trigger removes a store's row with the store, whoever
// removes it.
Error EnsureStoreTime(sqlite::Database* db) {
  if (Error err = db->Exec("CREATE TABLE IF NOT EXISTS store_time (storeid INTEGER PRIMARY KEY, "
                           "zone TEXT, hours TEXT)")) {
    return err;
  }
  return db->Exec(
      "CREATE TRIGGER IF NOT EXISTS store_time_remove AFTER DELETE ON store BEGIN DELETE FROM "
      "store_time WHERE storeid = OLD.storeid; END");
}

// The alerts' tables (db/alert_sql.h), kept outside the migration
// bookkeeping as store_time is.
Error EnsureAlertTables(sqlite::Database* db) {
  for (std::string_view sql : AlertTablesSqlite()) {
    if (Error err = db->Exec(std::string(sql))) return err;
  }
  return {};
}

}  // namespace

Error SqliteStorage::migrate() {
  if (Error err = migrations::Run(db.get(), {migrations::Migration1(), migrations::Migration2(),
                                             migrations::Migration3(), migrations::Migration4()})) {
    return err;
  }
  for (const Index& index : kIndexes) {
    if (Error err = EnsureIndex(db.get(), index)) return err;
  }
  if (Error err = EnsureIdHighs(db.get())) return err;
  if (Error err = EnsureStoreTime(db.get())) return err;
  return EnsureAlertTables(db.get());
}

}  // namespace db
