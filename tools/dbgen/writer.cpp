#include "dbgen/writer.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "db/storage.h"

namespace dbgen {
namespace {

using common::Error;

Error SqliteError(sqlite3* db, std::string_view what) {
  return Error::New(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Binds values to consecutive parameters of one insert and runs it.
class Insert {
 public:
  Insert(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  Insert& Int(int64_t v) {
    sqlite3_bind_int64(stmt_, ++index_, v);
    return *this;
  }
  Insert& Text(const std::string& v) {
    sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& Date(const common::Time& t) { return Text(common::FormatDb(t)); }

  Error Run() {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (rc != SQLITE_DONE) return SqliteError(db_, "insert");
    return {};
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int index_ = 0;
};

class FileSink final : public Sink {
 public:
  explicit FileSink(sqlite3* db) : db_(db) {}

  Error Prepare() {
    struct {
      Stmt* stmt;
      const char* sql;
    } const statements[] = {
        {&ad_,
         "INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
         "screen_index, playlist_name) VALUES (?,?,?,?,?,?,?,?,?)"},
        {&document_,
         "INSERT INTO document (cashid, date, duration, duration_forming, duration_payment, "
         "duration_processing, duration_access_test, duration_attendant_mode, sum, positions, "
         "help, cashier, bags, client_card, closed) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
        {&payment_, "INSERT INTO document_payment (docid, code, type, sum) VALUES (?,?,?,?)"},
        {&intervention_,
         "INSERT INTO intervention (cashid, date, type, duration_access_test, "
         "duration_attendant_mode, check_status, message) VALUES (?,?,?,?,?,?,?)"},
        {&position_,
         "INSERT INTO position (cashid, date, incashier, inedit, barcode, fractional, "
         "fromscales, visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight, "
         "wrongweight, notfound, duration_weighting, duration_adding, duration_placed) "
         "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"},
        {&session_, "INSERT INTO session (cashid, begin, end) VALUES (?,?,?)"},
    };
    for (const auto& s : statements) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db_, s.sql, -1, &stmt, nullptr) != SQLITE_OK) {
        return SqliteError(db_, "prepare");
      }
      s.stmt->reset(stmt);
    }
    return {};
  }

  const Counts& counts() const { return counts_; }

  Error Ad(const db::Ad& a) override {
    ++counts_.ads;
    return Insert(db_, ad_.get())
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

  Error Document(const db::Document& d) override {
    ++counts_.documents;
    if (auto err = Insert(db_, document_.get())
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
    const int64_t docid = sqlite3_last_insert_rowid(db_);
    for (const db::DocumentPayment& p : d.Payments) {
      ++counts_.payments;
      if (auto err = Insert(db_, payment_.get())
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

  Error Intervention(const db::Intervention& i) override {
    ++counts_.interventions;
    return Insert(db_, intervention_.get())
        .Int(i.Cashid)
        .Date(i.Date)
        .Int(i.Type)
        .Int(i.DurationAccessTest)
        .Int(i.DurationAttendantMode)
        .Int(i.CheckStatus)
        .Text(i.Message)
        .Run();
  }

  Error Position(const db::Position& p) override {
    ++counts_.positions;
    return Insert(db_, position_.get())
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

  Error Session(const db::Session& s) override {
    ++counts_.sessions;
    return Insert(db_, session_.get()).Int(s.Cashid).Date(s.Begin).Date(s.End).Run();
  }

 private:
  sqlite3* db_;
  Stmt ad_, document_, payment_, intervention_, position_, session_;
  Counts counts_;
};

Error Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return SqliteError(db, sql);
  }
  return {};
}

// Makes the schema exactly as the server does: the storage migrates the
// new file.
Error CreateSchema(const std::string& path) {
  std::unique_ptr<db::Storage> storage;
  return db::NewSqlite3(path, &storage);
}

// Registers the fleet's registered terminals, their stores first. The file
// is new, so stores and terminals receive the ids 1, 2, ... in order.
Error RegisterFleet(sqlite3* db, const Options& options) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO store (name) VALUES (?)", -1, &raw, nullptr) !=
      SQLITE_OK) {
    return SqliteError(db, "prepare");
  }
  Stmt store(raw);
  if (sqlite3_prepare_v2(db, "INSERT INTO cash (name, storeid, address) VALUES (?,?,?)", -1, &raw,
                         nullptr) != SQLITE_OK) {
    return SqliteError(db, "prepare");
  }
  Stmt cash(raw);
  std::vector<std::string> stores;
  for (const Terminal& t : Fleet(options)) {
    if (!t.registered) continue;
    auto it = std::find(stores.begin(), stores.end(), t.store);
    if (it == stores.end()) {
      if (auto err = Insert(db, store.get()).Text(t.store).Run()) return err;
      it = stores.insert(stores.end(), t.store);
    }
    const int64_t storeid = (it - stores.begin()) + 1;
    if (auto err = Insert(db, cash.get()).Text(t.name).Int(storeid).Text(t.address).Run()) {
      return err;
    }
    if (sqlite3_last_insert_rowid(db) != t.id) {
      return Error::New(fmt::format("касса {} получила id {} вместо {}", t.name,
                                    sqlite3_last_insert_rowid(db), t.id));
    }
  }
  return {};
}

Error InsertRecords(const std::string& path, const Options& options, Counts* counts) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return SqliteError(raw, "open");
  // A throw-away file being filled: no need to survive a power loss midway.
  if (auto err = Exec(db.get(), "PRAGMA synchronous=OFF")) return err;
  if (auto err = Exec(db.get(), "PRAGMA cache_size=-262144")) return err;
  FileSink sink(db.get());
  if (auto err = sink.Prepare()) return err;
  if (auto err = Exec(db.get(), "BEGIN")) return err;
  // A failure leaves the transaction open; closing the handle rolls it back.
  if (auto err = RegisterFleet(db.get(), options)) return err;
  if (auto err = Generate(options, &sink)) return err;
  if (auto err = Exec(db.get(), "COMMIT")) return err;
  if (counts != nullptr) *counts = sink.counts();
  return {};
}

}  // namespace

Error WriteDatabase(const std::string& path, const Options& options, Counts* counts) {
  if (auto err = Validate(options)) return err;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return Error::New(fmt::format("файл {} недоступен: {}", path, ec.message()));
  if (exists) return Error::New(fmt::format("файл {} уже существует", path));
  Error err = CreateSchema(path);
  if (!err) err = InsertRecords(path, options, counts);
  if (err) {
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + "-journal", ec);
  }
  return err;
}

}  // namespace dbgen
