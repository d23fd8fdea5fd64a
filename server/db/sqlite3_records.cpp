// The summaries' background folding, and the one test of a repeated
// record whichever storage gave the error. The write path itself is
// core/records.cpp.
#include "db/log.h"
#include "db/postgres/pq.h"
#include "db/sqlite/error.h"
#include "db/sqlite3.h"

namespace db {

bool IsRepeatedRecord(const Error& err) {
  return sqlite::IsUniqueViolation(err) || pg::IsUniqueViolation(err);
}

Error sqliteStorage::SummarizeStep(bool* done) {
  Error err = summaries->Step(done);
  if (err) Log().Error(err);
  return err;
}

}  // namespace db
