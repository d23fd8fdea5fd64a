// The physical limit of ingestion: the simulator's records inserted by a
// bare SQLite loop with the server's statements and connection settings, in
// write-ahead-log mode, on a fresh file: a given number of records per
// transaction (a receipt always with its payments).
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace bench {

struct Rate {
  uint64_t records = 0;
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? static_cast<double>(records) / seconds : 0; }
};

// Inserts records into a fresh database at path, per_transaction of them in
// each transaction, until max_records are in or max_seconds have passed.
common::Error BareInsertRate(const std::string& path, uint64_t per_transaction,
                             uint64_t max_records, double max_seconds, Rate* out);

}  // namespace bench
