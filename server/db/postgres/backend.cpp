// The storage's backend over PostgreSQL (core/backend.h): each statement
// id is a statement text, prepared on its first run on each connection of
// the pool; the operations run on the calling thread's connection.
//
// Uniqueness is the schema's: a name taken in a store, an address or a
// store name taken is the unique constraint's violation (whichever process
// inserted first wins). Steps that look a row up and insert it when missing
// (a store made on first use, the import's merges) insert with ON CONFLICT
// DO NOTHING and look again when another process was first; the rows they
// build on are locked until the transaction ends.
#include <string_view>

#include "db/alert_sql.h"
#include "db/postgres/records.h"
#include "db/postgres/storage.h"

namespace db {
namespace {

using core::FieldSlot;
using core::RecordRef;
using core::Sql;

// Another process keeps winning the same insert: give up after this many
// looks.
constexpr int kMergeAttempts = 3;

std::string StoreWithTime(std::string_view rest) {
  return "SELECT store.*, store_time.zone, store_time.hours FROM store LEFT JOIN store_time ON "
         "store_time.storeid = store.storeid" +
         std::string(rest);
}

struct Statements {
  pg::Statement cashById = pg::Statement::Of("SELECT * FROM cash_store WHERE cashid=:cashid");
  pg::Statement cashByCsCashId = pg::Statement::Of("SELECT * FROM cash WHERE cs_cashid=:cs_cashid");
  pg::Statement cashByAddressRaw =
      pg::Statement::Of("SELECT * FROM cash WHERE address=:address FOR UPDATE");
  pg::Statement cashByStoreName =
      pg::Statement::Of("SELECT * FROM cash WHERE storeid=:storeid AND name=:name FOR UPDATE");
  pg::Statement cashUpdate = pg::Statement::Of(
      "UPDATE cash SET name=:name, storeid=:storeid, address=:address WHERE cashid=:cashid "
      "RETURNING *");
  pg::Statement cashSetCs = pg::Statement::Of(
      "UPDATE cash SET name=:name, storeid=:storeid, address=:address, cs_cashid=:cs_cashid "
      "WHERE cashid=:cashid RETURNING *");
  pg::Statement cashRemove = pg::Statement::Of("DELETE FROM cash WHERE cashid=:cashid");
  pg::Statement cashMoveStore =
      pg::Statement::Of("UPDATE cash SET storeid=:into WHERE storeid=:storeid");
  pg::Statement cashByAddress =
      pg::Statement::Of("SELECT * FROM cash_store WHERE address=:address");
  pg::Statement cashByName =
      pg::Statement::Of("SELECT * FROM cash_store WHERE name=:name AND store=:store");
  pg::Statement cashWithStoreList = pg::Statement::Of("SELECT * FROM cash_store ORDER BY cashid");
  pg::Statement cashWithStoreListByStoreid =
      pg::Statement::Of("SELECT * FROM cash_store WHERE storeid=:storeid ORDER BY cashid");
  pg::Statement cashAdd = pg::Statement::Of(
      "INSERT INTO cash (name, storeid, address) VALUES(:name,:storeid,:address) RETURNING *");
  pg::Statement csCashAdd = pg::Statement::Of(
      "INSERT INTO cash (name, storeid, address, cs_cashid) "
      "VALUES(:name,:storeid,:address,:cs_cashid) ON CONFLICT DO NOTHING RETURNING *");
  // The newest record date of each kind of one terminal: a row per kind,
  // its place in Record and the date (NULL when none is stored). Every part
  // filters its table by the one terminal, so on Citus, with the record
  // tables co-located by cashid, the whole statement runs on that
  // terminal's shard; on PostgreSQL each part is a backward look-up in the
  // table's (cashid, date) or (cashid, begin) index.
  pg::Statement cashNewest = pg::Statement::Of(
      "SELECT 0, MAX(date) FROM ad WHERE cashid=:cashid UNION ALL "
      "SELECT 1, MAX(date) FROM document WHERE cashid=:cashid UNION ALL "
      "SELECT 2, MAX(date) FROM intervention WHERE cashid=:cashid UNION ALL "
      "SELECT 3, MAX(date) FROM position WHERE cashid=:cashid UNION ALL "
      "SELECT 4, MAX(begin) FROM session WHERE cashid=:cashid");
  // The stores with the time they keep (NULL zone and hours when none).
  pg::Statement storeById = pg::Statement::Of(StoreWithTime(" WHERE store.storeid=:storeid"));
  pg::Statement storeByName = pg::Statement::Of(StoreWithTime(" WHERE store.name=:name"));
  pg::Statement storeList = pg::Statement::Of(StoreWithTime(" ORDER BY store.storeid"));
  // A store's first change of its time makes its row; a later one sets
  // only what it gives. The store is locked (shared) so that a removal
  // running meanwhile takes the row with it; no row is made for a store
  // that does not exist.
  pg::Statement storeSetTime = pg::Statement::Of(
      "INSERT INTO store_time (storeid, zone, hours) SELECT storeid, CAST(:zone AS text), "
      "CAST(:hours AS text) FROM store WHERE storeid=CAST(:storeid AS bigint) FOR SHARE "
      "ON CONFLICT (storeid) DO UPDATE SET zone = CASE WHEN CAST(:set_zone AS bigint) = 1 THEN "
      "EXCLUDED.zone ELSE store_time.zone END, hours = CASE WHEN CAST(:set_hours AS bigint) = 1 "
      "THEN EXCLUDED.hours ELSE store_time.hours END");
  pg::Statement storeTimeRemove =
      pg::Statement::Of("DELETE FROM store_time WHERE storeid=:storeid");
  pg::Statement storeAdd = pg::Statement::Of("INSERT INTO store (name) VALUES(:name) RETURNING *");
  pg::Statement storeAddIfMissing = pg::Statement::Of(
      "INSERT INTO store (name) VALUES(:name) ON CONFLICT DO NOTHING RETURNING *");
  pg::Statement storeUpdate =
      pg::Statement::Of("UPDATE store SET name=:name WHERE storeid=:storeid RETURNING *");
  pg::Statement storeRemove = pg::Statement::Of("DELETE FROM store WHERE storeid=:storeid");
  // A store a terminal is put into is locked (shared) until the terminal
  // is committed, and a store being removed (exclusively) until it is gone:
  // a removal never misses a terminal added into the store meanwhile, and
  // an addition waiting for a removal finds the store gone and makes it
  // anew.
  pg::Statement storeByNameShared =
      pg::Statement::Of("SELECT * FROM store WHERE name=:name FOR SHARE");
  pg::Statement storeLockForRemove =
      pg::Statement::Of("SELECT * FROM store WHERE storeid=:storeid FOR UPDATE");
  pg::Statement storeByCs =
      pg::Statement::Of("SELECT * FROM store WHERE cs_storeid=:cs_storeid FOR UPDATE");
  pg::Statement storeByNameForUpdate =
      pg::Statement::Of("SELECT * FROM store WHERE name=:name FOR UPDATE");
  pg::Statement storeSetCs = pg::Statement::Of(
      "UPDATE store SET cs_storeid=:cs_storeid WHERE storeid=:storeid RETURNING *");
  pg::Statement csStoreAdd = pg::Statement::Of(
      "INSERT INTO store (name, cs_storeid) VALUES(:name,:cs_storeid) ON CONFLICT DO NOTHING "
      "RETURNING *");
  pg::Statement adRemove = pg::Statement::Of("DELETE FROM ad WHERE cashid=:cashid");
  pg::Statement interventionRemove =
      pg::Statement::Of("DELETE FROM intervention WHERE cashid=:cashid");
  pg::Statement documentPaymentRemove = pg::Statement::Of(
      "DELETE FROM document_payment WHERE docid IN (SELECT id FROM document WHERE "
      "cashid=:cashid)");
  pg::Statement documentRemove = pg::Statement::Of("DELETE FROM document WHERE cashid=:cashid");
  pg::Statement positionRemove = pg::Statement::Of("DELETE FROM position WHERE cashid=:cashid");
  pg::Statement sessionRemove = pg::Statement::Of("DELETE FROM session WHERE cashid=:cashid");
  // The alerts' statements, by AlertSqlIndex.
  std::array<pg::Statement, kAlertSqlCount> alerts = [] {
    std::array<pg::Statement, kAlertSqlCount> out;
    for (size_t i = 0; i < kAlertSqlCount; ++i) {
      const auto sql = static_cast<Sql>(static_cast<size_t>(Sql::kAlertFirst) + i);
      out[i] = pg::Statement::Of(std::string(AlertSqlText(sql)));
    }
    return out;
  }();

  pg::Statement adAdd = pg::Statement::Of(
      "INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
      "screen_index, playlist_name) VALUES(:cashid,:date,:duration,:name,:path,:number,"
      ":target_duration,:screen_index,:playlist_name) RETURNING *");
  pg::Statement documentAdd = pg::Statement::Of(
      "INSERT INTO document (cashid, date, duration, duration_forming, duration_payment, "
      "duration_processing, duration_access_test, duration_attendant_mode, sum, positions, "
      "help, cashier, bags, client_card, closed) VALUES(:cashid,:date,:duration,"
      ":duration_forming,:duration_payment,:duration_processing,:duration_access_test,"
      ":duration_attendant_mode,:sum,:positions,:help,:cashier,:bags,:client_card,:closed) "
      "RETURNING *");
  pg::Statement documentPaymentAdd = pg::Statement::Of(
      "INSERT INTO document_payment (docid,code,type,sum) VALUES (:docid,:code,:type,:sum) "
      "RETURNING *");
  pg::Statement interventionAdd = pg::Statement::Of(
      "INSERT INTO intervention (cashid, date, type, duration_access_test, "
      "duration_attendant_mode, check_status, message) VALUES(:cashid,:date,:type,"
      ":duration_access_test,:duration_attendant_mode,:check_status,:message) RETURNING *");
  pg::Statement positionAdd = pg::Statement::Of(
      "INSERT INTO position (cashid, date, incashier, inedit, barcode, fractional, fromscales, "
      "visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight, wrongweight, "
      "notfound, duration_weighting, duration_adding, duration_placed) VALUES(:cashid,:date,"
      ":incashier,:inedit,:barcode,:fractional,:fromscales,:visualverify,:bypassweightcontrol,"
      ":min_age,:fuzzyweight,:lowweight,:wrongweight,:notfound,:duration_weighting,"
      ":duration_adding,:duration_placed) RETURNING *");
  pg::Statement adLast =
      pg::Statement::Of("SELECT * FROM ad WHERE cashid=:cashid ORDER BY date DESC LIMIT 1");
  pg::Statement documentLast =
      pg::Statement::Of("SELECT * FROM document WHERE cashid=:cashid ORDER BY date DESC LIMIT 1");
  pg::Statement documentPayment =
      pg::Statement::Of("SELECT * FROM document_payment WHERE docid=:docid ORDER BY id");
  pg::Statement interventionLast = pg::Statement::Of(
      "SELECT * FROM intervention WHERE cashid=:cashid ORDER BY date DESC LIMIT 1");
  pg::Statement positionLast =
      pg::Statement::Of("SELECT * FROM position WHERE cashid=:cashid ORDER BY date DESC LIMIT 1");
  pg::Statement sessionLast =
      pg::Statement::Of("SELECT * FROM session WHERE cashid=:cashid ORDER BY begin DESC LIMIT 1");

  // The statement of each id.
  const pg::Statement& Of(Sql sql) const {
    switch (sql) {
      case Sql::kCashById:
      case Sql::kCashWithStoreById:
        return cashById;
      case Sql::kCashByAddress: return cashByAddress;
      case Sql::kCashByName: return cashByName;
      case Sql::kCashByCsCashId: return cashByCsCashId;
      case Sql::kCashList: return cashWithStoreList;
      case Sql::kCashOfStore: return cashWithStoreListByStoreid;
      case Sql::kCashAdd: return cashAdd;
      case Sql::kCashUpdate: return cashUpdate;
      case Sql::kCashRemove: return cashRemove;
      case Sql::kCashMoveStore: return cashMoveStore;
      case Sql::kCashNewest: return cashNewest;
      case Sql::kAdRemove: return adRemove;
      case Sql::kInterventionRemove: return interventionRemove;
      case Sql::kDocumentPaymentRemove: return documentPaymentRemove;
      case Sql::kDocumentRemove: return documentRemove;
      case Sql::kPositionRemove: return positionRemove;
      case Sql::kSessionRemove: return sessionRemove;
      case Sql::kStoreById: return storeById;
      case Sql::kStoreByName: return storeByName;
      case Sql::kStoreList: return storeList;
      case Sql::kStoreForCash: return storeByNameShared;
      case Sql::kStoreAddForCash: return storeAddIfMissing;
      case Sql::kStoreLockForRemove: return storeLockForRemove;
      case Sql::kStoreAdd: return storeAdd;
      case Sql::kStoreUpdate: return storeUpdate;
      case Sql::kStoreRemove: return storeRemove;
      case Sql::kStoreTimeRemove: return storeTimeRemove;
      case Sql::kStoreSetTime: return storeSetTime;
      case Sql::kAdAdd: return adAdd;
      case Sql::kDocumentAdd: return documentAdd;
      case Sql::kDocumentPaymentAdd: return documentPaymentAdd;
      case Sql::kInterventionAdd: return interventionAdd;
      case Sql::kPositionAdd: return positionAdd;
      case Sql::kAdLast: return adLast;
      case Sql::kDocumentLast: return documentLast;
      case Sql::kInterventionLast: return interventionLast;
      case Sql::kPositionLast: return positionLast;
      case Sql::kSessionLast: return sessionLast;
      case Sql::kDocumentPayments: return documentPayment;
      case Sql::kAlertList:
      case Sql::kAlertInsert:
      case Sql::kAlertUpdate:
      case Sql::kAlertPrune:
      case Sql::kAlertRuleList:
      case Sql::kAlertRuleSet:
      case Sql::kMaintenanceList:
      case Sql::kMaintenanceAdd:
      case Sql::kMaintenanceRemove:
      case Sql::kAlertLeaseTake:
      case Sql::kAlertAck:
      case Sql::kAlertReceipts:
      case Sql::kAlertInterventions:
        return alerts[AlertSqlIndex(sql)];
    }
    return cashById;  // every id is handled above
  }
};

const Statements& S() {
  static const Statements kStatements;
  return kStatements;
}


class PgRow final : public core::Backend::Row {
 public:
  explicit PgRow(const pg::Row& row) : row_(row) {}

  Error Read(RecordRef rec) const override {
    for (int c = 0; c < row_.size(); ++c) {
      const std::string_view name = row_.Name(c);
      for (size_t f = 0; f < rec.size(); ++f) {
        if (rec.column(f).empty() || rec.column(f) != name) continue;
        if (Error err = Read(c, rec.slot(f))) return err;
        break;
      }
    }
    return {};
  }
  Error Read(int column, FieldSlot into) const override {
    return std::visit([&](auto* v) { return pg::ReadColumn(row_, column, v); }, into);
  }
  bool IsNull(int column) const override { return row_.IsNull(column); }

 private:
  const pg::Row& row_;
};

}  // namespace

Error pg::ParamsOf(const pg::Statement& st, RecordRef rec, std::vector<pg::Param>* out,
                   const pg::NamedParams* extra) {
  out->assign(st.names.size(), std::nullopt);
  for (size_t i = 0; i < st.names.size(); ++i) {
    if (extra != nullptr) {
      if (auto it = extra->find(st.names[i]); it != extra->end()) {
        (*out)[i] = it->second;
        continue;
      }
    }
    size_t f = 0;
    while (f < rec.size() && rec.column(f) != st.names[i]) ++f;
    if (f == rec.size()) return Error::New("нет значения для параметра :" + st.names[i]);
    Error err = std::visit([&](auto* v) { return pg::ParamOf(*v, &(*out)[i]); }, rec.slot(f));
    if (err) return err;
  }
  return {};
}

Error PgStorage::Query(Sql sql, RecordRef params, const RowFunc& on_row) {
  const pg::Statement& st = S().Of(sql);
  std::vector<pg::Param> values;
  if (Error err = ParamsOf(st, params, &values)) return err;
  return conn()->Query(st, values, [&](const pg::Row& row) { return on_row(PgRow(row)); });
}

Error PgStorage::Exec(Sql sql, RecordRef params, int64_t* changes) {
  const pg::Statement& st = S().Of(sql);
  std::vector<pg::Param> values;
  if (Error err = ParamsOf(st, params, &values)) return err;
  return conn()->Query(st, values, nullptr, changes);
}

Error PgStorage::InTransaction(Tx kind, const std::function<Error()>& body) {
  pg::Transaction tx(conn());
  Error err = kind == Tx::kSnapshot ? tx.BeginSnapshot() : tx.Begin();
  if (!err) err = body();
  if (!err) err = tx.Commit();
  return err;
}

bool PgStorage::IsUniqueViolation(const Error& err) const { return pg::IsUniqueViolation(err); }

const logger::Logger& PgStorage::logger() const { return PgLog(); }

Error PgStorage::ForgetCash(int64_t id) { return summaries->Forget(conn(), id); }

// The store of the import: the one with the cash-server id (renamed to the
// name given), else the one with the name when it has no cash-server id yet
// (bound to it), else a new one. *merged false: the name belongs to a store
// bound to another cash-server id.
Error PgStorage::MergeCsStore(Store* s, bool* merged) {
  *merged = false;
  for (int attempt = 0; attempt < kMergeAttempts; ++attempt) {
    Store found;
    bool has = false;
    if (Error err = pg::QueryRecord(conn(), S().storeByCs, *s, &found, &has)) return err;
    if (has) {
      s->Id = found.Id;
      return pg::QueryRecord(conn(), S().storeUpdate, *s, s, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().storeByNameForUpdate, *s, &found, &has)) {
      return err;
    }
    if (has) {
      if (found.CsStoreid.Valid) return {};
      s->Id = found.Id;
      return pg::QueryRecord(conn(), S().storeSetCs, *s, s, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().csStoreAdd, *s, s, merged)) return err;
    if (*merged) return {};
  }
  return {};
}

// The terminal of the import, through the first of its keys that is
// taken: its cash-server id (name, store and address follow the import),
// else its address when the terminal there has no other cash-server id,
// else its name in the store when that terminal has none yet; a new one
// when no key is taken. *merged false: the key found belongs to another
// terminal of the cash server.
Error PgStorage::MergeCsCash(CashWithStore* rec, bool* merged) {
  *merged = false;
  for (int attempt = 0; attempt < kMergeAttempts; ++attempt) {
    Cash found;
    bool has = false;
    if (Error err = pg::QueryRecord(conn(), S().cashByCsCashId, *rec, &found, &has)) {
      return err;
    }
    if (has) {
      rec->Id = found.Id;
      return pg::QueryRecord(conn(), S().cashUpdate, *rec, rec, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().cashByAddressRaw, *rec, &found, &has)) {
      return err;
    }
    if (has) {
      if (found.CsCashId.Valid && found.CsCashId.String != rec->CsCashId.String) return {};
      rec->Id = found.Id;
      return pg::QueryRecord(conn(), S().cashSetCs, *rec, rec, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().cashByStoreName, *rec, &found, &has)) {
      return err;
    }
    if (has) {
      if (found.CsCashId.Valid) return {};
      rec->Id = found.Id;
      rec->Name = found.Name;
      return pg::QueryRecord(conn(), S().cashSetCs, *rec, rec, merged);
    }
    if (Error err = pg::QueryRecord(conn(), S().csCashAdd, *rec, rec, merged)) return err;
    if (*merged) return {};
  }
  return {};
}

}  // namespace db
