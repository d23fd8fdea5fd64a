// An open SQLite connection and its transactions.
//
// Ownership and threads: a Database owns its connection and closes it when
// destroyed; statements it prepared must be destroyed first. A Database is
// not safe for concurrent use: one caller at a time (the storage runs on one
// scheduler task at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "db/health.h"
#include "db/sqlite/statement.h"

struct sqlite3;

namespace db::sqlite {

class Database {
 public:
  // Opens the file read-write, creating it when missing, with extended
  // result codes switched on. The name is a plain file name, never a URI.
  static Error Open(const std::string& path, std::unique_ptr<Database>* out);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }

  // How long a statement waits for a lock held by another connection.
  Error SetBusyTimeout(int milliseconds);
  // Runs one or more statements without parameters; rows are ignored.
  Error Exec(std::string_view sql);
  // Prepares one statement; text after the first statement is an error.
  Error Prepare(std::string_view sql, Statement* out);
  // True while a transaction is open on the connection.
  bool InTransaction() const;

  // From now on every commit of the connection, and every statement that
  // fails because of the file (I/O errors, a full disk, a file gone
  // read-only, corrupt or locked by another program), is reported to
  // health, which must outlive the connection.
  void ReportTo(WriteHealth* health);

 private:
  friend class Statement;
  friend class Transaction;
  explicit Database(sqlite3* db) : db_(db) {}

  // Reports the outcome rc of a step (or of Exec) to health_.
  void Observe(int rc);

  sqlite3* db_;
  WriteHealth* health_ = nullptr;
  // Set by the commit hook when a step is about to commit; the step's
  // outcome then tells whether the commit succeeded.
  bool committing_ = false;
  // The transaction control statements, prepared on first use.
  Statement begin_;
  Statement commit_;
  Statement rollback_;
  Statement savepoint_;
  Statement release_;
  Statement rollback_to_;
};

// A transaction started with a plain (deferred) BEGIN, or, when one is
// already open on the connection, a savepoint inside it. Unless Commit
// succeeds, the transaction (or only the savepoint's part of the outer one)
// is rolled back when the object goes out of scope, so every way out of a
// change that fails leaves the file as it was. Nested transactions end in
// the reverse order of their beginning.
class Transaction {
 public:
  explicit Transaction(Database* db) : db_(db) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Error Begin();
  // COMMIT, or RELEASE of the savepoint (its changes then belong to the
  // outer transaction).
  Error Commit();
  // Rolls back now; a no-op when no transaction is open.
  Error Rollback();

 private:
  Error Run(Statement* st, std::string_view sql);

  Database* db_;
  bool begun_ = false;
  bool nested_ = false;  // a savepoint inside an outer transaction
};

}  // namespace db::sqlite
