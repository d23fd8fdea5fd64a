// Writes a generated database: the schema exactly as the server makes it,
// the fleet's registered terminals in the catalogue, and the generated
// records inserted on a fast path: into a SQLite file in one transaction by
// prepared inserts, into PostgreSQL by COPY batches.
//
// Thread safety: none needed; each call works on its own file and handles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/sqlite/open.h"
#include "dbgen/generator.h"

namespace dbgen {

// Rows written per table.
struct Counts {
  int64_t ads = 0;
  int64_t documents = 0;
  int64_t payments = 0;  // document_payment rows
  int64_t interventions = 0;
  int64_t positions = 0;
  int64_t sessions = 0;

  // Collected records (payments are part of their receipts).
  int64_t Records() const { return ads + documents + interventions + positions + sessions; }
};

// What a valid Options puts into the catalogue: the stores of the registered
// terminals (ids 1, 2, ... in this order) and those terminals (ids as in the
// fleet, store ids into stores).
struct Catalogue {
  std::vector<db::Store> stores;
  std::vector<db::Cash> cashes;
};
Catalogue FleetCatalogue(const Options& options);

// Counts what it hands on to another sink.
class CountingSink final : public Sink {
 public:
  explicit CountingSink(Sink* out) : out_(out) {}
  const Counts& counts() const { return counts_; }

  common::Error Ad(const db::Ad& a) override;
  common::Error Document(const db::Document& d) override;
  common::Error Intervention(const db::Intervention& i) override;
  common::Error Position(const db::Position& p) override;
  common::Error Session(const db::Session& s) override;

 private:
  Sink* out_;
  Counts counts_;
};

// Creates the SQLite file `path`, which must not exist yet: NewSqlite3
// makes the schema; then, in one transaction, the registered terminals and
// their stores enter the catalogue (ids 1, 2, ... in fleet order, as
// Generate numbers them) and the records of Generate(options) are inserted.
// On failure the partly written file is removed and the error returned.
// *counts may be null.
common::Error WriteDatabase(const std::string& path, const Options& options, Counts* counts);

// Writes the same catalogue and records, with the ids the SQLite file would
// give them, into the PostgreSQL database of url (schema made or upgraded
// there), whose catalogue and record tables must be empty. Rows go in COPY
// batches of batch_rows, each its own transaction; on failure the batches
// written stay. The id sequences end past the written ids.
common::Error WritePostgres(const std::string& url, const Options& options, Counts* counts,
                            int64_t batch_rows = 20000);

}  // namespace dbgen
