// The length of a session as store.db's view session_duration gives it.
//
// The view computes it from the two stored texts with SQLite's date
// functions: Unix seconds from the instant, seconds and milliseconds from
// the clock reading as written when the offset is zero (so ".9995" reads as
// a whole second more) and from the instant otherwise, in doubles, the
// difference cut toward zero to milliseconds; NULL where SQLite reads no
// date. Those rules are SQLite's own, so the value is computed by SQLite:
// the view's expression runs on a private in-memory database. The
// PostgreSQL storage keeps the result in session.duration, where its
// statistics read it.
//
// Thread safety: one caller at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/time.h"
#include "db/sqlite/database.h"
#include "db/sqlite/statement.h"

namespace db::pg {

class SessionLengths {
 public:
  static common::Error Open(std::unique_ptr<SessionLengths>* out);

  // The view's duration of a session stored with these texts.
  common::Error Of(const std::string& begin, const std::string& end,
                   std::optional<common::Duration>* out);

 private:
  std::unique_ptr<sqlite::Database> db_;
  sqlite::Statement length_;
};

}  // namespace db::pg
