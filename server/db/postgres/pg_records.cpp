// The write path of the collection and the newest-record look-ups over
// PostgreSQL. A repeated record (same terminal and date, or session begin)
// is the unique constraint's violation, pg::IsUniqueViolation, as SQLite's
// is sqlite::IsUniqueViolation. Every failure is logged at error level.
#include "db/postgres/pg_records.h"

#include "db/postgres/pg_storage.h"

namespace db {
namespace {

const Error ErrNoRow = Error::New("no rows in result set");
const Error ErrGroupAborted = Error::New("db: group transaction ended early");

struct Statements {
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
  pg::Statement sessionAdd = pg::Statement::Of(
      "INSERT INTO session (cashid, begin, \"end\", duration) VALUES ($1, $2, $3, $4) "
      "RETURNING *");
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
};

const Statements& S() {
  static const Statements kStatements;
  return kStatements;
}

}  // namespace

// Raises negative durations to zero in *rec, stores it and reads the stored
// row back into *rec (which sets its Id).
template <class R>
Error pgStorage::insert(const pg::Statement& st, R* rec) {
  ClampDurations(rec);
  bool found = false;
  Error err = pg::QueryRecord(conn(), st, *rec, rec, &found);
  if (!err && !found) err = ErrNoRow;
  return err;
}

Error pgStorage::add(Ad* rec) { return insert(S().adAdd, rec); }
Error pgStorage::add(Intervention* rec) { return insert(S().interventionAdd, rec); }
Error pgStorage::add(Position* rec) { return insert(S().positionAdd, rec); }

// The receipt and its payments: a payment that fails takes the receipt with
// it (the record's savepoint).
Error pgStorage::add(Document* doc) {
  Error err = insert(S().documentAdd, doc);
  for (size_t i = 0; !err && i < doc->Payments.size(); ++i) {
    DocumentPayment* p = &doc->Payments[i];
    p->Docid = doc->Id;
    err = insert(S().documentPaymentAdd, p);
  }
  return err;
}

// The session with its length as store.db's view computes it.
Error pgStorage::add(Session* rec) {
  const std::string begin = common::FormatDb(rec->Begin);
  const std::string end = common::FormatDb(rec->End);
  std::optional<common::Duration> length;
  if (Error err = lengths()->Of(begin, end, &length)) return err;
  std::optional<std::string> duration;
  if (length) duration = std::to_string(*length);
  bool found = false;
  Error err = conn()->Query(S().sessionAdd, {std::to_string(rec->Cashid), begin, end, duration},
                            [&](const pg::Row& row) {
                              found = true;
                              return pg::ScanRecord(row, rec);
                            });
  if (!err && !found) err = ErrNoRow;
  return err;
}

template <class R>
Error pgStorage::addAlone(R* rec) {
  Record group[] = {std::move(*rec)};
  std::vector<Error> errs;
  RecordsAdd(group, &errs);
  *rec = std::move(std::get<R>(group[0]));
  return errs[0];
}

Error pgStorage::AdAdd(Ad* ad) { return addAlone(ad); }
Error pgStorage::DocumentAdd(Document* doc) { return addAlone(doc); }
Error pgStorage::InterventionAdd(Intervention* in) { return addAlone(in); }
Error pgStorage::PositionAdd(Position* pos) { return addAlone(pos); }
Error pgStorage::SessionAdd(Session* s) { return addAlone(s); }

// Most groups store every record: they go first without a savepoint each,
// one round trip a record instead of three. A group in which a record
// fails is rolled back and stored again with a savepoint per record, so
// that the failure undoes that record alone.
void pgStorage::RecordsAdd(std::span<Record> records, std::vector<Error>* errs) {
  if (!addGroup(records, errs, false)) addGroup(records, errs, true);
}

bool pgStorage::addGroup(std::span<Record> records, std::vector<Error>* errs, bool savepoints) {
  errs->assign(records.size(), Error());
  pg::Transaction tx(conn());
  Error err = tx.Begin();
  for (size_t i = 0; !err && i < records.size(); ++i) {
    Error& e = (*errs)[i];
    if (!savepoints) {
      e = std::visit([this](auto& rec) { return add(&rec); }, records[i]);
      if (e) return false;  // the transaction is rolled back on the way out
      continue;
    }
    pg::Transaction record(conn());
    e = record.Begin();
    if (!e) e = std::visit([this](auto& rec) { return add(&rec); }, records[i]);
    if (!e) e = record.Commit();
    if (e) PgLog().Error(e);
    // A lost connection ends the group there.
    if (!conn()->InTransaction()) err = e ? e : ErrGroupAborted;
  }
  if (!err) err = tx.Commit();
  if (!err) return true;
  if (!savepoints) return false;
  PgLog().Error(err);
  // Nothing of the group is stored, whatever each record's own outcome was.
  for (Error& e : *errs) e = err;
  return true;
}

template <class R>
Error pgStorage::last(const pg::Statement& st, int64_t cashid, R* out) {
  R rec;
  rec.Cashid = cashid;
  if constexpr (std::is_same_v<R, Session>) {
    rec.Begin = Time::Epoch();
  } else {
    rec.Date = Time::Epoch();
  }
  bool found = false;
  Error err = pg::QueryRecord(conn(), st, rec, &rec, &found);
  if constexpr (std::is_same_v<R, Document>) {
    if (!err && found) {
      DocumentPayment key;
      key.Docid = rec.Id;
      err = pg::QueryRecords(conn(), S().documentPayment, key, &rec.Payments);
    }
  }
  if (err) {
    PgLog().Error(err);
    return err;
  }
  *out = std::move(rec);
  return {};
}

Error pgStorage::AdLast(int64_t cashid, Ad* out) { return last(S().adLast, cashid, out); }
Error pgStorage::DocumentLast(int64_t cashid, Document* out) {
  return last(S().documentLast, cashid, out);
}
Error pgStorage::InterventionLast(int64_t cashid, Intervention* out) {
  return last(S().interventionLast, cashid, out);
}
Error pgStorage::PositionLast(int64_t cashid, Position* out) {
  return last(S().positionLast, cashid, out);
}
Error pgStorage::SessionLast(int64_t cashid, Session* out) {
  return last(S().sessionLast, cashid, out);
}

}  // namespace db
