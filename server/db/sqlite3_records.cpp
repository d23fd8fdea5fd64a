// The write path of the collection service and the newest-record look-ups
// that drive it. Every failure is logged here at error level (the error
// alone) and returned unchanged.
#include "db/log.h"
#include "db/records.h"
#include "db/sqlite/error.h"
#include "db/sqlite3.h"

namespace db {
namespace {

const Error ErrGroupAborted = Error::New("db: group transaction ended early");

}  // namespace

// Raises negative durations to zero in *rec, stores it with st and reads
// the stored row back into *rec (which sets its Id). Inside a group write
// the record has a savepoint of its own, so a failure undoes only it.
template <class R>
Error sqliteStorage::recordAdd(sqlite::Statement* st, R* rec) {
  ClampDurations(rec);
  sqlite::Transaction tx(db.get());
  Error err = tx.Begin();
  bool found = false;
  if (!err) err = QueryRecord(st, *rec, rec, &found);
  if (!err && !found) err = sqlite::ErrNoRows;
  if (!err) err = tx.Commit();
  if (err) Log().Error(err);
  return err;
}

// Reads the newest record of the terminal rec->Cashid into *rec; when none
// is stored (*found false), *rec stays as the caller prepared it.
template <class R>
Error sqliteStorage::recordLast(sqlite::Statement* st, R* rec, bool* found) {
  Error err = QueryRecord(st, *rec, rec, found);
  if (err) Log().Error(err);
  return err;
}

Error sqliteStorage::AdAdd(Ad* ad) { return recordAdd(&adAdd, ad); }

Error sqliteStorage::InterventionAdd(Intervention* in) { return recordAdd(&interventionAdd, in); }

Error sqliteStorage::PositionAdd(Position* pos) { return recordAdd(&positionAdd, pos); }

Error sqliteStorage::SessionAdd(Session* s) { return recordAdd(&sessionAdd, s); }

void sqliteStorage::RecordsAdd(std::span<Record> records, std::vector<Error>* errs) {
  errs->assign(records.size(), Error());
  sqlite::Transaction tx(db.get());
  Error err = tx.Begin();
  for (size_t i = 0; !err && i < records.size(); ++i) {
    (*errs)[i] = std::visit([this](auto& rec) { return add(&rec); }, records[i]);
    // Some failures (a full disk, say) make SQLite roll the whole
    // transaction back: the group ends there.
    if (!db->InTransaction()) err = (*errs)[i] ? (*errs)[i] : ErrGroupAborted;
  }
  if (!err) err = tx.Commit();
  if (!err) return;
  Log().Error(err);
  // Nothing of the group is stored, whatever each record's own outcome was.
  for (Error& e : *errs) e = err;
}

Error sqliteStorage::DocumentAdd(Document* doc) {
  ClampDurations(doc);
  sqlite::Transaction tx(db.get());
  Error err = tx.Begin();
  bool found = false;
  if (!err) err = QueryRecord(&documentAdd, *doc, doc, &found);
  if (!err && !found) err = sqlite::ErrNoRows;
  for (size_t i = 0; !err && i < doc->Payments.size(); ++i) {
    DocumentPayment* p = &doc->Payments[i];
    p->Docid = doc->Id;
    err = QueryRecord(&documentPaymentAdd, *p, p, &found);
    if (!err && !found) err = sqlite::ErrNoRows;
  }
  if (!err) err = tx.Commit();
  if (err) {
    Log().Error(err);
    return err;
  }
  return {};
}

Error sqliteStorage::AdLast(int64_t cashid, Ad* out) {
  Ad rec;
  rec.Cashid = cashid;
  rec.Date = Time::Epoch();
  bool found = false;
  if (Error err = recordLast(&adLast, &rec, &found)) return err;
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::DocumentLast(int64_t cashid, Document* out) {
  Document rec;
  rec.Cashid = cashid;
  rec.Date = Time::Epoch();
  bool found = false;
  if (Error err = recordLast(&documentLast, &rec, &found)) return err;
  if (found) {
    DocumentPayment key;
    key.Docid = rec.Id;
    if (Error err = QueryRecords(&documentPayment, key, &rec.Payments)) {
      Log().Error(err);
      return err;
    }
  }
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::InterventionLast(int64_t cashid, Intervention* out) {
  Intervention rec;
  rec.Cashid = cashid;
  rec.Date = Time::Epoch();
  bool found = false;
  if (Error err = recordLast(&interventionLast, &rec, &found)) return err;
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::PositionLast(int64_t cashid, Position* out) {
  Position rec;
  rec.Cashid = cashid;
  rec.Date = Time::Epoch();
  bool found = false;
  if (Error err = recordLast(&positionLast, &rec, &found)) return err;
  *out = std::move(rec);
  return {};
}

Error sqliteStorage::SessionLast(int64_t cashid, Session* out) {
  Session rec;
  rec.Cashid = cashid;
  rec.Begin = Time::Epoch();
  bool found = false;
  if (Error err = recordLast(&sessionLast, &rec, &found)) return err;
  *out = std::move(rec);
  return {};
}

}  // namespace db
