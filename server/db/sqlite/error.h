// Errors of the SQLite layer as common::Error values.
//
// A failure reported by SQLite carries its extended result code (extended
// codes are switched on for every connection) and SQLite's own message, so
// callers can recognise, for instance, a uniqueness violation without
// looking at the text.
//
// Thread safety: the values are immutable and may be read from any thread.
#pragma once

#include <string>

#include "common/error.h"
#include "db/database_error.h"

struct sqlite3;

namespace db::sqlite {

class SqliteError final : public DatabaseError {
 public:
  SqliteError(int code, std::string message) : code_(code), message_(std::move(message)) {}

  // The extended result code, e.g. 2067 (SQLITE_CONSTRAINT_UNIQUE).
  int code() const { return code_; }
  // The primary result code (the low byte), e.g. 19 (SQLITE_CONSTRAINT).
  int primary_code() const { return code_ & 0xff; }
  std::string Message() const override { return message_; }
  bool UniqueViolation() const override;

 private:
  int code_;
  std::string message_;
};

// The error for result code rc; the message is the connection's current
// error message when db is given, SQLite's generic text for rc otherwise.
common::Error ErrorFromCode(sqlite3* db, int rc);

// The extended result code carried by err; 0 when err is not an SQLite error.
int ResultCode(const common::Error& err);

// True when err is a violation of a UNIQUE constraint (SQLITE_CONSTRAINT_UNIQUE).
bool IsUniqueViolation(const common::Error& err);

// A single-row query found no row. Returned by the layer only where a row
// was required; most callers ask whether a row was found instead.
inline const common::Error ErrNoRows = common::Error::New("no rows in result set");

}  // namespace db::sqlite
