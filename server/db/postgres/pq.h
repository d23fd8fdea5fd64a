// A thin layer over libpq: one connection, statements with named
// parameters, rows read as text, errors that carry the SQLSTATE.
//
// Statements are written with named parameters (":cashid", as the SQLite
// layer takes them); Statement::Of turns them into PostgreSQL's positional
// ones ($1, ...) and remembers the names, so a record's field table can
// bind them by name (records.h). Every value travels as a bound text
// parameter, never inside the SQL text. A connection prepares each
// statement text once, on its first run, and keeps it for its lifetime.
//
// Rows are read in PostgreSQL's text format: integers and numerics as
// decimal text, doubles as their shortest exact text (values.h reads
// them into the storage's types).
//
// Thread safety: a Connection is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/database_error.h"
#include "db/health.h"

struct pg_conn;
struct pg_result;

namespace db::pg {

// A failure reported by the server or by libpq: the SQLSTATE ("23505"; empty
// for a failure of the connection itself) and the message.
class PgError final : public DatabaseError {
 public:
  PgError(std::string sqlstate, std::string message)
      : sqlstate_(std::move(sqlstate)), message_(std::move(message)) {}
  const std::string& sqlstate() const { return sqlstate_; }
  std::string Message() const override { return message_; }
  bool UniqueViolation() const override;

 private:
  std::string sqlstate_;
  std::string message_;
};

// The SQLSTATE of err; empty when err is not a PostgreSQL error.
std::string SqlState(const common::Error& err);
// True when err is a violation of a unique constraint (SQLSTATE 23505).
bool IsUniqueViolation(const common::Error& err);

// The connection's user, host, port and database as a URL without the
// password or any other option, for logs ("postgresql://scostat@db:5432/x");
// "postgresql://?" when url cannot be read.
std::string RedactedUrl(const std::string& url);

// A statement text with its parameters by name, in the order of $1, $2, ...
struct Statement {
  std::string sql;                 // with $n parameters
  std::vector<std::string> names;  // names[n-1] is the name of $n

  // Rewrites ":name" parameters (a name repeated is one parameter) into $n.
  // Casts ("::text"), quoted texts and quoted names are left as they are.
  static Statement Of(std::string_view sql);
};

// One parameter value: text, or NULL when nullopt.
using Param = std::optional<std::string>;
// Parameter values by name.
using NamedParams = std::map<std::string, Param, std::less<>>;

// The parameters of st in order, taken by name from values (NULL for a name
// without a value).
std::vector<Param> ParamsByName(const Statement& st, const NamedParams& values);

// One row of a result.
class Row {
 public:
  Row(const pg_result* res, int row) : res_(res), row_(row) {}
  int size() const;
  std::string_view Name(int column) const;
  bool IsNull(int column) const;
  // The text of the value; empty for NULL.
  std::string_view Text(int column) const;

 private:
  const pg_result* res_;
  int row_;
};

using RowFunc = std::function<common::Error(const Row&)>;

class Connection {
 public:
  // Connects with a libpq connection URL or key=value string.
  static common::Error Open(const std::string& url, std::unique_ptr<Connection>* out);
  // The same, keeping a connection that failed: its first statement tries
  // again (and returns the failure when that fails too).
  static std::unique_ptr<Connection> Connect(const std::string& url);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs SQL without parameters (several statements allowed), ignoring rows.
  common::Error Exec(std::string_view sql);
  // Runs st with the given parameters (one per name), calling on_row for
  // every row in order; *changes (optional) receives the number of rows
  // changed. The first failure, of the statement or of on_row, is returned.
  common::Error Query(const Statement& st, const std::vector<Param>& params,
                      const RowFunc& on_row = nullptr, int64_t* changes = nullptr);
  // Runs a COPY ... FROM STDIN statement (copy_sql, no parameters) with data
  // in COPY's text format as its input; *rows (optional) receives the number
  // of rows copied.
  common::Error CopyIn(std::string_view copy_sql, std::string_view data, int64_t* rows = nullptr);
  // True inside a transaction block (also one that failed and waits for its
  // rollback).
  bool InTransaction() const;

  // From now on every outcome that tells of the database's health (a
  // commit, a lost connection or server, a full disk, an I/O error) is
  // reported to health, which must outlive the connection.
  void ReportTo(WriteHealth* health) { health_ = health; }

 private:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  // The session's settings, on connecting and after a reconnection.
  common::Error setUp();
  // Prepares st on first use; *name is its prepared name.
  common::Error prepared(const Statement& st, const std::string** name);
  // Brings a broken connection back (outside a transaction only), also one
  // the server closed since its last statement; its prepared statements
  // are gone with it.
  void revive();
  // The error of res (none when it succeeded), reported to health_.
  common::Error outcome(const pg_result* res);
  common::Error reported(common::Error err);

  pg_conn* conn_;
  WriteHealth* health_ = nullptr;
  std::map<std::string, std::string> prepared_;  // SQL text -> name
};

// A transaction, or a savepoint inside one already open: Begin opens it,
// Commit ends it; destroyed while open, it is rolled back.
class Transaction {
 public:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  common::Error Begin();
  // Begins a read-only REPEATABLE READ transaction: every statement until
  // Commit reads one snapshot, whatever other connections commit meanwhile.
  // Inside an open transaction it is a savepoint, as Begin.
  common::Error BeginSnapshot();
  common::Error Commit();

 private:
  common::Error begin(std::string_view statement);

  Connection* conn_;
  bool open_ = false;
  bool savepoint_ = false;
};

}  // namespace db::pg
