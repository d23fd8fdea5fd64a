/*
 * Builds the first schema as SQL text; nothing runs until the runner executes the statements in
 * list order. Terminals refer to stores by storeid, the event tables refer to terminals by cashid,
 * and document_payment refers to documents by docid. No foreign key is declared, so deleting a
 * parent row leaves its dependent rows behind. A file that has recorded id 1 does not run this
 * list again, so a change here reaches only files still without it.
 */
#include "db/sqlite/migrations/migration.h"

namespace db::migrations {

Migration Migration1() {
  // UNIQUE(cashid, date) lets a terminal keep one row per date in ad, document, intervention and
  // position. The session_duration view swaps the whole seconds of %S for %f to keep the fraction,
  // takes the difference in milliseconds and multiplies it by 1000000 for nanoseconds: 10:00:00.25
  // to 10:00:01 gives 750, then 750000000.
  return {
      "1",
      {
          "CREATE TABLE cash ( cashid INTEGER, name TEXT NOT NULL UNIQUE, storeid INTEGER, address "
          "TEXT NOT NULL UNIQUE, PRIMARY KEY(cashid) )",
          "CREATE TABLE store ( storeid INTEGER, name TEXT NOT NULL UNIQUE, PRIMARY KEY(storeid) )",
          "CREATE VIEW cash_store AS SELECT cash.cashid, cash.name, store.name AS store, "
          "cash.address, cash.storeid FROM cash JOIN store ON cash.storeid=store.storeid",
          "CREATE TABLE ad ( id INTEGER, cashid INTEGER, date DATETIME NOT NULL, duration INTEGER, "
          "name TEXT NOT NULL, path TEXT NOT NULL, number INTEGER, target_duration INTEGER, "
          "screen_index INTEGER, PRIMARY KEY(id), UNIQUE(cashid, date) )",
          "CREATE TABLE document ( id INTEGER, cashid INTEGER, date DATETIME NOT NULL, duration "
          "INTEGER, duration_forming INTEGER, duration_payment INTEGER, duration_processing "
          "INTEGER, duration_access_test INTEGER, duration_attendant_mode INTEGER, sum INTEGER, "
          "positions INTEGER, help INTEGER, cashier INTEGER, bags INTEGER, client_card INTEGER, "
          "closed INTEGER, PRIMARY KEY(id), UNIQUE(cashid, date) )",
          "CREATE TABLE document_payment ( id INTEGER, docid INTEGER, code INTEGER, type INTEGER, "
          "sum INTEGER, PRIMARY KEY(id) )",
          "CREATE TABLE intervention ( id INTEGER, cashid INTEGER, date DATETIME NOT NULL, type "
          "INTEGER, duration_access_test INTEGER, duration_attendant_mode INTEGER, check_status "
          "INTEGER, message TEXT, PRIMARY KEY(id), UNIQUE(cashid, date) )",
          "CREATE TABLE position ( id INTEGER, cashid INTEGER, date DATETIME NOT NULL, incashier "
          "INTEGER, inedit INTEGER, barcode TEXT, fractional INTEGER, fromscales INTEGER, "
          "visualverify INTEGER, bypassweightcontrol INTEGER, min_age INTEGER, fuzzyweight "
          "INTEGER, lowweight INTEGER, wrongweight INTEGER, notfound INTEGER, duration_weighting "
          "INTEGER, duration_adding INTEGER, duration_placed INTEGER, PRIMARY KEY(id), "
          "UNIQUE(cashid, date) )",
          "CREATE TABLE session ( id INTEGER, cashid INTEGER, begin DATETIME NOT NULL, end "
          "DATETIME NOT NULL, PRIMARY KEY(id), UNIQUE(cashid, begin) )",
          "CREATE VIEW session_duration AS SELECT id, cashid, begin, end, CAST( ( "
          "strftime('%s',end) - strftime('%S',end) + strftime('%f',end) ) * 1000 - ( "
          "strftime('%s',begin) - strftime('%S',begin) + strftime('%f',begin) ) * 1000 AS "
          "INTEGER)*1000000 AS duration FROM session",
      },
  };
}

}  // namespace db::migrations
