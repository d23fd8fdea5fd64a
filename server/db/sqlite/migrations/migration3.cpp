/*
 * Copies the rows of two tables into new ones that then take over the old names, since SQLite has
 * no statement that drops a UNIQUE constraint. The index behind each constraint goes away with its
 * old table.
 */
#include "db/sqlite/migrations/migration.h"

namespace db::migrations {

// Rebuilds intervention and position without their UNIQUE(cashid, date).
Migration Migration3() {
  // SELECT * fills the new columns by position, so the new tables must list them in the old order;
  // two swapped INTEGER columns would mix their values without an error.
  return {
      "3",
      {
          "CREATE TABLE _intervention_new ( id INTEGER, cashid INTEGER, date DATETIME NOT NULL, "
          "type INTEGER, duration_access_test INTEGER, duration_attendant_mode INTEGER, "
          "check_status INTEGER, message TEXT, PRIMARY KEY(id) )",
          "CREATE TABLE _position_new ( id INTEGER, cashid INTEGER, date DATETIME NOT NULL, "
          "incashier INTEGER, inedit INTEGER, barcode TEXT, fractional INTEGER, fromscales "
          "INTEGER, visualverify INTEGER, bypassweightcontrol INTEGER, min_age INTEGER, "
          "fuzzyweight INTEGER, lowweight INTEGER, wrongweight INTEGER, notfound INTEGER, "
          "duration_weighting INTEGER, duration_adding INTEGER, duration_placed INTEGER, PRIMARY "
          "KEY(id) )",
          "INSERT INTO _intervention_new SELECT * FROM intervention",
          "INSERT INTO _position_new SELECT * FROM position",
          "DROP TABLE intervention",
          "DROP TABLE position",
          "ALTER TABLE _intervention_new RENAME TO intervention",
          "ALTER TABLE _position_new RENAME TO position",
      },
  };
}

}  // namespace db::migrations
