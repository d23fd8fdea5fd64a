// The server's own insert statements for collected records (and for the
// catalogue's stores and terminals), bound
// positionally on a bare SQLite connection: no field tables, no logging, no
// transactions of its own. The fast path of the generator and the baseline
// of the ingestion benchmarks.
//
// Thread safety: none; one inserter per connection, used by one thread.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "db/types.h"
#include "dbgen/generator.h"

namespace dbgen {

class RawInserter final : public Sink {
 public:
  // Prepares the statements on db, which must outlive the inserter.
  static common::Error Open(sqlite3* db, std::unique_ptr<RawInserter>* out);
  ~RawInserter() override;
  RawInserter(const RawInserter&) = delete;
  RawInserter& operator=(const RawInserter&) = delete;

  common::Error Ad(const db::Ad& a) override;
  // The receipt and then its payments; wrap it in a transaction to make it
  // atomic.
  common::Error Document(const db::Document& d) override;
  common::Error Intervention(const db::Intervention& i) override;
  common::Error Position(const db::Position& p) override;
  common::Error Session(const db::Session& s) override;
  // A store by name; a terminal by name, store id and address.
  common::Error Store(const std::string& name);
  common::Error Cash(const db::Cash& c);

 private:
  explicit RawInserter(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  sqlite3_stmt* ad_ = nullptr;
  sqlite3_stmt* document_ = nullptr;
  sqlite3_stmt* payment_ = nullptr;
  sqlite3_stmt* intervention_ = nullptr;
  sqlite3_stmt* position_ = nullptr;
  sqlite3_stmt* session_ = nullptr;
  sqlite3_stmt* store_ = nullptr;
  sqlite3_stmt* cash_ = nullptr;
};

}  // namespace dbgen
