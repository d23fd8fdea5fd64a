/*
 * Runs the server's insert statements on a bare SQLite connection, one record at a time. Open
 * looks the statements up by name and prepares each of them once. A record method then binds the
 * fields through a short-lived Insert, which runs the statement and resets it for the next record.
 * Binding is by position, so the order of calls in each chain has to match the statement's
 * columns.
 */
#include "dbgen/raw_inserter.h"

#include <fmt/format.h>

#include <map>
#include <string>

#include "db/sqlite/storage.h"

namespace dbgen {
namespace {

using common::Error;

// SQLite keeps only the message of the connection's latest call, so it has to be read before other
// work is done on db.
Error SqliteError(sqlite3* db, std::string_view what) {
  return Error::New(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

// Binds values to the consecutive parameters of one statement (each of the
// server's insert statements names every column once, in column order) and
// runs it to the end.
class Insert {
 public:
  // Borrows the prepared statement for a single run; the RawInserter keeps ownership.
  Insert(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  Insert& Int(int64_t v) {
    // SQLite numbers parameters from 1, so the index is raised before use.
    sqlite3_bind_int64(stmt_, ++index_, v);
    return *this;
  }
  Insert& Text(const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy. Date needs this: its formatted string is
    // gone before Run is called.
    sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& Date(const common::Time& t) { return Text(common::FormatDb(t)); }

  Error Run() {
    int rc;
    // Rows that the statement may return are skipped; the insert is complete only once stepping
    // ends with SQLITE_DONE.
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    // Done after a failure as well, so that the shared statement is ready for the next record and
    // keeps none of the old values. The result to judge is already held in rc.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (rc != SQLITE_DONE) return SqliteError(db_, "insert");
    return {};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  // Starts at 0 in each new Insert and is not set back by Run, so one object serves one record.
  int index_ = 0;
};

}  // namespace

Error RawInserter::Open(sqlite3* db, std::unique_ptr<RawInserter>* out) {
  std::map<std::string, std::string> sql;
  for (const auto& [name, text] : db::SqliteStorage::StatementSet()) sql.emplace(name, text);
  // Owns the statements from the start: if a later prepare fails, returning destroys the object
  // and finalizes those already prepared, and *out is left alone.
  std::unique_ptr<RawInserter> in(new RawInserter(db));
  // The addresses point into the heap object, which stays in place when its unique_ptr is moved.
  const std::pair<sqlite3_stmt**, const char*> statements[] = {
      {&in->ad_, "adAdd"},
      {&in->document_, "documentAdd"},
      {&in->payment_, "documentPaymentAdd"},
      {&in->intervention_, "interventionAdd"},
      {&in->position_, "positionAdd"},
      {&in->session_, "sessionAdd"},
      {&in->store_, "storeAdd"},
      {&in->cash_, "cashAdd"},
  };
  for (const auto& [stmt, name] : statements) {
    if (sqlite3_prepare_v2(db, sql[name].c_str(), -1, stmt, nullptr) != SQLITE_OK) {
      return SqliteError(db, fmt::format("prepare {}", name));
    }
  }
  *out = std::move(in);
  return {};
}

RawInserter::~RawInserter() {
  for (sqlite3_stmt* s : {ad_, document_, payment_, intervention_, position_, session_, store_, cash_}) {
    // Finalizing null does nothing, so a partly opened inserter can be destroyed too.
    sqlite3_finalize(s);
  }
}

Error RawInserter::Ad(const db::Ad& a) {
  return Insert(db_, ad_)
      .Int(a.Cashid)
      .Date(a.Date)
      .Int(a.Duration)
      .Text(a.Name)
      .Text(a.Path)
      .Int(a.Index)
      .Int(a.TargetDuration)
      .Int(a.ScreenIndex)
      .Text(a.PlaylistName)
      .Run();
}

Error RawInserter::Document(const db::Document& d) {
  if (Error err = Insert(db_, document_)
                      .Int(d.Cashid)
                      .Date(d.Date)
                      .Int(d.Duration)
                      .Int(d.DurationForming)
                      .Int(d.DurationPayment)
                      .Int(d.DurationProcessing)
                      .Int(d.DurationAccessTest)
                      .Int(d.DurationAttendantMode)
                      .Int(static_cast<int64_t>(d.Sum))
                      .Int(static_cast<int64_t>(d.Positions))
                      .Int(d.Help)
                      .Int(d.Cashier)
                      .Int(static_cast<int64_t>(d.Bags))
                      .Int(d.ClientCard)
                      .Int(d.Closed)
                      .Run()) {
    return err;
  }
  // Read before the first payment goes in, because each payment insert replaces the connection's
  // last row id. Read later, it would give a payment's id in place of the receipt's.
  const int64_t docid = sqlite3_last_insert_rowid(db_);
  for (const db::DocumentPayment& p : d.Payments) {
    if (Error err = Insert(db_, payment_)
                        .Int(docid)
                        .Int(p.Code)
                        .Int(p.Type)
                        .Int(static_cast<int64_t>(p.Sum))
                        .Run()) {
      return err;
    }
  }
  return {};
}

Error RawInserter::Intervention(const db::Intervention& i) {
  return Insert(db_, intervention_)
      .Int(i.Cashid)
      .Date(i.Date)
      .Int(i.Type)
      .Int(i.DurationAccessTest)
      .Int(i.DurationAttendantMode)
      .Int(i.CheckStatus)
      .Text(i.Message)
      .Run();
}

// Nearly all the values are integers, so SQLite would accept two swapped calls without an error.
// Keep the chain in step with the positionAdd statement.
Error RawInserter::Position(const db::Position& p) {
  return Insert(db_, position_)
      .Int(p.Cashid)
      .Date(p.Date)
      .Int(p.InCashier)
      .Int(p.InEdit)
      .Text(p.Barcode)
      .Int(p.Fractional)
      .Int(p.FromScales)
      .Int(p.VisualVerify)
      .Int(p.BypassWeightControl)
      .Int(p.MinAge)
      .Int(p.FuzzyWeight)
      .Int(p.LowWeight)
      .Int(p.WrongWeight)
      .Int(p.NotFound)
      .Int(p.DurationWeighting)
      .Int(p.DurationAdding)
      .Int(p.DurationPlaced)
      .Run();
}

// Binds only the two ends; unlike the PostgreSQL sink, it passes no length.
Error RawInserter::Session(const db::Session& s) {
  return Insert(db_, session_).Int(s.Cashid).Date(s.Begin).Date(s.End).Run();
}

Error RawInserter::Store(const std::string& name) { return Insert(db_, store_).Text(name).Run(); }

// c.Id is not bound, so the database picks the id. Terminals have to be added in fleet order for
// their ids to agree with the cashid in the records.
Error RawInserter::Cash(const db::Cash& c) {
  return Insert(db_, cash_).Text(c.Name).Int(c.StoreId).Text(c.Address).Run();
}

}  // namespace dbgen
