#include "db/postgres/pq.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace db::pg {
namespace {

constexpr std::string_view kUniqueViolation = "23505";
// One name serves every nesting level: PostgreSQL lets a newer savepoint hide an older one of the
// same name, and ROLLBACK TO and RELEASE act on the newest.
constexpr std::string_view kSavepoint = "scostat_record";

// The SQLSTATE stays empty, since the message comes from the connection and not from a server
// result. libpq ends its messages with a newline, which is trimmed here.
common::Error ConnectionError(const pg_conn* conn) {
  std::string message = PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return common::Error::Make<PgError>("", std::move(message));
}

// The error of a result, or none when it succeeded.
common::Error ResultError(const pg_conn* conn, const PGresult* res) {
  // libpq returns a null result when it cannot send the command or runs out of memory; only the
  // connection holds the reason then. Statuses other than the two successes below, PGRES_COPY_IN
  // among them, count as errors.
  const ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  if (res == nullptr) return ConnectionError(conn);
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
  return common::Error::Make<PgError>(state != nullptr ? state : "",
                                      primary != nullptr ? primary : PQresultErrorMessage(res));
}

struct ResultDeleter {
  void operator()(PGresult* res) const { PQclear(res); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The failures that come from the server or the way to it rather than
// from the statement or its data, by SQLSTATE class: lost connections and
// libpq's own failures (no SQLSTATE), servers shut down or restarting;
// resources (a full disk), system errors (I/O) and internal ones.
std::optional<WriteHealth::Kind> FaultKind(const common::Error& err) {
  const auto* info = err.As<PgError>();
  if (info == nullptr) return std::nullopt;
  const std::string_view cls = std::string_view(info->sqlstate()).substr(0, 2);
  if (cls.empty() || cls == "08" || cls == "57") return WriteHealth::Kind::kConnection;
  if (cls == "53" || cls == "58" || cls == "XX") return WriteHealth::Kind::kWrite;
  return std::nullopt;
}

// The cast matters: isalnum is undefined for a negative char, which bytes of UTF-8 text can be.
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

// Empty both for an error that is not a PgError and for a connection failure, so it matches no
// real state.
std::string SqlState(const common::Error& err) {
  const auto* info = err.As<PgError>();
  return info != nullptr ? info->sqlstate() : std::string();
}

bool PgError::UniqueViolation() const { return sqlstate_ == kUniqueViolation; }

bool IsUniqueViolation(const common::Error& err) { return SqlState(err) == kUniqueViolation; }

// Numbers the names by first appearance and reuses the number on a repeat: "a = :x AND b = :y OR c
// = :x" becomes "a = $1 AND b = $2 OR c = $1" with names {x, y}.
Statement Statement::Of(std::string_view sql) {
  Statement out;
  out.sql.reserve(sql.size());
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    // Quoted text is copied whole, so a colon in it starts no parameter. A doubled quote, as in
    // 'it''s', passes as two quoted pieces side by side.
    if (c == '\'' || c == '"') {
      const size_t end = sql.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      out.sql.append(sql.substr(i, stop - i));
      i = stop;
      continue;
    }
    // A cast must be taken as a pair; otherwise the second colon of "x::bigint" would begin a
    // parameter named bigint.
    if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out.sql.append("::");
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < sql.size() && NameChar(sql[i + 1])) {
      size_t end = i + 1;
      while (end < sql.size() && NameChar(sql[end])) ++end;
      const std::string name(sql.substr(i + 1, end - i - 1));
      size_t n = 0;
      while (n < out.names.size() && out.names[n] != name) ++n;
      if (n == out.names.size()) out.names.push_back(name);
      out.sql += '$';
      out.sql += std::to_string(n + 1);
      i = end;
      continue;
    }
    out.sql += c;
    ++i;
  }
  return out;
}

// Rebuilds the address from the user, host, port and database alone, so a password or other option
// in url is not carried over. A url that does not parse gives a fixed text, not the url itself.
std::string RedactedUrl(const std::string& url) {
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  if (options == nullptr) return "postgresql://?";
  std::map<std::string, std::string> v;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) v[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  std::string out = "postgresql://";
  if (!v["user"].empty()) out += v["user"] + "@";
  out += v["host"].empty() ? v["hostaddr"] : v["host"];
  if (!v["port"].empty()) out += ":" + v["port"];
  out += "/" + v["dbname"];
  return out;
}

int Row::size() const { return PQnfields(res_); }
std::string_view Row::Name(int column) const { return PQfname(res_, column); }
bool Row::IsNull(int column) const { return PQgetisnull(res_, row_, column) != 0; }
// The view points into the result, which Query clears when it returns, so a row callback must copy
// the text it wants to keep.
std::string_view Row::Text(int column) const {
  return {PQgetvalue(res_, row_, column), static_cast<size_t>(PQgetlength(res_, row_, column))};
}

std::unique_ptr<Connection> Connection::Connect(const std::string& url) {
  // The encoding is a connection option, so that a connection brought back
  // by PQreset keeps it; it overrides one given in url.
  const char* const keys[] = {"dbname", "client_encoding", nullptr};
  const char* const values[] = {url.c_str(), "UTF8", nullptr};
  // The last argument makes libpq expand the dbname value as a whole connection string, which is
  // how url gets in.
  pg_conn* conn = PQconnectdbParams(keys, values, 1);
  // Warnings of the schema's IF NOT EXISTS and the like are not errors.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  std::unique_ptr<Connection> out(new Connection(conn));
  // A failure shows in the statement that follows.
  if (PQstatus(conn) == CONNECTION_OK) out->setUp();
  return out;
}

// Unlike Connect, which hands back an object even when the server cannot be reached, this reports
// the failure and leaves *out alone.
common::Error Connection::Open(const std::string& url, std::unique_ptr<Connection>* out) {
  std::unique_ptr<Connection> conn = Connect(url);
  if (PQstatus(conn->conn_) != CONNECTION_OK) return ConnectionError(conn->conn_);
  *out = std::move(conn);
  return {};
}

// JIT compilation is off: the statements are short and run often, and
// compiling one (tens of milliseconds) costs more than running it.
common::Error Connection::setUp() {
  Result res(PQexec(conn_, "SET jit = off"));
  return outcome(res.get());
}

common::Error Connection::outcome(const PGresult* res) {
  common::Error err = ResultError(conn_, res);
  if (health_ == nullptr) return err;
  if (err) return reported(std::move(err));
  // Outside a transaction block after a COMMIT, or a change that committed
  // on its own.
  const std::string_view tag = PQcmdStatus(const_cast<PGresult*>(res));
  const bool committed =
      !InTransaction() &&
      (tag == "COMMIT" || tag.starts_with("INSERT") || tag.starts_with("UPDATE") ||
       tag.starts_with("DELETE") || tag.starts_with("COPY") || tag.starts_with("MERGE"));
  health_->Succeeded(committed);
  return err;
}

common::Error Connection::reported(common::Error err) {
  if (health_ != nullptr) {
    if (const std::optional<WriteHealth::Kind> kind = FaultKind(err)) health_->Failed(err, *kind);
  }
  return err;
}

Connection::~Connection() { PQfinish(conn_); }

void Connection::revive() {
  // A session the server ended (a restart, a terminated backend) has its
  // socket closed, often after a last message: reading what waits on it,
  // without blocking (the server's farewell, then the end of the stream),
  // tells so before a statement is sent into it and fails.
  // An idle healthy session has nothing to read: one poll tells.
  for (int read = 0; read < 3 && PQstatus(conn_) == CONNECTION_OK; ++read) {
    pollfd waiting{PQsocket(conn_), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0 || PQconsumeInput(conn_) == 0) break;
  }
  if (PQstatus(conn_) == CONNECTION_OK) return;
  PQreset(conn_);
  prepared_.clear();
  // A failure shows in the statement that follows.
  if (PQstatus(conn_) == CONNECTION_OK) setUp();
}

common::Error Connection::Exec(std::string_view sql) {
  revive();
  Result res(PQexec(conn_, std::string(sql).c_str()));
  return outcome(res.get());
}

common::Error Connection::prepared(const Statement& st, const std::string** name) {
  auto it = prepared_.find(st.sql);
  if (it == prepared_.end()) {
    std::string next(1, 's');
    next += std::to_string(prepared_.size() + 1);
    Result res(PQprepare(conn_, next.c_str(), st.sql.c_str(), 0, nullptr));
    if (common::Error err = outcome(res.get())) return err;
    it = prepared_.emplace(st.sql, std::move(next)).first;
  }
  *name = &it->second;
  return {};
}

common::Error Connection::Query(const Statement& st, const std::vector<Param>& params,
                                const RowFunc& on_row, int64_t* changes) {
  if (!InTransaction()) revive();
  const std::string* name = nullptr;
  if (common::Error err = prepared(st, &name)) return err;
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  Result res(PQexecPrepared(conn_, name->c_str(), static_cast<int>(values.size()), values.data(),
                            nullptr, nullptr, 0));
  if (common::Error err = outcome(res.get())) return err;
  if (changes != nullptr) {
    const char* tuples = PQcmdTuples(res.get());
    *changes = *tuples != '\0' ? std::stoll(tuples) : 0;
  }
  if (on_row) {
    const int rows = PQntuples(res.get());
    for (int r = 0; r < rows; ++r) {
      if (common::Error err = on_row(Row(res.get(), r))) return err;
    }
  }
  return {};
}

common::Error Connection::CopyIn(std::string_view copy_sql, std::string_view data, int64_t* rows) {
  if (!InTransaction()) revive();
  Result start(PQexec(conn_, std::string(copy_sql).c_str()));
  if (start == nullptr || PQresultStatus(start.get()) != PGRES_COPY_IN) {
    common::Error err = outcome(start.get());
    return err ? err : common::Error::New("COPY не принял данные");
  }
  const char* error = nullptr;
  // libpq takes the data in pieces of at most INT_MAX bytes.
  constexpr size_t kPiece = size_t{1} << 30;
  for (size_t at = 0; at < data.size() && error == nullptr; at += kPiece) {
    const size_t n = std::min(kPiece, data.size() - at);
    if (PQputCopyData(conn_, data.data() + at, static_cast<int>(n)) != 1) {
      error = PQerrorMessage(conn_);
    }
  }
  if (PQputCopyEnd(conn_, error) != 1) return reported(ConnectionError(conn_));
  common::Error err;
  // The COPY's own result, then the end of the results.
  while (PGresult* next = PQgetResult(conn_)) {
    Result res(next);
    if (common::Error e = outcome(res.get()); e && !err) err = e;
    if (!err && rows != nullptr) {
      const char* tuples = PQcmdTuples(res.get());
      *rows = *tuples != '\0' ? std::stoll(tuples) : 0;
    }
  }
  return err;
}

std::vector<Param> ParamsByName(const Statement& st, const NamedParams& values) {
  std::vector<Param> out;
  for (const std::string& name : st.names) {
    auto it = values.find(name);
    // A name without a value becomes NULL rather than an error, so a misspelt name shows only in
    // the results. Values the statement does not name are ignored.
    out.push_back(it == values.end() ? std::nullopt : it->second);
  }
  return out;
}

bool Connection::InTransaction() const {
  const PGTransactionStatusType s = PQtransactionStatus(conn_);
  // A failed transaction still counts, as it stays open on the server until it is rolled back.
  return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

Transaction::~Transaction() {
  if (!open_) return;
  if (savepoint_) {
    // ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE must follow to remove it.
    // The outer transaction goes on.
    conn_->Exec("ROLLBACK TO SAVEPOINT " + std::string(kSavepoint) + "; RELEASE SAVEPOINT " +
                std::string(kSavepoint));
  } else {
    conn_->Exec("ROLLBACK");
  }
}

common::Error Transaction::Begin() { return begin("BEGIN"); }

// The snapshot is taken by the first query after BEGIN, not by BEGIN itself. Inside an open
// transaction this sets only a savepoint, and the outer transaction's isolation applies.
common::Error Transaction::BeginSnapshot() {
  return begin("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
}

common::Error Transaction::begin(std::string_view statement) {
  // Decided before the statement runs and kept, because Commit and the destructor must end the
  // same kind of block that was begun.
  savepoint_ = conn_->InTransaction();
  common::Error err =
      conn_->Exec(savepoint_ ? "SAVEPOINT " + std::string(kSavepoint) : std::string(statement));
  open_ = !err;
  return err;
}

common::Error Transaction::Commit() {
  // Cleared before the statement, so the destructor sends no rollback after a commit was tried,
  // whatever its outcome.
  open_ = false;
  return conn_->Exec(savepoint_ ? "RELEASE SAVEPOINT " + std::string(kSavepoint)
                                : std::string("COMMIT"));
}

}  // namespace db::pg
