#include "dbgen/writer.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "db/storage.h"
#include "dbgen/raw_inserter.h"

namespace dbgen {
namespace {

using common::Error;

Error SqliteError(sqlite3* db, std::string_view what) {
  return Error::New(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// Counts what it hands to the inserter.
class FileSink final : public Sink {
 public:
  explicit FileSink(RawInserter* inserter) : in_(inserter) {}

  const Counts& counts() const { return counts_; }

  Error Ad(const db::Ad& a) override {
    ++counts_.ads;
    return in_->Ad(a);
  }
  Error Document(const db::Document& d) override {
    ++counts_.documents;
    counts_.payments += static_cast<int64_t>(d.Payments.size());
    return in_->Document(d);
  }
  Error Intervention(const db::Intervention& i) override {
    ++counts_.interventions;
    return in_->Intervention(i);
  }
  Error Position(const db::Position& p) override {
    ++counts_.positions;
    return in_->Position(p);
  }
  Error Session(const db::Session& s) override {
    ++counts_.sessions;
    return in_->Session(s);
  }

 private:
  RawInserter* in_;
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
Error RegisterFleet(sqlite3* db, RawInserter* in, const Options& options) {
  std::vector<std::string> stores;
  for (const Terminal& t : Fleet(options)) {
    if (!t.registered) continue;
    auto it = std::find(stores.begin(), stores.end(), t.store);
    if (it == stores.end()) {
      if (auto err = in->Store(t.store)) return err;
      it = stores.insert(stores.end(), t.store);
    }
    db::Cash cash;
    cash.Name = t.name;
    cash.StoreId = (it - stores.begin()) + 1;
    cash.Address = t.address;
    if (auto err = in->Cash(cash)) return err;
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
  std::unique_ptr<RawInserter> inserter;
  if (auto err = RawInserter::Open(db.get(), &inserter)) return err;
  FileSink sink(inserter.get());
  if (auto err = Exec(db.get(), "BEGIN")) return err;
  // A failure leaves the transaction open; closing the handle rolls it back.
  if (auto err = RegisterFleet(db.get(), inserter.get(), options)) return err;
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
