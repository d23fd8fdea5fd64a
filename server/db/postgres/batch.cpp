/*
 * Gathers rows in memory as COPY text and sends them over one connection, with every COPY of a
 * batch inside a single transaction. The table descriptions in BatchTables drive the rest: they
 * give COPY its column list, HasRows its table name and AdvanceSequences its id column. A caller
 * opens the connection with OpenForBatches, adds rows and flushes them. Copied rows bring their
 * own ids and so draw nothing from the sequences, which is why AdvanceSequences has to run after
 * the copying and before ordinary inserts.
 */
#include "db/postgres/batch.h"

#include <string>

#include "db/postgres/storage.h"

namespace db::pg {
namespace {

constexpr ColumnKind kInt = ColumnKind::kInteger;
constexpr ColumnKind kText = ColumnKind::kText;
constexpr ColumnKind kDate = ColumnKind::kDate;

}  // namespace

// Goes byte by byte, which leaves UTF-8 text intact because the bytes of a multibyte character
// never equal an ASCII one. An empty string appends nothing and so stays distinct from NULL. A
// value that is literally \N comes out as \\N, since its backslash is doubled, and is not taken
// for NULL.
void AppendCopyValue(const Param& v, std::string* out) {
  if (!v) {
    out->append("\\N");
    return;
  }
  for (const char c : *v) {
    switch (c) {
      case '\\':
        out->append("\\\\");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      default:
        out->push_back(c);
    }
  }
}

namespace {

// Column names are quoted because some, such as "end" in session, are reserved words. The list
// follows table.columns, so the values given to Add must be in that same order. For store the
// result is COPY store ("storeid", "name", "cs_storeid") FROM STDIN.
std::string CopyStatement(const Table& table) {
  std::string sql = "COPY " + std::string(table.name) + " (";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += '"' + std::string(table.columns[i].name) + '"';
  }
  return sql + ") FROM STDIN";
}

}  // namespace

const std::vector<Table>& BatchTables() {
  // Built once and kept for the life of the process. Pointers to its elements are handed out by
  // FindBatchTable and kept by BatchWriter, so the vector must stay unmodified.
  static const std::vector<Table> kTables = {
      {"store", {{"storeid", kInt}, {"name", kText}, {"cs_storeid", kText}}},
      {"store_time", {{"storeid", kInt}, {"zone", kText}, {"hours", kText}}},
      {"cash",
       {{"cashid", kInt},
        {"name", kText},
        {"storeid", kInt},
        {"address", kText},
        {"cs_cashid", kText}}},
      {"ad",
       {{"id", kInt},
        {"cashid", kInt},
        {"date", kDate},
        {"duration", kInt},
        {"name", kText},
        {"path", kText},
        {"number", kInt},
        {"target_duration", kInt},
        {"screen_index", kInt},
        {"playlist_name", kText}}},
      {"document",
       {{"id", kInt},
        {"cashid", kInt},
        {"date", kDate},
        {"duration", kInt},
        {"duration_forming", kInt},
        {"duration_payment", kInt},
        {"duration_processing", kInt},
        {"duration_access_test", kInt},
        {"duration_attendant_mode", kInt},
        {"sum", kInt},
        {"positions", kInt},
        {"help", kInt},
        {"cashier", kInt},
        {"bags", kInt},
        {"client_card", kInt},
        {"closed", kInt}}},
      {"document_payment",
       {{"id", kInt}, {"docid", kInt}, {"code", kInt}, {"type", kInt}, {"sum", kInt}}},
      {"intervention",
       {{"id", kInt},
        {"cashid", kInt},
        {"date", kDate},
        {"type", kInt},
        {"duration_access_test", kInt},
        {"duration_attendant_mode", kInt},
        {"check_status", kInt},
        {"message", kText}}},
      {"position",
       {{"id", kInt},
        {"cashid", kInt},
        {"date", kDate},
        {"incashier", kInt},
        {"inedit", kInt},
        {"barcode", kText},
        {"fractional", kInt},
        {"fromscales", kInt},
        {"visualverify", kInt},
        {"bypassweightcontrol", kInt},
        {"min_age", kInt},
        {"fuzzyweight", kInt},
        {"lowweight", kInt},
        {"wrongweight", kInt},
        {"notfound", kInt},
        {"duration_weighting", kInt},
        {"duration_adding", kInt},
        {"duration_placed", kInt}}},
      {"session",
       {{"id", kInt}, {"cashid", kInt}, {"begin", kDate}, {"end", kDate}, {"duration", kInt}}},
      // The alerts' state and maintenance windows (db/alert_sql.h); the
      // rules' settings are keyed by name, not by an id the copy can
      // resume from, and stay behind.
      {"alert",
       {{"id", kInt},
        {"rule", kText},
        {"akey", kText},
        {"storeid", kInt},
        {"cashid", kInt},
        {"address", kText},
        {"state", kText},
        {"since", kInt},
        {"fired_at", kInt},
        {"resolved_at", kInt},
        {"sent_at", kInt},
        {"text", kText},
        {"ack_by", kText},
        {"ack_at", kInt},
        {"ack_comment", kText}}},
      {"alert_maintenance",
       {{"id", kInt},
        {"storeid", kInt},
        {"cashid", kInt},
        {"from_at", kInt},
        {"to_at", kInt},
        {"weekly", kText},
        {"comment", kText}}},
  };
  return kTables;
}

const Table* FindBatchTable(std::string_view name) {
  for (const Table& t : BatchTables()) {
    // The match is exact and case-sensitive. The address returned is that of the shared element,
    // which BatchWriter::Add relies on when it compares tables by address.
    if (t.name == name) return &t;
  }
  return nullptr;
}

common::Error OpenForBatches(const std::string& url, std::unique_ptr<Connection>* out) {
  std::unique_ptr<PgStorage> schema;
  common::Error err = PgStorage::Open(url, 1, &schema);
  // The storage is opened just for the schema work, so it is let go before the batch connection is
  // made. A failure of either step ends in the same message below.
  schema.reset();
  if (!err) err = Connection::Open(url, out);
  if (err) {
    return common::Error::New("не удалось подключиться к PostgreSQL " + RedactedUrl(url) + ": " +
                              err.Message());
  }
  return {};
}

void BatchWriter::Add(const Table& table, std::span<const Param> values) {
  // Rows join the last entry when the table is the same object, not merely one of the same name.
  // Rows for A, A, B, A thus make three entries and three COPY statements, which keeps the order
  // of the calls. The table is held by pointer and must outlive the Flush.
  if (pending_.empty() || pending_.back().table != &table) {
    pending_.push_back({&table, {}});
  }
  std::string& data = pending_.back().data;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) data.push_back('\t');
    AppendCopyValue(values[i], &data);
  }
  data.push_back('\n');
  ++rows_;
}

common::Error BatchWriter::Flush(const std::function<common::Error()>& then) {
  std::vector<Pending> pending;
  // Emptying the writer before any statement runs makes it ready for the next batch whatever the
  // outcome. With nothing gathered, the transaction and then still run, so a caller can record
  // progress without rows.
  pending.swap(pending_);
  rows_ = 0;
  Transaction tx(conn_);
  common::Error err = tx.Begin();
  for (size_t i = 0; !err && i < pending.size(); ++i) {
    err = conn_->CopyIn(CopyStatement(*pending[i].table), pending[i].data);
    if (err) {
      err = common::Error::New("таблица " + std::string(pending[i].table->name) + ": " +
                               err.Message());
    }
  }
  // An error from then prevents the commit, which undoes the rows copied above. It is passed on as
  // it is, without a table name.
  if (!err && then) err = then();
  if (!err) err = tx.Commit();
  return err;
}

common::Error HasRows(Connection* conn, const Table& table, bool* out) {
  *out = false;
  // EXISTS stops at the first row found, so a large table costs no full count. PostgreSQL sends a
  // boolean as the text t or f.
  return conn->Query(Statement::Of("SELECT EXISTS (SELECT 1 FROM " + std::string(table.name) + ")"),
                     {}, [&](const Row& row) {
                       *out = row.Text(0) == "t";
                       return common::Error();
                     });
}

// The inner query pairs a table's sequence with its largest id, and the WHERE clause drops the
// pair when there is nothing to do. With a largest id of 120 and a sequence at 100, setval makes
// the next id 121; with the sequence at 150 no row is left and nothing changes. An unused sequence
// has a NULL last value, counted as 0, and an empty table has a NULL top. For a table without a
// sequence seq is NULL, and setval of NULL does nothing.
common::Error AdvanceSequences(Connection* conn) {
  for (const Table& t : BatchTables()) {
    const std::string id(t.columns.front().name);
    const std::string name(t.name);
    // The names are the schema's own; the table goes to
    // pg_get_serial_sequence as a parameter.
    const Statement st = Statement::Of(
        "SELECT setval(seq, top) FROM (SELECT pg_get_serial_sequence(:table, :id)::regclass AS "
        "seq, (SELECT MAX(" +
        id + ") FROM " + name +
        ") AS top) s "
        "WHERE top IS NOT NULL AND top > COALESCE(pg_sequence_last_value(seq), 0)");
    if (common::Error err = conn->Query(st, {name, id})) return err;
  }
  return {};
}

}  // namespace db::pg
