// The session's insert over PostgreSQL: stored with its length, as
// store.db's view computes it (session_length.h). The rest of the write
// path is core/records.cpp. A repeated record (same terminal and date, or
// session begin) is the unique constraint's violation,
// pg::IsUniqueViolation, as SQLite's is sqlite::IsUniqueViolation.
#include "db/postgres/records.h"

#include "db/postgres/session_length.h"
#include "db/postgres/storage.h"

namespace db {
namespace {

const pg::Statement& SessionAddStatement() {
  static const pg::Statement kStatement = pg::Statement::Of(
      "INSERT INTO session (cashid, begin, \"end\", duration) VALUES ($1, $2, $3, $4) "
      "RETURNING *");
  return kStatement;
}

}  // namespace

Error PgStorage::SessionInsert(Session* rec) {
  const std::string begin = common::FormatDb(rec->Begin);
  const std::string end = common::FormatDb(rec->End);
  const std::optional<common::Duration> length = pg::SessionLength(begin, end);
  std::optional<std::string> duration;
  if (length) duration = std::to_string(*length);
  bool found = false;
  Error err = conn()->Query(SessionAddStatement(),
                            {std::to_string(rec->Cashid), begin, end, duration},
                            [&](const pg::Row& row) {
                              found = true;
                              return pg::ScanRecord(row, rec);
                            });
  if (!err && !found) err = core::ErrNoRow;
  return err;
}

}  // namespace db
