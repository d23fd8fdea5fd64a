#include "db/postgres/session_length.h"

#include <sqlite3.h>

namespace db::pg {

common::Error SessionLengths::Open(std::unique_ptr<SessionLengths>* out) {
  auto s = std::make_unique<SessionLengths>();
  common::Error err = sqlite::Database::Open(":memory:", &s->db_);
  // The expression of store.db's session_duration over ?1 (begin) and ?2
  // (end).
  if (!err) {
    err = s->db_->Prepare(
        "SELECT CAST( ( strftime('%s',?2) - strftime('%S',?2) + strftime('%f',?2) ) * 1000 - ( "
        "strftime('%s',?1) - strftime('%S',?1) + strftime('%f',?1) ) * 1000 AS "
        "INTEGER)*1000000",
        &s->length_);
  }
  if (err) return err;
  *out = std::move(s);
  return {};
}

common::Error SessionLengths::Of(const std::string& begin, const std::string& end,
                                 std::optional<common::Duration>* out) {
  length_.Reset();
  common::Error err = length_.BindText(1, begin);
  if (!err) err = length_.BindText(2, end);
  if (err) return err;
  out->reset();
  bool found = false;
  return length_.QueryRow(
      [&](const sqlite::Row& row) {
        // A length beyond 64 bits is a REAL there; the statistics read it
        // as SQLite reads a REAL as an integer (saturated).
        if (row.Type(0) != SQLITE_NULL) *out = row.Int64(0);
        return common::Error();
      },
      &found);
}

}  // namespace db::pg
