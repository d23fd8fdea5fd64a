// The write path of the collection (a group of records in one transaction)
// and the newest-record look-ups that drive it, over the storage's backend.
#include <type_traits>
#include <utility>

#include "db/core/common_storage.h"
#include "db/database_error.h"

namespace db::core {
namespace {

using logger::Level;
using Tx = Backend::Tx;

const Error ErrGroupAborted = Error::New("db: group transaction ended early");

}  // namespace

// Raises negative durations to zero in *rec, stores it and reads the stored
// row back into *rec (which sets its Id).
template <class R>
Error CommonStorage::insert(Sql sql, R* rec) {
  ClampDurations(rec);
  bool found = false;
  Error err = QueryRecord(backend(), sql, *rec, rec, &found);
  if (!err && !found) err = ErrNoRow;
  return err;
}

Error CommonStorage::add(Ad* rec) { return insert(Sql::kAdAdd, rec); }
Error CommonStorage::add(Intervention* rec) { return insert(Sql::kInterventionAdd, rec); }
Error CommonStorage::add(Position* rec) { return insert(Sql::kPositionAdd, rec); }
Error CommonStorage::add(Session* rec) { return backend()->SessionInsert(rec); }

// The receipt and its payments: a payment that fails takes the receipt with
// it (the record's savepoint, or the group's transaction).
Error CommonStorage::add(Document* doc) {
  Error err = insert(Sql::kDocumentAdd, doc);
  for (size_t i = 0; !err && i < doc->Payments.size(); ++i) {
    DocumentPayment* p = &doc->Payments[i];
    p->Docid = doc->Id;
    err = insert(Sql::kDocumentPaymentAdd, p);
  }
  return err;
}

template <class R>
Error CommonStorage::addAlone(R* rec) {
  Record group[] = {std::move(*rec)};
  std::vector<Error> errs;
  RecordsAdd(group, &errs);
  *rec = std::move(std::get<R>(group[0]));
  return errs[0];
}

Error CommonStorage::AdAdd(Ad* ad) { return addAlone(ad); }
Error CommonStorage::DocumentAdd(Document* doc) { return addAlone(doc); }
Error CommonStorage::InterventionAdd(Intervention* in) { return addAlone(in); }
Error CommonStorage::PositionAdd(Position* pos) { return addAlone(pos); }
Error CommonStorage::SessionAdd(Session* s) { return addAlone(s); }

// Where savepoints cost a round trip each, most groups store every record
// without them first; a group in which a record fails is rolled back and
// stored again with a savepoint per record, so that the failure undoes that
// record alone.
void CommonStorage::RecordsAdd(std::span<Record> records, std::vector<Error>* errs) {
  if (backend()->SavepointsFirst() || !addGroup(records, errs, false)) {
    addGroup(records, errs, true);
  }
}

bool CommonStorage::addGroup(std::span<Record> records, std::vector<Error>* errs,
                             bool savepoints) {
  Backend* b = backend();
  errs->assign(records.size(), Error());
  Error err = b->InTransaction(Tx::kWrite, [&]() -> Error {
    for (size_t i = 0; i < records.size(); ++i) {
      auto addOne = [&] { return std::visit([this](auto& rec) { return add(&rec); }, records[i]); };
      Error& e = (*errs)[i];
      if (!savepoints) {
        e = addOne();
        if (e) return e;  // the transaction is rolled back on the way out
        continue;
      }
      e = b->InTransaction(Tx::kWrite, addOne);
      if (e) b->logger().Error(e);
      // Some failures (a full disk, a lost connection) end the whole
      // transaction: the group ends there.
      if (!b->TransactionOpen()) return e ? e : ErrGroupAborted;
    }
    return {};
  });
  if (!err) {
    b->Stored(records, *errs);
    return true;
  }
  if (!savepoints) return false;
  b->logger().Error(err);
  // Nothing of the group is stored, whatever each record's own outcome was.
  for (Error& e : *errs) e = err;
  return true;
}

// The newest record of the terminal, or when none is stored one dated at
// the Unix epoch with the Cashid; a receipt with its payments.
template <class R>
Error CommonStorage::last(Sql sql, int64_t cashid, R* out) {
  Backend* b = backend();
  R rec;
  rec.Cashid = cashid;
  if constexpr (std::is_same_v<R, Session>) {
    rec.Begin = Time::Epoch();
  } else {
    rec.Date = Time::Epoch();
  }
  bool found = false;
  Error err = QueryRecord(b, sql, rec, &rec, &found);
  if constexpr (std::is_same_v<R, Document>) {
    if (!err && found) {
      DocumentPayment key;
      key.Docid = rec.Id;
      err = QueryRecords(b, Sql::kDocumentPayments, key, &rec.Payments);
    }
  }
  if (err) return logged(Level::kError, err);
  *out = std::move(rec);
  return {};
}

Error CommonStorage::AdLast(int64_t cashid, Ad* out) { return last(Sql::kAdLast, cashid, out); }
Error CommonStorage::DocumentLast(int64_t cashid, Document* out) {
  return last(Sql::kDocumentLast, cashid, out);
}
Error CommonStorage::InterventionLast(int64_t cashid, Intervention* out) {
  return last(Sql::kInterventionLast, cashid, out);
}
Error CommonStorage::PositionLast(int64_t cashid, Position* out) {
  return last(Sql::kPositionLast, cashid, out);
}
Error CommonStorage::SessionLast(int64_t cashid, Session* out) {
  return last(Sql::kSessionLast, cashid, out);
}

}  // namespace db::core

namespace db {

bool IsRepeatedRecord(const Error& err) {
  const DatabaseError* d = err.As<DatabaseError>();
  return d != nullptr && d->UniqueViolation();
}

}  // namespace db
