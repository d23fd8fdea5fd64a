// What a storage knows of its own health, the same for both storages: the
// last failure that came from the storage itself, until it is over.
// Readiness (Storage::Health) reports it beside the storage's own checks.
//
// A failure counts only when it comes from the storage (a full disk, an
// I/O error, a lost connection), never from the data (a repeated record, a
// broken rule): each storage's layer tells them apart and reports here.
// A failed write is over when a later transaction commits; a lost
// connection as soon as any statement succeeds again.
//
// Thread safety: any thread may report and read at any time.
#pragma once

#include <atomic>
#include <mutex>

#include "common/error.h"

namespace db {

class WriteHealth {
 public:
  enum class Kind : bool {
    kWrite,       // the file or its disk refused: over with a commit
    kConnection,  // the database could not be reached: over with any success
  };

  // A statement failed because of the storage.
  void Failed(const common::Error& err, Kind kind);
  // A statement succeeded; committed when it ended a transaction that wrote.
  void Succeeded(bool committed);
  // The failure that is not over, worded for readiness; ok when none.
  common::Error Fault() const;

 private:
  mutable std::mutex mu_;
  // Mirrors fault_ being set, so that successes skip the lock while all
  // is well.
  std::atomic<bool> faulty_{false};
  common::Error fault_;       // guarded by mu_
  Kind kind_ = Kind::kWrite;  // guarded by mu_
};

}  // namespace db
