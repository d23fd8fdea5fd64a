// The write path of the collection service and the newest-record look-ups
// that drive it. Every failure is logged here at error level (the error
// alone) and returned unchanged.
#include <type_traits>

#include "db/log.h"
#include "db/postgres/pq.h"
#include "db/records.h"
#include "db/sqlite/error.h"
#include "db/sqlite3.h"

namespace db {
namespace {

const Error ErrGroupAborted = Error::New("db: group transaction ended early");

// The summarised table a record is stored in.
summary::Source SourceOf(const Ad&) { return summary::Source::kAd; }
summary::Source SourceOf(const Document&) { return summary::Source::kDocument; }
summary::Source SourceOf(const Intervention&) { return summary::Source::kIntervention; }
summary::Source SourceOf(const Position&) { return summary::Source::kPosition; }
summary::Source SourceOf(const Session&) { return summary::Source::kSession; }

}  // namespace

bool IsRepeatedRecord(const Error& err) {
  return sqlite::IsUniqueViolation(err) || pg::IsUniqueViolation(err);
}

// Raises negative durations to zero in *rec, stores it with st and reads
// the stored row back into *rec (which sets its Id); within the record's
// savepoint (addSaved).
template <class R>
Error sqliteStorage::recordAdd(sqlite::Statement* st, R* rec) {
  ClampDurations(rec);
  bool found = false;
  Error err = QueryRecord(st, *rec, rec, &found);
  if (!err && !found) err = sqlite::ErrNoRows;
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

// One record of a group under a savepoint of its own, so that a failure
// undoes only it.
template <class R>
Error sqliteStorage::addSaved(sqlite::Statement* st, R* rec) {
  sqlite::Transaction tx(db.get());
  Error err = tx.Begin();
  if constexpr (std::is_same_v<R, Document>) {
    if (!err) err = documentInsert(rec);
  } else {
    if (!err) err = recordAdd(st, rec);
  }
  if (!err) err = tx.Commit();
  return err;
}

Error sqliteStorage::add(Ad* rec) { return addSaved(&adAdd, rec); }
Error sqliteStorage::add(Document* rec) { return addSaved(nullptr, rec); }
Error sqliteStorage::add(Intervention* rec) { return addSaved(&interventionAdd, rec); }
Error sqliteStorage::add(Position* rec) { return addSaved(&positionAdd, rec); }
Error sqliteStorage::add(Session* rec) { return addSaved(&sessionAdd, rec); }

Error sqliteStorage::AdAdd(Ad* ad) { return addAlone(ad); }

Error sqliteStorage::InterventionAdd(Intervention* in) { return addAlone(in); }

Error sqliteStorage::PositionAdd(Position* pos) { return addAlone(pos); }

Error sqliteStorage::SessionAdd(Session* s) { return addAlone(s); }

Error sqliteStorage::DocumentAdd(Document* doc) { return addAlone(doc); }

template <class R>
Error sqliteStorage::addAlone(R* rec) {
  Record group[] = {std::move(*rec)};
  std::vector<Error> errs;
  RecordsAdd(group, &errs);
  *rec = std::move(std::get<R>(group[0]));
  return errs[0];
}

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
  if (err) {
    Log().Error(err);
    // Nothing of the group is stored, whatever each record's own outcome was.
    for (Error& e : *errs) e = err;
    return;
  }
  // The stored records join their tables' tails, which the summaries fold
  // later (SummarizeStep).
  for (size_t i = 0; i < records.size(); ++i) {
    if ((*errs)[i]) continue;
    std::visit([this](const auto& rec) { summaries->Stored(SourceOf(rec), rec.Id); }, records[i]);
  }
}

Error sqliteStorage::SummarizeStep(bool* done) {
  Error err = summaries->Step(done);
  if (err) Log().Error(err);
  return err;
}

// Stores the receipt and its payments, within the record's savepoint
// (addSaved): a payment that fails takes the receipt with it.
Error sqliteStorage::documentInsert(Document* doc) {
  ClampDurations(doc);
  bool found = false;
  Error err = QueryRecord(&documentAdd, *doc, doc, &found);
  if (!err && !found) err = sqlite::ErrNoRows;
  for (size_t i = 0; !err && i < doc->Payments.size(); ++i) {
    DocumentPayment* p = &doc->Payments[i];
    p->Docid = doc->Id;
    err = QueryRecord(&documentPaymentAdd, *p, p, &found);
    if (!err && !found) err = sqlite::ErrNoRows;
  }
  if (err) Log().Error(err);
  return err;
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
