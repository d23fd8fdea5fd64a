// The storage's backend over the one SQLite connection (core/backend.h):
// each statement id is a statement member, prepared at start-up, bound and
// read through the per-statement plans of the field tables (records.h).
//
// Callers run one storage operation at a time, so no step needs a lock:
// the row locks and retries the ids allow for are plain reads and inserts
// here, and the import's merges are one upsert each.
#include <sqlite3.h>

#include <array>
#include <utility>

#include "db/sqlite/error.h"
#include "db/sqlite/log.h"
#include "db/sqlite/record_binding.h"
#include "db/sqlite/storage.h"

namespace db {
namespace {

using core::FieldSlot;
using core::RecordRef;
using core::Sql;


class SqliteRow final : public core::Backend::Row {
 public:
  SqliteRow(sqlite::Statement* st, const sqlite::Row& row) : st_(st), row_(row) {}

  Error Read(RecordRef rec) const override {
    sqlite::FieldPlan& plan = st_->column_plan();
    if (plan.key != rec.table()) internal::PlanColumns(st_, rec.columns(), rec.table());
    for (size_t c = 0; c < plan.fields.size(); ++c) {
      if (plan.fields[c] < 0) continue;
      if (Error err = Read(static_cast<int>(c), rec.slot(static_cast<size_t>(plan.fields[c])))) {
        return err;
      }
    }
    return {};
  }
  Error Read(int column, FieldSlot into) const override {
    return std::visit([&](auto* v) { return ReadColumn(row_, column, v); }, into);
  }
  bool IsNull(int column) const override { return row_.Type(column) == SQLITE_NULL; }

 private:
  sqlite::Statement* st_;
  const sqlite::Row& row_;
};

// The summarised table a record is stored in.
summary::Source SourceOf(const Ad&) { return summary::Source::kAd; }
summary::Source SourceOf(const Document&) { return summary::Source::kDocument; }
summary::Source SourceOf(const Intervention&) { return summary::Source::kIntervention; }
summary::Source SourceOf(const Position&) { return summary::Source::kPosition; }
summary::Source SourceOf(const Session&) { return summary::Source::kSession; }

}  // namespace

Error BindRef(sqlite::Statement* st, RecordRef rec) {
  sqlite::FieldPlan& plan = st->param_plan();
  if (plan.key != rec.table()) {
    if (Error err = internal::PlanParameters(st, rec.columns(), rec.table())) return err;
  }
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    Error err = std::visit([&](auto* v) { return BindParam(st, static_cast<int>(i) + 1, *v); },
                           rec.slot(static_cast<size_t>(plan.fields[i])));
    if (err) return err;
  }
  return {};
}

sqlite::Statement* SqliteStorage::statement(Sql sql) {
  if (IsAlertSql(sql)) return &alertStatements[AlertSqlIndex(sql)];
  using S = SqliteStorage;
  static const auto kBySql = [] {
    std::array<sqlite::Statement S::*, core::kSqlCount> by{};
    const std::pair<Sql, sqlite::Statement S::*> kStatements[] = {
        {Sql::kCashById, &S::cashById},
        {Sql::kCashWithStoreById, &S::cashWithStoreById},
        {Sql::kCashByAddress, &S::cashByAddress},
        {Sql::kCashByName, &S::cashByName},
        {Sql::kCashByCsCashId, &S::cashByCsCashId},
        {Sql::kCashList, &S::cashWithStoreList},
        {Sql::kCashOfStore, &S::cashWithStoreListByStoreid},
        {Sql::kCashAdd, &S::cashAdd},
        {Sql::kCashUpdate, &S::cashUpdate},
        {Sql::kCashRemove, &S::cashRemove},
        {Sql::kCashMoveStore, &S::cashMoveStore},
        {Sql::kCashNewest, &S::cashNewestById},
        {Sql::kAdRemove, &S::adRemove},
        {Sql::kInterventionRemove, &S::interventionRemove},
        {Sql::kDocumentPaymentRemove, &S::documentPaymentRemove},
        {Sql::kDocumentRemove, &S::documentRemove},
        {Sql::kPositionRemove, &S::positionRemove},
        {Sql::kSessionRemove, &S::sessionRemove},
        {Sql::kStoreById, &S::storeById},
        {Sql::kStoreByName, &S::storeByName},
        {Sql::kStoreList, &S::storeList},
        {Sql::kStoreForCash, &S::storeByName},
        {Sql::kStoreAddForCash, &S::storeAdd},
        {Sql::kStoreLockForRemove, &S::storeById},
        {Sql::kStoreAdd, &S::storeAdd},
        {Sql::kStoreUpdate, &S::storeUpdate},
        {Sql::kStoreRemove, &S::storeRemove},
        // kStoreTimeRemove: the trigger of store_time (migrate.cpp).
        {Sql::kStoreSetTime, &S::storeSetTime},
        {Sql::kAdAdd, &S::adAdd},
        {Sql::kDocumentAdd, &S::documentAdd},
        {Sql::kDocumentPaymentAdd, &S::documentPaymentAdd},
        {Sql::kInterventionAdd, &S::interventionAdd},
        {Sql::kPositionAdd, &S::positionAdd},
        {Sql::kAdLast, &S::adLast},
        {Sql::kDocumentLast, &S::documentLast},
        {Sql::kInterventionLast, &S::interventionLast},
        {Sql::kPositionLast, &S::positionLast},
        {Sql::kSessionLast, &S::sessionLast},
        {Sql::kDocumentPayments, &S::documentPayment},
    };
    for (const auto& [sql, member] : kStatements) by[static_cast<size_t>(sql)] = member;
    return by;
  }();
  sqlite::Statement S::*member = kBySql[static_cast<size_t>(sql)];
  return member != nullptr ? &(this->*member) : nullptr;
}

Error SqliteStorage::Query(Sql sql, RecordRef params, const RowFunc& on_row) {
  sqlite::Statement* st = statement(sql);
  if (st == nullptr) return {};
  st->Reset();
  if (Error err = BindRef(st, params)) return err;
  return st->ForEach([&](const sqlite::Row& row) { return on_row(SqliteRow(st, row)); });
}

Error SqliteStorage::Exec(Sql sql, RecordRef params, int64_t* changes) {
  sqlite::Statement* st = statement(sql);
  if (st == nullptr) {
    if (changes != nullptr) *changes = 0;
    return {};
  }
  st->Reset();
  if (Error err = BindRef(st, params)) return err;
  return st->Exec(changes);
}

// One connection with one caller at a time: a plain transaction is a
// snapshot too.
Error SqliteStorage::InTransaction(Tx, const std::function<Error()>& body) {
  sqlite::Transaction tx(db.get());
  Error err = tx.Begin();
  if (!err) err = body();
  if (!err) err = tx.Commit();
  if (err) tx.Rollback();
  // The summaries' bookkeeping follows the file, which kept its state.
  if (std::exchange(forgotten, false) && err) {
    if (Error reload = summaries->Reload()) Log().Error(reload);
  }
  return err;
}

bool SqliteStorage::IsUniqueViolation(const Error& err) const {
  return sqlite::IsUniqueViolation(err);
}

const logger::Logger& SqliteStorage::logger() const { return Log(); }

// The store: new, renamed by its cash-server id, or bound to it by name.
Error SqliteStorage::MergeCsStore(Store* s, bool* merged) {
  return QueryRecord(&csStoreAdd, *s, s, merged);
}

// The terminal: new, or updated through one of its three keys.
Error SqliteStorage::MergeCsCash(CashWithStore* rec, bool* merged) {
  return QueryRecord(&csCashAdd, *rec, rec, merged);
}

Error SqliteStorage::ForgetCash(int64_t id) {
  forgotten = true;
  return summaries->Forget(id);
}

bool SqliteStorage::TransactionOpen() { return db->InTransaction(); }

Error SqliteStorage::SessionInsert(Session* rec) {
  bool found = false;
  Error err = QueryRecord(&sessionAdd, *rec, rec, &found);
  if (!err && !found) err = core::ErrNoRow;
  return err;
}

// The stored records join their tables' tails, which the summaries fold
// later (SummarizeStep).
void SqliteStorage::Stored(std::span<const Record> records, const std::vector<Error>& errs) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (errs[i]) continue;
    std::visit([this](const auto& rec) { summaries->Stored(SourceOf(rec), rec.Id); }, records[i]);
  }
}

}  // namespace db
