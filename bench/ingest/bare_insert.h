// The physical limit of ingestion: the simulator's records inserted by a
// bare SQLite loop, one autocommit statement per record (a receipt and its
// payments in one transaction), with the server's statements and connection
// settings, on a fresh file.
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

// Inserts records into a fresh database at path until max_records are in or
// max_seconds have passed.
common::Error BareInsertRate(const std::string& path, uint64_t max_records, double max_seconds,
                             Rate* out);

}  // namespace bench
