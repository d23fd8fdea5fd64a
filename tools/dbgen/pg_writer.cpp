// The generated database written into PostgreSQL (writer.h).
#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/postgres/batch.h"
#include "db/postgres/pq.h"
#include "db/postgres/records.h"
#include "db/postgres/session_length.h"
#include "dbgen/writer.h"

namespace dbgen {
namespace {

using common::Error;
namespace pg = db::pg;

// Numbers the records as the SQLite file would (each table from 1, in the
// order generated) and gathers them into batches.
class PgSink final : public Sink {
 public:
  PgSink(pg::Connection* conn, int64_t batch_rows) : out_(conn), batch_rows_(batch_rows) {}

  // Queues one row without sending it. The values are taken in the order of the table's columns,
  // which is why the names are built from the table itself. The table must be one that
  // FindBatchTable knows. Callers decide when to flush, so rows that belong together can stay
  // together.
  template <class R>
  Error Row(std::string_view table, const R& rec) {
    const pg::Table& t = *pg::FindBatchTable(table);
    pg::Statement names;
    for (const pg::Column& c : t.columns) names.names.emplace_back(c.name);
    if (Error err = pg::ParamsOf(names, rec, &values_)) return err;
    out_.Add(t, values_);
    return {};
  }

  // rec with the table's next id.
  template <class R>
  Error Numbered(std::string_view table, R rec, int64_t* last_id) {
    // rec is a copy, so the id can be set without touching the generator's record. The first id is
    // 1.
    rec.Id = ++*last_id;
    if (Error err = Row(table, rec)) return err;
    return Flush(false);
  }

  // Writes the batch once it is full (or, with all, whatever is gathered).
  Error Flush(bool all) {
    // With batch_rows_ = 3, two gathered rows wait. A receipt with two payments then makes five,
    // sent as one batch, so a batch can exceed the limit.
    if (out_.rows() == 0 || (!all && out_.rows() < batch_rows_)) return {};
    return out_.Flush();
  }

  Error Ad(const db::Ad& a) override { return Numbered("ad", a, &ids_.ad); }
  // The receipt and its payments in one batch.
  Error Document(const db::Document& d) override {
    db::Document rec = d;
    rec.Id = ++ids_.document;
    if (Error err = Row("document", rec)) return err;
    for (db::DocumentPayment p : d.Payments) {
      p.Id = ++ids_.payment;
      // The receipt's id is assigned here, so payments can refer to it before either has been
      // sent.
      p.Docid = rec.Id;
      if (Error err = Row("document_payment", p)) return err;
    }
    return Flush(false);
  }
  Error Intervention(const db::Intervention& i) override {
    return Numbered("intervention", i, &ids_.intervention);
  }
  Error Position(const db::Position& p) override {
    return Numbered("position", p, &ids_.position);
  }
  // A session with the length store.db's view gives it.
  Error Session(const db::Session& s) override {
    const std::string begin = common::FormatDb(s.Begin);
    const std::string end = common::FormatDb(s.End);
    const std::optional<common::Duration> length = pg::SessionLength(begin, end);
    // In the column order of the session table. A missing length becomes a null parameter.
    const std::array<pg::Param, 5> values = {
        std::to_string(++ids_.session), std::to_string(s.Cashid), begin, end,
        length ? std::optional<std::string>(std::to_string(*length)) : std::nullopt};
    out_.Add(*pg::FindBatchTable("session"), values);
    return Flush(false);
  }

 private:
  struct Ids {
    int64_t ad = 0, document = 0, payment = 0, intervention = 0, position = 0, session = 0;
  };

  pg::BatchWriter out_;
  int64_t batch_rows_;
  // Working space for Row, filled for one record at a time.
  std::vector<pg::Param> values_;
  Ids ids_;
};

// Checks that all tables are empty before writing anything, since ids start from 1 and would clash
// with existing rows. Catalogue rows go directly to the sink and so stay out of the counts.
Error Write(pg::Connection* conn, const Options& options, int64_t batch_rows, Counts* counts) {
  for (const pg::Table& t : pg::BatchTables()) {
    bool taken = false;
    if (Error err = pg::HasRows(conn, t, &taken)) return err;
    if (taken) {
      return Error::New(fmt::format("таблица {} в базе PostgreSQL не пуста: нужна пустая база",
                                    t.name));
    }
  }
  PgSink sink(conn, batch_rows);
  // Stores go in before the terminals that refer to them.
  const Catalogue catalogue = FleetCatalogue(options);
  for (const db::Store& s : catalogue.stores) {
    if (Error err = sink.Row("store", s)) return err;
  }
  for (const db::Cash& c : catalogue.cashes) {
    if (Error err = sink.Row("cash", c)) return err;
  }
  CountingSink counting(&sink);
  if (Error err = Generate(options, &counting)) return err;
  // Sends the last batch, which is usually not full and would otherwise be lost.
  if (Error err = sink.Flush(true)) return err;
  // The rows brought their own ids, which does not move PostgreSQL's sequences; without this step
  // later inserts could be given ids already in use.
  if (Error err = pg::AdvanceSequences(conn)) return err;
  // Set only after everything has succeeded; on an error the caller's counts stay as they were.
  if (counts != nullptr) *counts = counting.counts();
  return {};
}

}  // namespace

Error WritePostgres(const std::string& url, const Options& options, Counts* counts,
                    int64_t batch_rows) {
  // Bad options are reported before a connection is attempted.
  if (Error err = Validate(options)) return err;
  std::unique_ptr<pg::Connection> conn;
  if (Error err = pg::OpenForBatches(url, &conn)) return err;
  return Write(conn.get(), options, batch_rows, counts);
}

}  // namespace dbgen
