// What the storage operations written once (common_storage.h) need of a
// database: statements named by an id, run with their parameters bound from
// a record and their rows read into records, both through the records'
// field tables (db/records.h); work done in a transaction or a savepoint;
// the backend's unique violation and logger; the statistics statements of
// the statement table (db/stats/statements.h), each form through its
// summary form when that answers, their rows read by position; the summary
// tables' folding, the trends' reads and the storage's health.
//
// Each backend maps a statement id onto a statement of its own dialect,
// prepared once: the SQLite storage's statement members, prepared at
// start-up, or the PostgreSQL connection's statements, prepared on their
// first run on each connection of the pool. A step that one schema makes
// itself (SQLite's trigger removes a store's time with the store) has no
// statement there: running it changes nothing and gives no rows.
//
// Thread safety: as the storage's (db/storage.h); a backend runs the
// statements of one operation on one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/int128.h"
#include "db/health.h"
#include "db/records.h"
#include "db/stats/statements.h"
#include "db/storage.h"
#include "db/trend/summary_trend.h"
#include "db/types.h"
#include "hours/hours.h"
#include "logger/logger.h"

namespace db::core {

using common::Error;

// The statements the operations run. Where a backend's concurrency needs
// more than a plain read (a row lock, a conflict tolerated), the step has
// an id of its own that the other backend may run as the plain statement.
enum class Sql {
  kCashById,            // cash_store row by cashid
  kCashWithStoreById,   // the same
  kCashByAddress,       // cash_store row by address
  kCashByName,          // cash_store row by name and store
  kCashByCsCashId,      // cash row by cs_cashid
  kCashList,            // every cash_store row
  kCashOfStore,         // cash_store rows of storeid
  kCashAdd,             // a new cash row (name, storeid, address), given back
  kCashUpdate,          // name, storeid and address of cashid, given back
  kCashRemove,          // the cash row of cashid
  kCashMoveStore,       // every cash row of storeid put into store :into
  kCashNewest,          // rows (kind, newest date or NULL) of cashid, one per kind
  kAdRemove,            // what is collected from cashid, by kind
  kInterventionRemove,
  kDocumentPaymentRemove,
  kDocumentRemove,
  kPositionRemove,
  kSessionRemove,
  kStoreById,           // store row with its time, by storeid
  kStoreByName,         // the same by name
  kStoreList,           // every store row with its time, by storeid
  kStoreForCash,        // store row by name that a terminal is put into
  kStoreAddForCash,     // a new store (name) for a terminal; no row when taken meanwhile
  kStoreLockForRemove,  // store row by storeid about to be removed (or merged into)
  kStoreAdd,            // a new store (name), given back
  kStoreUpdate,         // name of storeid, given back
  kStoreRemove,         // the store row of storeid
  kStoreTimeRemove,     // the store_time row of storeid
  kStoreSetTime,        // a StoreTimeRequest applied
  kAdAdd,               // a new record of the kind, given back
  kDocumentAdd,
  kDocumentPaymentAdd,
  kInterventionAdd,
  kPositionAdd,
  kAdLast,              // the newest record of the kind of cashid
  kDocumentLast,
  kInterventionLast,
  kPositionLast,
  kSessionLast,
  kDocumentPayments,    // the payments of docid
  // The alerts' tables (db/alert_sql.h: one text for both backends).
  kAlertList,           // every alert row, newest first
  kAlertInsert,         // a new alert row, its id given back
  kAlertUpdate,         // the alert row of id
  kAlertPrune,          // resolved alerts never fired or resolved before :now
  kAlertRuleList,       // every rule's stored settings
  kAlertRuleSet,        // one rule's settings, made or replaced
  kMaintenanceList,     // every maintenance window
  kMaintenanceAdd,      // a new window, its id given back
  kMaintenanceRemove,   // the window of id
  kAlertLeaseTake,      // the evaluation's lease taken or renewed; a row when held
  kAlertAck,            // the alert of id acknowledged, unless resolved
  kAlertReceipts,       // receipts per terminal within a window of dates
  kAlertInterventions,  // interventions per terminal so
  kAlertFirst = kAlertList,
  kAlertLast = kAlertInterventions,
};
inline constexpr size_t kSqlCount = static_cast<size_t>(Sql::kAlertLast) + 1;

// A field of a record, whatever the record's type.
using FieldSlot =
    std::variant<int64_t*, int32_t*, uint32_t*, uint64_t*, bool*, std::string*, Time*,
                 NullString*, std::vector<DocumentPayment>*, std::optional<hours::OpeningHours>*>;

// A record seen through its field table, without its type: what a
// statement's parameters are bound from and what a row is read into.
class RecordRef {
 public:
  template <class R>
  static RecordRef Of(R* rec) {
    return RecordRef(rec, FieldsOf<R>().data(), FieldsOf<R>().size(), &columnOf<R>, &slotOf<R>);
  }
  // For binding: nothing is written through the reference.
  template <class R>
  static RecordRef Of(const R& rec) {
    return Of(const_cast<R*>(&rec));
  }

  // The field table's identity (a backend keeps its per-statement plans by
  // it), its size, a field's column ("" when it has none) and the field.
  const void* table() const { return table_; }
  size_t size() const { return size_; }
  std::string_view column(size_t i) const { return column_(i); }
  FieldSlot slot(size_t i) const { return slot_(rec_, i); }
  // Every field's column, in field order.
  std::vector<std::string_view> columns() const {
    std::vector<std::string_view> out;
    out.reserve(size_);
    for (size_t i = 0; i < size_; ++i) out.push_back(column_(i));
    return out;
  }

 private:
  using ColumnFn = std::string_view (*)(size_t);
  using SlotFn = FieldSlot (*)(void*, size_t);
  RecordRef(void* rec, const void* table, size_t size, ColumnFn column, SlotFn slot)
      : rec_(rec), table_(table), size_(size), column_(column), slot_(slot) {}

  template <class R>
  static std::string_view columnOf(size_t i) {
    return FieldsOf<R>()[i].column;
  }
  template <class R>
  static FieldSlot slotOf(void* rec, size_t i) {
    return std::visit([&](auto m) -> FieldSlot { return &(static_cast<R*>(rec)->*m); },
                      FieldsOf<R>()[i].member);
  }

  void* rec_;
  const void* table_;
  size_t size_;
  ColumnFn column_;
  SlotFn slot_;
};

// ---- Statistics (stats.cpp) ----

// A value of a statistics row.
using StatsSlot = std::variant<int64_t*, uint64_t*, common::Int128*, double*, std::string*, Time*,
                               std::optional<int64_t>*>;

// A row of a statistics statement, read by position (through
// db/stats/stats_rows.h's cursor, BasicColumnCursor<StatsRow>).
class StatsRow {
 public:
  virtual ~StatsRow() = default;
  virtual int size() const = 0;
  virtual Error Read(int column, StatsSlot into) const = 0;
};

template <class T>
Error ReadColumn(const StatsRow& row, int column, T* out) {
  return row.Read(column, StatsSlot(out));
}

// A drill-down's item, looked up among every stored record: an ad's name
// (:name), a playlist (:playlist_name), a message text (:text).
enum class StatsItem { kAdName, kAdPlaylist, kMessageText };

// The reads of one statistics operation over its window.
class StatsReading {
 public:
  virtual ~StatsReading() = default;
  // Runs the form of the statement with its named parameters bound from
  // the fields of req of those names, through its summary form when that
  // answers for the window, calling on_row for every row; parts tells that
  // the row carries the block's parts (db/summary/parts.h) instead of its
  // values. The first failure, of the statement or of on_row, is returned.
  using RowFunc = std::function<Error(const StatsRow&, bool parts)>;
  virtual Error Rows(StatsSql sql, StatsForm form, RecordRef req, const RowFunc& on_row) = 0;
  // *found: whether the item named in req is stored at all.
  virtual Error Exists(StatsItem item, RecordRef req, bool* found) = 0;
};

// An insert or update meant to give back its row that gave none.
inline const Error ErrNoRow = Error::New("no rows in result set");

class Backend {
 public:
  virtual ~Backend() = default;

  // A row of a running statement.
  class Row {
   public:
    virtual ~Row() = default;
    // Reads the columns into the fields of rec of those names; a column no
    // field stands for is skipped.
    virtual Error Read(RecordRef rec) const = 0;
    // Reads one column by position into a field.
    virtual Error Read(int column, FieldSlot into) const = 0;
    virtual bool IsNull(int column) const = 0;
  };
  using RowFunc = std::function<Error(const Row&)>;

  // Runs the statement with its named parameters bound from the fields of
  // params of those names, calling on_row for every row. The first
  // failure, of the statement or of on_row, is returned.
  virtual Error Query(Sql sql, RecordRef params, const RowFunc& on_row) = 0;
  // Runs it so, ignoring rows; *changes (optional) receives the number of
  // rows changed.
  virtual Error Exec(Sql sql, RecordRef params, int64_t* changes) = 0;

  enum class Tx {
    kWrite,     // a transaction, or a savepoint inside the one open
    kSnapshot,  // reads of one moment, whatever other writers commit meanwhile
  };
  // Runs body in a transaction of that kind, committed when body succeeds
  // and rolled back on every other way out; body's failure, or that of the
  // beginning or the commit, is returned (not logged).
  virtual Error InTransaction(Tx kind, const std::function<Error()>& body) = 0;

  // True while a transaction is open: some failures (a full disk, a lost
  // connection) end it whatever the savepoints.
  virtual bool TransactionOpen() = 0;

  // True when err is a violation of a unique constraint.
  virtual bool IsUniqueViolation(const Error& err) const = 0;
  // The storage's logger ("Sqlite", "Postgres").
  virtual const logger::Logger& logger() const = 0;

  // ---- Steps whose statements differ beyond their texts ----
  // The cash-server import's store (*s: name and cs_storeid; filled in):
  // the one with the cash-server id (renamed to the name given), else the
  // one with the name when it has no cash-server id yet (bound to it), else
  // a new one. *merged false: the name belongs to a store bound to another
  // cash-server id.
  virtual Error MergeCsStore(Store* s, bool* merged) = 0;
  // The import's terminal (*rec: store, name, address, cs_cashid; filled
  // in), through the first of its keys that is taken: its cash-server id
  // (name, store and address follow the import), else its address when the
  // terminal there has no other cash-server id, else its name in the store
  // when that terminal has none yet; a new one when no key is taken.
  // *merged false: the key found belongs to another terminal of the cash
  // server. A unique violation is returned as it is.
  virtual Error MergeCsCash(CashWithStore* rec, bool* merged) = 0;
  // The summaries forget the terminal whose records are being removed,
  // inside the caller's transaction.
  virtual Error ForgetCash(int64_t id) = 0;
  // Stores the session and reads the stored row back into *rec (which sets
  // its Id); PostgreSQL stores its length with it.
  virtual Error SessionInsert(Session* rec) = 0;
  // Whether a group of records goes with a savepoint per record from the
  // start (savepoints cost nothing in-process), rather than first without
  // them and again with them only when a record fails (a round trip
  // saved per record).
  virtual bool SavepointsFirst() const = 0;
  // The records of a group just committed (those without an error): the
  // summaries take them into their tables' tails, where they keep them.
  virtual void Stored(std::span<const Record> records, const std::vector<Error>& errs) = 0;
  // Runs body with the reads of one statistics operation over (from, to).
  // PostgreSQL's share one snapshot, begun by the first that needs the
  // summaries and ended with body, so the blocks of one answer show one
  // moment. body's failure is returned.
  virtual Error ReadStats(const Time& from, const Time& to,
                          const std::function<Error(StatsReading&)>& body) = 0;

  // ---- Summaries, trends and readiness (upkeep.cpp, trends.cpp) ----

  // One bounded chunk of folding into the summary tables
  // (db/summary/fold.h); *done when nothing is left.
  virtual Error FoldStep(bool* done) = 0;
  // One bounded step of retiring folded rows dated before the text
  // `before` (db/summary/fold.h, Fold::Retire), store.db's freed pages
  // given back after it; *removed: the rows deleted.
  virtual Error RetireStep(const std::string& before, int64_t* removed) = 0;
  // Runs body with the reader of one trend operation (PostgreSQL's reads
  // share one snapshot, so the watermarks and the summary rows agree) and
  // the dialect of the trend statements. body's failure is returned.
  virtual Error ReadTrend(const std::function<Error(TrendReader&, SqlDialect)>& body) = 0;
  // The storage's own readiness check (the file still the one written
  // into, the database reachable); ok when it passes.
  virtual Error CheckReachable() = 0;
  // What the storage's statements report of its health.
  virtual const WriteHealth& writeHealth() const = 0;
};

// Runs sql with params bound and reads the first row, if any, into *out.
template <class P, class R>
Error QueryRecord(Backend* b, Sql sql, const P& params, R* out, bool* found) {
  *found = false;
  return b->Query(sql, RecordRef::Of(params), [&](const Backend::Row& row) -> Error {
    if (*found) return {};
    *found = true;
    return row.Read(RecordRef::Of(out));
  });
}

// Runs sql with params bound and appends every row to *out.
template <class P, class R>
Error QueryRecords(Backend* b, Sql sql, const P& params, std::vector<R>* out) {
  return b->Query(sql, RecordRef::Of(params), [&](const Backend::Row& row) -> Error {
    R rec;
    Error err = row.Read(RecordRef::Of(&rec));
    if (!err) out->push_back(std::move(rec));
    return err;
  });
}

// Runs sql with params bound, ignoring rows; *changes (optional) receives
// the number of rows changed.
template <class P>
Error ExecRecord(Backend* b, Sql sql, const P& params, int64_t* changes = nullptr) {
  return b->Exec(sql, RecordRef::Of(params), changes);
}

}  // namespace db::core
