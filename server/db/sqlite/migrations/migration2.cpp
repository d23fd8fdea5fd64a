#include "db/sqlite/migrations/migration.h"

namespace db::migrations {

// Rebuilds cash and store, keeping their rows and ids. The copies rely on
// the column order of the old tables; the new cash-server ids start NULL.
// The view is dropped before the tables it reads and made again after.
Migration Migration2() {
  return {
      "2",
      {
          "CREATE TABLE _cash_new ( cashid INTEGER, name TEXT NOT NULL, storeid INTEGER, address "
          "TEXT NOT NULL UNIQUE, cs_cashid TEXT UNIQUE, PRIMARY KEY(cashid), UNIQUE(storeid, "
          "name) )",
          "CREATE TABLE _store_new ( storeid INTEGER, name TEXT NOT NULL UNIQUE, cs_storeid TEXT "
          "UNIQUE, PRIMARY KEY(storeid) )",
          "INSERT INTO _cash_new(cashid, name, storeid, address) SELECT * FROM cash",
          "INSERT INTO _store_new(storeid, name) SELECT * FROM store",
          "DROP VIEW cash_store",
          "DROP TABLE cash",
          "DROP TABLE store",
          "ALTER TABLE _cash_new RENAME TO cash",
          "ALTER TABLE _store_new RENAME TO store",
          "CREATE VIEW cash_store AS SELECT cash.cashid, cash.name, store.name AS store, "
          "cash.address, cash.storeid, cash.cs_cashid, store.cs_storeid FROM cash JOIN store ON "
          "cash.storeid=store.storeid",
      },
  };
}

}  // namespace db::migrations
