// The summaries' background folding. The write path itself is
// core/records.cpp.
#include "db/log.h"
#include "db/sqlite/storage.h"

namespace db {

Error SqliteStorage::SummarizeStep(bool* done) {
  Error err = summaries->Step(done);
  if (err) Log().Error(err);
  return err;
}

}  // namespace db
