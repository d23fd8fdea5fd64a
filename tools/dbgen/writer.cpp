/*
 * Fills a new SQLite file in two stages: the storage layer makes the schema, then a separate
 * handle inserts the catalogue and the generated records in one transaction. WriteDatabase refuses
 * an existing path, runs both stages and deletes the file if either fails. FleetCatalogue fixes
 * store and terminal ids in advance, and RegisterFleet inserts in that order. Records pass through
 * CountingSink on their way to the inserter, which yields the counts.
 */
#include "dbgen/writer.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "db/sqlite/open.h"
#include "db/storage.h"
#include "dbgen/raw_inserter.h"

namespace dbgen {
namespace {

using common::Error;

// Must run before another call on db, since sqlite3_errmsg describes the handle's latest failure.
Error SqliteError(sqlite3* db, std::string_view what) {
  return Error::New(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Error Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return SqliteError(db, sql);
  }
  return {};
}

// Makes the schema exactly as the server does: the storage migrates the
// new file.
Error CreateSchema(const std::string& path) {
  // Destroyed on return, before InsertRecords opens its own handle on the file.
  std::unique_ptr<db::Storage> storage;
  return db::NewSqlite3(path, &storage);
}

// Registers the fleet's registered terminals, their stores first. The file
// is new, so stores and terminals receive the ids 1, 2, ... in order.
Error RegisterFleet(sqlite3* db, RawInserter* in, const Options& options) {
  const Catalogue catalogue = FleetCatalogue(options);
  for (const db::Store& s : catalogue.stores) {
    if (auto err = in->Store(s.Name)) return err;
  }
  for (const db::Cash& cash : catalogue.cashes) {
    if (auto err = in->Cash(cash)) return err;
    // The id was fixed before the insert, so a mismatch stops the run before any record is
    // generated.
    if (sqlite3_last_insert_rowid(db) != cash.Id) {
      return Error::New(fmt::format("касса {} получила id {} вместо {}", cash.Name,
                                    sqlite3_last_insert_rowid(db), cash.Id));
    }
  }
  return {};
}

Error InsertRecords(const std::string& path, const Options& options, Counts* counts) {
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // Takes ownership before rc is checked: a failed open usually still yields a handle, which holds
  // the message and must be closed.
  Db db(raw);
  if (rc != SQLITE_OK) return SqliteError(raw, "open");
  // A throw-away file being filled: no need to survive a power loss midway.
  if (auto err = Exec(db.get(), "PRAGMA synchronous=OFF")) return err;
  // A negative size is in KiB: 262144 KiB is 256 MiB.
  if (auto err = Exec(db.get(), "PRAGMA cache_size=-262144")) return err;
  // Declared after db, so it is destroyed first; sqlite3_close refuses a handle with unfinalized
  // statements.
  std::unique_ptr<RawInserter> inserter;
  if (auto err = RawInserter::Open(db.get(), &inserter)) return err;
  CountingSink sink(inserter.get());
  if (auto err = Exec(db.get(), "BEGIN")) return err;
  // A failure leaves the transaction open; closing the handle rolls it back.
  if (auto err = RegisterFleet(db.get(), inserter.get(), options)) return err;
  if (auto err = Generate(options, &sink)) return err;
  if (auto err = Exec(db.get(), "COMMIT")) return err;
  // Set only after the commit; on failure the caller's counts stay untouched.
  if (counts != nullptr) *counts = sink.counts();
  return {};
}

}  // namespace

Catalogue FleetCatalogue(const Options& options) {
  Catalogue out;
  for (const Terminal& t : Fleet(options)) {
    if (!t.registered) continue;
    auto it = std::find_if(out.stores.begin(), out.stores.end(),
                           [&](const db::Store& s) { return s.Name == t.store; });
    if (it == out.stores.end()) {
      db::Store store;
      // Taken before the insertion: the first store gets 0 + 1 = 1.
      store.Id = static_cast<int64_t>(out.stores.size()) + 1;
      store.Name = t.store;
      // insert may reallocate, so its returned iterator replaces the old one.
      it = out.stores.insert(out.stores.end(), store);
    }
    db::Cash cash;
    cash.Id = t.id;
    cash.Name = t.name;
    cash.StoreId = it->Id;
    cash.Address = t.address;
    out.cashes.push_back(cash);
  }
  return out;
}

Error CountingSink::Ad(const db::Ad& a) {
  ++counts_.ads;
  return out_->Ad(a);
}

// A receipt with two payments adds one document and two payments.
Error CountingSink::Document(const db::Document& d) {
  ++counts_.documents;
  counts_.payments += static_cast<int64_t>(d.Payments.size());
  return out_->Document(d);
}

Error CountingSink::Intervention(const db::Intervention& i) {
  ++counts_.interventions;
  return out_->Intervention(i);
}

Error CountingSink::Position(const db::Position& p) {
  ++counts_.positions;
  return out_->Position(p);
}

Error CountingSink::Session(const db::Session& s) {
  ++counts_.sessions;
  return out_->Session(s);
}

Error WriteDatabase(const std::string& path, const Options& options, Counts* counts) {
  if (auto err = Validate(options)) return err;
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return Error::New(fmt::format("файл {} недоступен: {}", path, ec.message()));
  if (exists) return Error::New(fmt::format("файл {} уже существует", path));
  // The path was free until here, so the clean-up below cannot delete a file that the existence
  // check found.
  Error err = CreateSchema(path);
  if (!err) err = InsertRecords(path, options, counts);
  if (err) {
    // Removal errors land in ec and are ignored, so the caller gets the original failure.
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + "-journal", ec);
  }
  return err;
}

}  // namespace dbgen
