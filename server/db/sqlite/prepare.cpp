// The statement set: every SQL text the storage runs, prepared once at
// start-up in a fixed order (the fixed statements, then the statistics
// statements of the statement table, db/stats/statements.h, their store
// forms and their summary forms).
#include <string>
#include <string_view>
#include <utility>

#include "db/alert_sql.h"
#include "db/sqlite/log.h"
#include "db/sqlite/storage.h"
#include "db/stats/statements.h"

namespace db {

namespace {

// The id of a new terminal or store: one above the highest ever given
// (table id_high, migrate.cpp), so a removed one's id never comes
// back.
const std::string kNextCashid = "(SELECT high + 1 FROM id_high WHERE name = 'cash')";
// The subquery only reads the highest id: with 9 recorded the next store gets 10, even if store 9
// is gone. Without a row for 'store' it would give NULL, and SQLite would then choose the id
// itself. These strings are built at program start, so fixedStatements must not be called while
// another file's globals are still being set up.
const std::string kNextStoreid = "(SELECT high + 1 FROM id_high WHERE name = 'store')";

// The stores with the time they keep (NULL zone and hours when none).
const std::string kStoreWithTime =
    "SELECT store.*, store_time.zone, store_time.hours FROM store LEFT JOIN store_time ON "
    "store_time.storeid = store.storeid";

// The newest record date of each kind of one terminal: a row per kind, its
// place in Record and the date (NULL when none is stored), each one seek in
// the table's (cashid, date) key or index.
const std::string kCashNewest =
    "SELECT 0, MAX(date) FROM ad WHERE cashid=:cashid UNION ALL "
    "SELECT 1, MAX(date) FROM document WHERE cashid=:cashid UNION ALL "
    "SELECT 2, MAX(date) FROM intervention WHERE cashid=:cashid UNION ALL "
    "SELECT 3, MAX(date) FROM position WHERE cashid=:cashid UNION ALL "
    "SELECT 4, MAX(begin) FROM session WHERE cashid=:cashid";

}  // namespace

// Pairs each statement member with its name and SQL, so that one list serves both prepare and
// StatementSet. Two entries must not share a member, or the later one would replace the earlier.
// The removal statements depend on their order of use: documentPaymentRemove finds its rows
// through document, so it has to run before documentRemove, or the payments stay behind. Likewise
// a store's terminals must be moved or removed before storeRemove, since cash_store joins the two
// tables and would no longer show them.
std::vector<SqliteStorage::StatementEntry> SqliteStorage::fixedStatements() {
  using S = SqliteStorage;
  // csCashAdd inserts a terminal or adopts a stored one, whose cashid stays. If terminal 7 has no
  // cs_cashid, a call with id A and its address sets A on it; a later call with an unused id B and
  // that address fails the WHERE, changes nothing and returns no row, so callers must expect an
  // empty result. csStoreAdd does the same by store name. In storeSetTime the two flags count only
  // for an existing row; a first insert writes both values as given. cashMoveStore fails as a
  // whole when the target store already has a terminal of the same name.
  std::vector<StatementEntry> set = {
      {&S::cashById, {"cashById", "SELECT * FROM cash_store WHERE cashid=:cashid"}},
      {&S::cashByCsCashId, {"cashByCsCashId", "SELECT * FROM cash WHERE cs_cashid=:cs_cashid"}},
      {&S::cashUpdate,
       {"cashUpdate",
        "UPDATE cash SET name=:name, storeid=:storeid, address=:address WHERE cashid=:cashid "
        "RETURNING *"}},
      {&S::cashRemove, {"cashRemove", "DELETE FROM cash WHERE cashid=:cashid"}},
      {&S::cashByAddress, {"cashByAddress", "SELECT * FROM cash_store WHERE address=:address"}},
      {&S::cashByName,
       {"cashByName", "SELECT * FROM cash_store WHERE name=:name AND store=:store"}},
      {&S::cashWithStoreById,
       {"cashWithStoreById", "SELECT * FROM cash_store WHERE cashid=:cashid"}},
      {&S::cashWithStoreList, {"cashWithStoreList", "SELECT * FROM cash_store"}},
      {&S::cashWithStoreListByStoreid,
       {"cashWithStoreListByStoreid", "SELECT * FROM cash_store WHERE storeid=:storeid"}},
      {&S::cashAdd,
       {"cashAdd", "INSERT INTO cash (cashid, name, storeid, address) VALUES(" + kNextCashid +
                       ",:name,:storeid,:address) RETURNING *"}},
      {&S::csCashAdd,
       {"csCashAdd",
        "INSERT INTO cash (cashid, name, storeid, address, cs_cashid) VALUES(" + kNextCashid +
            ",:name,:storeid,:address,:cs_cashid) "
            "ON CONFLICT(cs_cashid) DO UPDATE SET name = excluded.name, storeid = "
            "excluded.storeid, "
            "address = excluded.address "
            "ON CONFLICT(address) DO UPDATE SET name = excluded.name, storeid = excluded.storeid, "
            "cs_cashid = excluded.cs_cashid WHERE cs_cashid IS NULL OR cs_cashid = "
            "excluded.cs_cashid "
            "ON CONFLICT(storeid, name) DO UPDATE SET cs_cashid = excluded.cs_cashid, "
            "address = excluded.address WHERE cs_cashid IS NULL RETURNING *"}},
      {&S::storeById, {"storeById", kStoreWithTime + " WHERE store.storeid=:storeid"}},
      {&S::storeByName, {"storeByName", kStoreWithTime + " WHERE store.name=:name"}},
      {&S::storeList, {"storeList", kStoreWithTime + " ORDER BY store.storeid"}},
      {&S::storeAdd,
       {"storeAdd",
        "INSERT INTO store (storeid, name) VALUES(" + kNextStoreid + ",:name) RETURNING *"}},
      {&S::storeUpdate,
       {"storeUpdate", "UPDATE store SET name=:name WHERE storeid=:storeid RETURNING *"}},
      {&S::storeRemove, {"storeRemove", "DELETE FROM store WHERE storeid=:storeid"}},
      {&S::cashMoveStore,
       {"cashMoveStore", "UPDATE cash SET storeid=:into WHERE storeid=:storeid"}},
      // A store's first change of its time makes its row; a later one sets
      // only what it gives. No row is made for a store that does not exist.
      {&S::storeSetTime,
       {"storeSetTime",
        "INSERT INTO store_time (storeid, zone, hours) SELECT storeid, :zone, :hours FROM store "
        "WHERE storeid=:storeid ON CONFLICT(storeid) DO UPDATE SET zone = CASE WHEN :set_zone "
        "THEN excluded.zone ELSE zone END, hours = CASE WHEN :set_hours THEN excluded.hours ELSE "
        "hours END"}},
      {&S::csStoreAdd,
       {"csStoreAdd", "INSERT INTO store (storeid, name, cs_storeid) VALUES(" + kNextStoreid +
                          ",:name,:cs_storeid) "
                          "ON CONFLICT(cs_storeid) DO UPDATE SET name = excluded.name "
                          "ON CONFLICT(name) DO UPDATE SET cs_storeid = excluded.cs_storeid "
                          "WHERE cs_storeid IS NULL RETURNING *"}},
      {&S::adLast, {"adLast", "SELECT * FROM ad WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"}},
      {&S::adExists, {"adExists", "SELECT 1 FROM ad WHERE name=:name LIMIT 1"}},
      {&S::adPlaylistExists,
       {"adPlaylistExists", "SELECT 1 FROM ad WHERE playlist_name=:playlist_name LIMIT 1"}},
      {&S::adAdd,
       {"adAdd",
        "INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
        "screen_index, playlist_name) VALUES(:cashid,:date,:duration,:name,:path,:number,"
        ":target_duration,:screen_index,:playlist_name) RETURNING *"}},
      {&S::adRemove, {"adRemove", "DELETE FROM ad WHERE cashid=:cashid"}},
      {&S::documentLast,
       {"documentLast", "SELECT * FROM document WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"}},
      {&S::documentPayment,
       {"documentPayment", "SELECT * FROM document_payment WHERE docid=:docid"}},
      {&S::documentAdd,
       {"documentAdd",
        "INSERT INTO document (cashid, date, duration, duration_forming, duration_payment, "
        "duration_processing, duration_access_test, duration_attendant_mode, sum, positions, "
        "help, cashier, bags, client_card, closed) VALUES(:cashid,:date,:duration,"
        ":duration_forming,:duration_payment,:duration_processing,:duration_access_test,"
        ":duration_attendant_mode,:sum,:positions,:help,:cashier,:bags,:client_card,:closed) "
        "RETURNING *"}},
      {&S::documentRemove, {"documentRemove", "DELETE FROM document WHERE cashid=:cashid"}},
      {&S::documentPaymentAdd,
       {"documentPaymentAdd",
        "INSERT INTO document_payment (docid,code,type,sum) VALUES (:docid,:code,:type,:sum) "
        "RETURNING *"}},
      {&S::documentPaymentRemove,
       {"documentPaymentRemove",
        "DELETE FROM document_payment WHERE docid IN (SELECT id FROM document WHERE "
        "cashid=:cashid)"}},
      {&S::interventionLast,
       {"interventionLast",
        "SELECT * FROM intervention WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"}},
      {&S::interventionExists,
       {"interventionExists", "SELECT 1 FROM intervention WHERE message=:text LIMIT 1"}},
      {&S::interventionAdd,
       {"interventionAdd",
        "INSERT INTO intervention (cashid, date, type, duration_access_test, "
        "duration_attendant_mode, check_status, message) VALUES(:cashid,:date,:type,"
        ":duration_access_test,:duration_attendant_mode,:check_status,:message) RETURNING *"}},
      {&S::interventionRemove,
       {"interventionRemove", "DELETE FROM intervention WHERE cashid=:cashid"}},
      {&S::positionLast,
       {"positionLast", "SELECT * FROM position WHERE cashid=:cashid ORDER BY date DESC LIMIT 1"}},
      {&S::positionAdd,
       {"positionAdd",
        "INSERT INTO position (cashid, date, incashier, inedit, barcode, fractional, fromscales, "
        "visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight, wrongweight, "
        "notfound, duration_weighting, duration_adding, duration_placed) VALUES(:cashid,:date,"
        ":incashier,:inedit,:barcode,:fractional,:fromscales,:visualverify,:bypassweightcontrol,"
        ":min_age,:fuzzyweight,:lowweight,:wrongweight,:notfound,:duration_weighting,"
        ":duration_adding,:duration_placed) RETURNING *"}},
      {&S::positionRemove, {"positionRemove", "DELETE FROM position WHERE cashid=:cashid"}},
      {&S::sessionLast,
       {"sessionLast", "SELECT * FROM session WHERE cashid=:cashid ORDER BY begin DESC LIMIT 1"}},
      {&S::sessionAdd,
       {"sessionAdd",
        "INSERT INTO session (cashid, begin, end) VALUES (:cashid,:begin,:end) RETURNING *"}},
      {&S::sessionRemove, {"sessionRemove", "DELETE FROM session WHERE cashid=:cashid"}},
      {&S::cashNewestById, {"cashNewestById", kCashNewest}},
  };

  return set;
}

// Returns names and texts without touching a database. The statistics statements appear in their
// plain form, even those whose slot prepare later fills with a summary form.
std::vector<SqliteStorage::StatementText> SqliteStorage::StatementSet() {
  std::vector<StatementText> out;
  // The list is built anew by each call, so moving the texts out of it harms no one else.
  for (StatementEntry& entry : fixedStatements()) out.push_back(std::move(entry.text));
  for (const StatsStatement& s : StatsStatements()) {
    out.push_back({s.name, StatsSqlText(s.id, StatsForm::kPlain, SqlDialect::kSqlite)});
  }
  return out;
}

// Fills the statement members on the open connection and stops at the first error, leaving the
// later ones unprepared. The schema has to be complete by now, with the tables that are made
// outside the migrations, such as id_high and store_time: SQLite resolves table and column names
// while preparing, so a missing one fails here and not at the first request.
Error SqliteStorage::prepare() {
  // Logs the text that failed, since the returned error alone need not show which of the many
  // statements it was.
  auto prepareOne = [this](const std::string& sql, sqlite::Statement* st) -> Error {
    Error err = db->Prepare(sql, st);
    if (err) Log().Errorf("Ошибка подготовки запроса '%s'", sql);
    return err;
  };
  for (const StatementEntry& entry : fixedStatements()) {
    // The member pointer picks the field of this object that belongs to the entry, so the order of
    // the list does not matter for where a statement ends up.
    if (Error err = prepareOne(entry.text.sql, &(this->*entry.member))) return err;
  }
  for (size_t i = 0; i < kAlertSqlCount; ++i) {
    // The alert statements are found by counting up from kAlertFirst, so their enum values must
    // stay consecutive. For i = 2 the text of kAlertFirst + 2 goes to alertStatements[2].
    const auto sql = static_cast<core::Sql>(static_cast<size_t>(core::Sql::kAlertFirst) + i);
    if (Error err = prepareOne(std::string(AlertSqlText(sql)), &alertStatements[i])) return err;
  }
  // Slots follow the statement's id and not its place in the table, so the table can be reordered
  // without moving a statement to another slot.
  auto index = [](const StatsStatement& s) { return static_cast<size_t>(s.id); };
  for (const StatsStatement& s : StatsStatements()) {
    const std::string sql = StatsSqlText(s.id, StatsForm::kPlain, SqlDialect::kSqlite);
    if (Error err = prepareOne(sql, &stats[index(s)])) return err;
  }
  for (const StatsStatement& s : StatsStatements()) {
    // The slot of a statement without a store form is not filled by this loop.
    if (!HasStoreForm(s)) continue;
    const std::string sql = StatsSqlText(s.id, StatsForm::kStore, SqlDialect::kSqlite);
    if (Error err = prepareOne(sql, &statsForStore[index(s)])) return err;
  }
  // The summary tables live beside the migrated schema, outside its
  // bookkeeping, and each statistics statement and store form with a
  // summary form gets it.
  if (Error err = summary::Summaries::Open(db.get(), &summaries)) return err;
  // This loop must come after the two above, because it prepares into the same slots: run earlier,
  // its summary forms would be overwritten by the plain and store texts. It also needs the
  // summaries object opened just before.
  for (const StatsStatement& s : StatsStatements()) {
    if (const summary::QueryDef* def = StatsSummaryDef(s.id, StatsForm::kPlain)) {
      if (Error err = summaries->PrepareQuery(*def, &stats[index(s)])) return err;
    }
    // The two forms are looked up separately, so a statement may get a summary for one and keep
    // the ordinary text for the other; a null definition leaves the slot as it was prepared above.
    if (const summary::QueryDef* def = StatsSummaryDef(s.id, StatsForm::kStore)) {
      if (Error err = summaries->PrepareQuery(*def, &statsForStore[index(s)])) return err;
    }
  }
  return {};
}

}  // namespace db
