// The alerts' operations (db/storage.h), over the statements of
// db/alert_sql.h.
#include "db/core/common_storage.h"

namespace db::core {
namespace {

using logger::Level;

// Binds the :now parameter of kAlertPrune: AlertSave passes its prune_before here, and the field
// table below ties Now to that name.
struct PruneKey {
  int64_t Now = 0;
};
// Carries an id for removal; the list reads pass it with Id 0 merely because QueryRecords needs
// some record to bind from.
struct IdKey {
  int64_t Id = 0;
};

}  // namespace
}  // namespace db::core

namespace db {

// RecordRef::Of finds a record's columns through FieldsOf, so this specialisation has to stand
// before the first call that binds a PruneKey. The table is static because RecordRef keeps its
// address, which also identifies it to the backend.
template <>
std::span<const Field<core::PruneKey>> FieldsOf<core::PruneKey>() {
  static const Field<core::PruneKey> kFields[] = {{"now", "", &core::PruneKey::Now}};
  return kFields;
}

template <>
std::span<const Field<core::IdKey>> FieldsOf<core::IdKey>() {
  static const Field<core::IdKey> kFields[] = {{"id", "", &core::IdKey::Id}};
  return kFields;
}

namespace core {

// Rows gather in a local vector, so a read that fails halfway leaves *out as it was.
Error CommonStorage::AlertList(std::vector<AlertRow>* out) {
  std::vector<AlertRow> rows;
  if (Error err = QueryRecords(backend(), Sql::kAlertList, IdKey{}, &rows)) {
    return logged(Level::kError, err);
  }
  *out = std::move(rows);
  return {};
}

// Saves the rows and prunes in one transaction, so a failure in either undoes both. With no rows
// it still prunes.
Error CommonStorage::AlertSave(std::span<AlertRow> rows, int64_t prune_before) {
  Backend* b = backend();
  // Ids wait here until the commit: written straight into rows, they would survive a rollback, and
  // the next save would update alerts that were never stored.
  std::vector<int64_t> ids(rows.size());
  Error err = b->InTransaction(Backend::Tx::kWrite, [&]() -> Error {
    for (size_t i = 0; i < rows.size(); ++i) {
      // Id 0 marks an alert not stored yet. Rows with ids {5, 0} run one update and one insert; if
      // the insert gives back 9, ids ends as {5, 9}.
      if (rows[i].Id != 0) {
        if (Error e = ExecRecord(b, Sql::kAlertUpdate, rows[i])) return e;
        ids[i] = rows[i].Id;
        continue;
      }
      AlertRow made;
      bool found = false;
      if (Error e = QueryRecord(b, Sql::kAlertInsert, rows[i], &made, &found)) return e;
      if (!found) return ErrNoRow;
      ids[i] = made.Id;
    }
    return ExecRecord(b, Sql::kAlertPrune, PruneKey{prune_before});
  });
  if (err) return logged(Level::kError, err);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].Id = ids[i];
  return {};
}

// *done is false, without an error, when the statement changed no row, as for an alert already
// resolved.
Error CommonStorage::AlertAck(const AlertRow& ack, bool* done) {
  int64_t changes = 0;
  if (Error err = ExecRecord(backend(), Sql::kAlertAck, ack, &changes)) {
    return logged(Level::kError, err);
  }
  *done = changes > 0;
  return {};
}

Error CommonStorage::AlertRuleList(std::vector<AlertRuleRow>* out) {
  std::vector<AlertRuleRow> rows;
  if (Error err = QueryRecords(backend(), Sql::kAlertRuleList, IdKey{}, &rows)) {
    return logged(Level::kError, err);
  }
  *out = std::move(rows);
  return {};
}

Error CommonStorage::AlertRuleSet(const AlertRuleRow& rule) {
  if (Error err = ExecRecord(backend(), Sql::kAlertRuleSet, rule)) {
    return logged(Level::kError, err);
  }
  return {};
}

Error CommonStorage::MaintenanceList(std::vector<MaintenanceRow>* out) {
  std::vector<MaintenanceRow> rows;
  if (Error err = QueryRecords(backend(), Sql::kMaintenanceList, IdKey{}, &rows)) {
    return logged(Level::kError, err);
  }
  *out = std::move(rows);
  return {};
}

Error CommonStorage::MaintenanceAdd(MaintenanceRow* window) {
  MaintenanceRow made;
  bool found = false;
  Error err = QueryRecord(backend(), Sql::kMaintenanceAdd, *window, &made, &found);
  // ErrNoRow is set only after a query that succeeded, so it never hides the database's own error.
  if (!err && !found) err = ErrNoRow;
  if (err) return logged(Level::kError, err);
  window->Id = made.Id;
  return {};
}

Error CommonStorage::MaintenanceRemove(int64_t id, bool* removed) {
  int64_t changes = 0;
  if (Error err = ExecRecord(backend(), Sql::kMaintenanceRemove, IdKey{id}, &changes)) {
    return logged(Level::kError, err);
  }
  *removed = changes > 0;
  return {};
}

// *held needs both a row and this caller's Holder in it; on an error *held is not written.
Error CommonStorage::AlertLeaseTake(const AlertLease& lease, bool* held) {
  AlertLease now;
  bool found = false;
  if (Error err = QueryRecord(backend(), Sql::kAlertLeaseTake, lease, &now, &found)) {
    return logged(Level::kError, err);
  }
  *held = found && now.Holder == lease.Holder;
  return {};
}

// Neither output is touched until both reads succeed, so the caller never gets new receipts beside
// old interventions.
Error CommonStorage::AlertActivity(const DateWindow& window, std::vector<CashCount>* receipts,
                                   std::vector<CashCount>* interventions) {
  std::vector<CashCount> r, i;
  Error err = QueryRecords(backend(), Sql::kAlertReceipts, window, &r);
  if (!err) err = QueryRecords(backend(), Sql::kAlertInterventions, window, &i);
  if (err) return logged(Level::kError, err);
  *receipts = std::move(r);
  *interventions = std::move(i);
  return {};
}

}  // namespace core
}  // namespace db
