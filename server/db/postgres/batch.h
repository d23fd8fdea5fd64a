// Writing many rows into the PostgreSQL schema at once: the tables of the
// catalogue and of the collected records with their columns, rows gathered
// in COPY's text format and written by one COPY per table, a batch in one
// transaction. Used by the copy of a store.db file (copy.h) and by the
// database generator.
//
// Values travel as COPY data only, never inside the SQL text; the statement
// names just the table and its columns.
//
// Thread safety: a BatchWriter is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "db/postgres/pq.h"

namespace db::pg {

// How store.db holds a column's values and so how they are carried over.
enum class ColumnKind { kInteger, kText, kDate };

struct Column {
  std::string_view name;
  ColumnKind kind;
};

// A table of the schema; its first column is the id its sequence numbers.
struct Table {
  std::string_view name;
  std::vector<Column> columns;
};

// The catalogue and the collected records in the order they are written
// (stores, the stores' time, terminals, ad, document, document_payment,
// intervention, position, session), every column included; session's
// duration last. The stores' time is keyed by the store's id and has no
// sequence of its own.
const std::vector<Table>& BatchTables();
// The table of that name in BatchTables(); null when none.
const Table* FindBatchTable(std::string_view name);

// Creates or upgrades the schema in the database of url, then opens a
// connection of its own to write batches over. The error names the URL
// without its password.
common::Error OpenForBatches(const std::string& url, std::unique_ptr<Connection>* out);

class BatchWriter {
 public:
  explicit BatchWriter(Connection* conn) : conn_(conn) {}

  // Gathers one row of table: a value (or NULL) per column, in their order.
  void Add(const Table& table, std::span<const Param> values);
  // Rows gathered since the last Flush.
  int64_t rows() const { return rows_; }
  // Writes the gathered rows in one transaction; then (optional) runs inside
  // it before the commit, so what it records commits with the rows. On
  // failure nothing of the batch stays and the rows are dropped.
  common::Error Flush(const std::function<common::Error()>& then = nullptr);

 private:
  struct Pending {
    const Table* table;
    std::string data;  // COPY text, a line per row
  };

  Connection* conn_;
  std::vector<Pending> pending_;
  int64_t rows_ = 0;
};

// Appends v to *out in COPY's text format (backslash, tab, line feed and
// carriage return escaped; NULL as \N).
void AppendCopyValue(const Param& v, std::string* out);

// *out: whether table holds any row.
common::Error HasRows(Connection* conn, const Table& table, bool* out);

// Moves every table's id sequence past the largest id stored, so rows added
// later never take a written id. A sequence already further is left alone.
common::Error AdvanceSequences(Connection* conn);

}  // namespace db::pg
