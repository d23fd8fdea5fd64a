// Writes a generated database file: the schema exactly as the server makes
// it, the fleet's registered terminals in the catalogue, and the generated
// records inserted on a fast path (one transaction, prepared inserts).
//
// Thread safety: none needed; each call works on its own file and handles.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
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

// Creates the SQLite file `path`, which must not exist yet: NewSqlite3
// makes the schema; then, in one transaction, the registered terminals and
// their stores enter the catalogue (ids 1, 2, ... in fleet order, as
// Generate numbers them) and the records of Generate(options) are inserted.
// On failure the partly written file is removed and the error returned.
// *counts may be null.
common::Error WriteDatabase(const std::string& path, const Options& options, Counts* counts);

}  // namespace dbgen
