// The statistics operations over PostgreSQL: the statements of the
// statement table (db/stats/statements.h) built for PostgreSQL, run
// over the raw tables, and read by position into the same blocks. Each
// operation answers what the SQLite storage's does: a terminal or store
// checked first, zero blocks for empty windows, the drill-downs' not-found
// errors, breakdowns in ascending key order.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "db/postgres/pg_records.h"
#include "db/postgres/pg_storage.h"
#include "db/postgres/pg_summaries.h"
#include "db/sqlite3.h"
#include "db/stats/statements.h"
#include "db/stats/stats.h"
#include "db/summary/parts.h"

namespace db {
namespace {

// The statistics statements in PostgreSQL's dialect, by id and form (no
// store form where the statement has none), and the drill-downs' checks.
struct Statements {
  // Indexed by statement id, then by form: queryRows casts StatsForm straight to the second index,
  // so kPlain must stay 0 and kStore 1, matching the f[0] and f[1] the constructor fills.
  std::array<std::array<pg::Statement, 2>, kStatsSqlCount> forms;
  // The three checks name neither dates nor a store: they ask whether the thing was ever recorded,
  // so that an empty window can be told from an unknown name. LIMIT 1 lets the search stop at the
  // first match.
  pg::Statement adExists = pg::Statement::Of("SELECT 1 FROM ad WHERE name=:name LIMIT 1");
  pg::Statement adPlaylistExists =
      pg::Statement::Of("SELECT 1 FROM ad WHERE playlist_name=:playlist_name LIMIT 1");
  // The parameter is :text and not :message, because it is bound from the messageStatsRequest that
  // the drill-down has already filled.
  pg::Statement interventionExists =
      pg::Statement::Of("SELECT 1 FROM intervention WHERE message=:text LIMIT 1");

  // Walks the shared statement table once and has each text generated for PostgreSQL, so a
  // statement added to that table is picked up here without an edit, as long as its id is below
  // kStatsSqlCount.
  Statements() {
    for (const StatsStatement& s : StatsStatements()) {
      auto& f = forms[static_cast<size_t>(s.id)];
      f[0] = pg::Statement::Of(StatsSqlText(s.id, StatsForm::kPlain, SqlDialect::kPostgres));
      // Without a store form f[1] stays a default-constructed statement, so pick() with a store is
      // meant for statements that have one; the per-terminal ones go through one().
      if (HasStoreForm(s)) {
        f[1] = pg::Statement::Of(StatsSqlText(s.id, StatsForm::kStore, SqlDialect::kPostgres));
      }
    }
  }
};

// Built on the first call and constant afterwards. C++ makes the initialisation of a local static
// happen once even when several threads arrive together, so they can share the table without a
// lock.
const Statements& S() {
  static const Statements kStatements;
  return kStatements;
}

using Cursor = BasicColumnCursor<pg::Row>;

// A statistics statement as it runs: its id and form.
struct Run {
  // Selects the row of Statements::forms and also tells SummaryReading which statement is being
  // asked for.
  StatsSql sql;
  StatsForm form;
};

// The statement, or with a store its store form.
Run pick(StatsSql sql, std::optional<int64_t> store) {
  // The choice depends on whether a store was given, not on its value: an optional holding 0 still
  // selects the store form, and only an empty one selects the plain form.
  return {sql, store ? StatsForm::kStore : StatsForm::kPlain};
}
// For the per-terminal statements: the terminal id in the request narrows the rows already, so
// there is no store to choose by.
Run one(StatsSql sql) { return {sql, StatsForm::kPlain}; }

// Runs the statement for req, through its summary form when it answers,
// calling on_row(const pg::Row&, bool parts) for every row; parts tells
// that the row carries the block's parts instead of its values.
template <class Req>
Error queryRows(pg::SummaryReading& rd, Run f, const Req& req,
                const pg::SummaryReading::PartsRowFunc& on_row) {
  // Here "plain" means the statement over the raw tables, in whichever form f asks for, so it can
  // be the store form too. It is handed to the reading for the case where no summary form answers.
  const pg::Statement& plain = S().forms[static_cast<size_t>(f.sql)][static_cast<size_t>(f.form)];
  return rd.Rows(f.sql, f.form, plain, req, on_row);
}

// Fills *block from the single row of the statement; *found (when given)
// tells whether there was one.
template <class Req, class Block>
Error readBlock(pg::SummaryReading& rd, Run f, const Req& req, Block* block,
                bool* found = nullptr) {
  // Kept apart from *found because the callback needs the flag even when the caller passed no
  // pointer.
  bool row_found = false;
  Error err = queryRows(rd, f, req, [&](const pg::Row& row, bool parts) -> Error {
    // The first row wins and later ones are skipped, so the block is not read twice. With no row
    // at all the block keeps the values the caller gave it.
    if (row_found) return {};
    row_found = true;
    Cursor c(row);
    // Columns are taken by position, so the order in the statement's select list must match the
    // order in which ReadEntry consumes them, for parts as well as for values.
    summary::ReadEntry(&c, block, parts);
    // A column that could not be read shows up in the cursor's error; returning it is what makes
    // the whole statement fail instead of leaving a half-read block.
    return c.error();
  });
  // Written on failure as well, so callers test the error first and look at found after that.
  if (found != nullptr) *found = row_found;
  return err;
}

// One block per row under the row's first column (a text or a type).
template <class Req, class Key, class Block>
Error readMap(pg::SummaryReading& rd, Run f, const Req& req,
              std::map<Key, std::shared_ptr<Block>>* map) {
  // The std::map keeps its keys ascending whatever order the rows arrive in, which gives the
  // breakdowns their key order. The map is captured as a pointer, so entries land directly in the
  // caller's result.
  return queryRows(rd, f, req, [map](const pg::Row& row, bool parts) -> Error {
    Cursor c(row);
    return summary::AddKeyedEntry(&c, parts, map);
  });
}

// One entry per row (per-terminal rows, session entries).
template <class Req, class Entry>
Error readList(pg::SummaryReading& rd, Run f, const Req& req, List<Entry>* list) {
  // Unlike readMap, nothing sorts here, so the order of the list rests on the order in which the
  // rows are delivered.
  return queryRows(rd, f, req, [list](const pg::Row& row, bool parts) -> Error {
    Cursor c(row);
    return summary::AddListedEntry(&c, parts, list);
  });
}

// not_found when st yields no row; a failing check counts as existing.
template <class Req>
Error checkExists(pg::SummaryReading& rd, const pg::Statement& st, const Req& req,
                  const Error& not_found) {
  // ParamsOf picks from req the values that st names, which lets the drill-down's full request
  // serve a check that uses a single field of it.
  std::vector<pg::Param> params;
  bool found = false;
  Error err = pg::ParamsOf(st, req, &params);
  if (!err) {
    // Runs directly on the reading's connection, past the summary forms, since the check is a
    // look-up in a raw table.
    err = rd.conn()->Query(st, params, [&](const pg::Row&) {
      found = true;
      return Error();
    });
  }
  return !err && !found ? not_found : Error();
}

// Common end of the operations: the result is built in a local and moved to *out on success alone,
// so a caller never sees a partly filled one. With logged false the error is returned without a
// log line from here.
template <class Result>
Error deliver(Error err, bool logged, Result* result, Result* out) {
  if (err) {
    if (logged) PgLog().Error(err);
    return err;
  }
  *out = std::move(*result);
  return {};
}

}  // namespace

// Checks the store before any statistics run, so an unknown one gives StoreById's error and not a
// block of zeros. *storeid is written only after the look-up succeeds; without a store it is left
// as it was, and pick() then chooses the plain forms.
Error pgStorage::inStore(std::optional<int64_t> store, int64_t* storeid) {
  if (!store) return {};
  Store found;
  if (Error err = StoreById(*store, &found)) return err;
  *storeid = *store;
  return {};
}

// Fills one db::Stats from six statements. Each runs only if those before it succeeded, so the
// first error is the one returned.
Error pgStorage::Stats(const Time& from, const Time& to, std::optional<int64_t> store,
                       db::Stats* out) {
  // The first member holds the terminal id in the Cash operations; here it is 0, and inStore fills
  // Storeid when a store is given.
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  pg::SummaryReading c(conn(), summaries.get());
  db::Stats r;
  // db::Stats derives from the five base blocks. The cast selects which one the statement fills,
  // and with it the column layout ReadEntry expects, so statement and cast must be changed
  // together.
  Error err = readBlock(c, pick(StatsSql::kAdStats, store), req, static_cast<BaseAdStats*>(&r));
  if (!err)
    err = readBlock(c, pick(StatsSql::kDocumentStats, store), req,
                    static_cast<BaseDocumentStats*>(&r));
  if (!err) {
    err = readBlock(c, pick(StatsSql::kInterventionStats, store), req,
                    static_cast<BaseInterventionStats*>(&r));
  }
  if (!err)
    err = readBlock(c, pick(StatsSql::kPositionStats, store), req,
                    static_cast<BasePositionStats*>(&r));
  if (!err)
    err =
        readBlock(c, pick(StatsSql::kSessionStats, store), req, static_cast<BaseSessionStats*>(&r));
  // The breakdown by message text goes into its own map; the intervention totals above come from a
  // separate statement and are not summed from it.
  if (!err) err = readMap(c, pick(StatsSql::kMessageStatsListText, store), req, &r.Messages);
  return deliver(std::move(err), true, &r, out);
}

// The look-up serves as the existence check alone: cash is not used again, but without it an
// unknown terminal would be answered with zero blocks.
Error pgStorage::CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  pg::SummaryReading c(conn(), summaries.get());
  db::Stats r;
  Error err = readBlock(c, one(StatsSql::kCashAdStats), req, static_cast<BaseAdStats*>(&r));
  if (!err)
    err = readBlock(c, one(StatsSql::kCashDocumentStats), req, static_cast<BaseDocumentStats*>(&r));
  if (!err) {
    err = readBlock(c, one(StatsSql::kCashInterventionStats), req,
                    static_cast<BaseInterventionStats*>(&r));
  }
  if (!err)
    err = readBlock(c, one(StatsSql::kCashPositionStats), req, static_cast<BasePositionStats*>(&r));
  if (!err)
    err = readBlock(c, one(StatsSql::kCashSessionStats), req, static_cast<BaseSessionStats*>(&r));
  if (!err) err = readMap(c, one(StatsSql::kCashMessageStatsListText), req, &r.Messages);
  return deliver(std::move(err), true, &r, out);
}

// The totals and the two breakdowns, by ad name and by playlist, use the same request, so they
// cover the same window and store.
Error pgStorage::AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                         db::AdStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  pg::SummaryReading c(conn(), summaries.get());
  db::AdStats r;
  Error err = readBlock(c, pick(StatsSql::kAdStats, store), req, static_cast<BaseAdStats*>(&r));
  if (!err) err = readMap(c, pick(StatsSql::kAdStatsListName, store), req, &r.Names);
  if (!err) err = readMap(c, pick(StatsSql::kAdStatsListPlaylist, store), req, &r.Playlists);
  return deliver(std::move(err), true, &r, out);
}

// As AdStats for one terminal: the request carries its id, and the statements come from one()
// because no store is involved.
Error pgStorage::CashAdStats(int64_t cashid, const Time& from, const Time& to, db::AdStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  pg::SummaryReading c(conn(), summaries.get());
  db::AdStats r;
  Error err = readBlock(c, one(StatsSql::kCashAdStats), req, static_cast<BaseAdStats*>(&r));
  if (!err) err = readMap(c, one(StatsSql::kCashAdStatsListName), req, &r.Names);
  if (!err) err = readMap(c, one(StatsSql::kCashAdStatsListPlaylist), req, &r.Playlists);
  return deliver(std::move(err), true, &r, out);
}

// The totals come from one statement and the per-terminal list from another; the list is not added
// up to give the totals.
Error pgStorage::DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                               db::DocumentStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::DocumentStats r;
  Error err = readBlock(rd, pick(StatsSql::kDocumentStats, store), req,
                        static_cast<BaseDocumentStats*>(&r));
  if (!err) err = readList(rd, pick(StatsSql::kDocumentStatsListCashid, store), req, &r.Cashs);
  return deliver(std::move(err), true, &r, out);
}

// One block without a breakdown, so it is read straight into the base type and needs no cast.
Error pgStorage::CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                   BaseDocumentStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BaseDocumentStats r;
  Error err = readBlock(rd, one(StatsSql::kCashDocumentStats), statsRequest{cashid, from, to}, &r);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                               db::PositionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::PositionStats r;
  Error err = readBlock(rd, pick(StatsSql::kPositionStats, store), req,
                        static_cast<BasePositionStats*>(&r));
  if (!err) err = readList(rd, pick(StatsSql::kPositionStatsListCashid, store), req, &r.Cashs);
  // Passes false, so a failure of these statements reaches the caller without being logged by
  // deliver.
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                   BasePositionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BasePositionStats r;
  Error err = readBlock(rd, one(StatsSql::kCashPositionStats), statsRequest{cashid, from, to}, &r);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                              db::SessionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::SessionStats r;
  Error err =
      readBlock(rd, pick(StatsSql::kSessionStats, store), req, static_cast<BaseSessionStats*>(&r));
  if (!err) err = readList(rd, pick(StatsSql::kSessionStatsListCashid, store), req, &r.Cashs);
  return deliver(std::move(err), false, &r, out);
}

// The list holds the terminal's session entries, not per-terminal rows as in SessionStats; the
// totals come first, from their own statement.
Error pgStorage::CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                 db::CashSessionList* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::CashSessionList r;
  Error err =
      readBlock(rd, one(StatsSql::kCashSessionStats), req, static_cast<BaseSessionStats*>(&r));
  if (!err) err = readList(rd, one(StatsSql::kCashSessionStatsList), req, &r.Sessions);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::InterventionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::InterventionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::InterventionStats r;
  Error err = readBlock(rd, pick(StatsSql::kInterventionStats, store), req,
                        static_cast<BaseInterventionStats*>(&r));
  // Keyed by intervention type. With a store, both statements take their store forms, so totals
  // and breakdown stay on the same set of terminals.
  if (!err) err = readMap(rd, pick(StatsSql::kInterventionStatsListType, store), req, &r.Types);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                       db::InterventionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::InterventionStats r;
  Error err = readBlock(rd, one(StatsSql::kCashInterventionStats), req,
                        static_cast<BaseInterventionStats*>(&r));
  if (!err) err = readMap(rd, one(StatsSql::kCashInterventionStatsListType), req, &r.Types);
  return deliver(std::move(err), false, &r, out);
}

// Messages are a column of the intervention table, so their totals use the intervention block,
// filled by a message statement instead of kInterventionStats.
Error pgStorage::MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                              db::MessageStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::MessageStats r;
  Error err = readBlock(rd, pick(StatsSql::kMessageStats, store), req,
                        static_cast<BaseInterventionStats*>(&r));
  if (!err) err = readMap(rd, pick(StatsSql::kMessageStatsListText, store), req, &r.Messages);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                                  db::MessageStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::MessageStats r;
  Error err =
      readBlock(rd, one(StatsSql::kCashMessageStats), req, static_cast<BaseInterventionStats*>(&r));
  if (!err) err = readMap(rd, one(StatsSql::kCashMessageStatsListText), req, &r.Messages);
  return deliver(std::move(err), true, &r, out);
}

// Drill-down into one ad. Totals come first, then the existence check if they gave no row, then
// the lists by terminal and by playlist. A not-found error skips both lists and is logged by
// deliver like other failures.
Error pgStorage::AdStatsByName(const std::string& name, const Time& from, const Time& to,
                               std::optional<int64_t> store, AdStatsName* out) {
  adStatsByNameRequest req;
  if (Error err = inStore(store, &req.Storeid)) return err;
  req.From = from;
  req.To = to;
  req.Name = name;
  pg::SummaryReading c(conn(), summaries.get());
  AdStatsName r;
  bool found = false;
  Error err = readBlock(c, pick(StatsSql::kAdStatsByName, store), req,
                        static_cast<BaseAdStats*>(&r), &found);
  // For an ad shown only in January and asked about for February, a missing totals row leads to
  // the check, which finds the January record, and the answer is a zero block. A name with no
  // record at all gives ErrAdNotFound.
  if (!err && !found) err = checkExists(c, S().adExists, req, ErrAdNotFound);
  if (!err) err = readList(c, pick(StatsSql::kAdStatsListCashidByName, store), req, &r.Cashs);
  if (!err) err = readMap(c, pick(StatsSql::kAdStatsListPlaylistByName, store), req, &r.Playlists);
  return deliver(std::move(err), true, &r, out);
}

// Mirror of AdStatsByName: it selects by playlist and breaks down by ad name, with its own check
// and its own not-found error.
Error pgStorage::AdStatsByPlaylist(const std::string& playlist, const Time& from, const Time& to,
                                   std::optional<int64_t> store, AdStatsPlaylist* out) {
  adStatsByPlaylistRequest req;
  if (Error err = inStore(store, &req.Storeid)) return err;
  req.From = from;
  req.To = to;
  req.PlaylistName = playlist;
  pg::SummaryReading c(conn(), summaries.get());
  AdStatsPlaylist r;
  bool found = false;
  Error err = readBlock(c, pick(StatsSql::kAdStatsByPlaylist, store), req,
                        static_cast<BaseAdStats*>(&r), &found);
  if (!err && !found) err = checkExists(c, S().adPlaylistExists, req, ErrAdPlaylistNotFound);
  if (!err) err = readList(c, pick(StatsSql::kAdStatsListCashidByPlaylist, store), req, &r.Cashs);
  if (!err) err = readMap(c, pick(StatsSql::kAdStatsListNameByPlaylist, store), req, &r.Names);
  return deliver(std::move(err), true, &r, out);
}

// No found flag is taken and no existence check follows: a type is a value of an enumeration, not
// recorded text, so one without records is answered with zeros and not with an error.
Error pgStorage::InterventionStatsByType(InterventionType type, const Time& from, const Time& to,
                                         std::optional<int64_t> store, InterventionTypeStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  interventionTypeRequest req;
  if (Error err = inStore(store, &req.Storeid)) return err;
  req.From = from;
  req.To = to;
  req.Type = type;
  InterventionTypeStats r;
  Error err = readBlock(rd, pick(StatsSql::kInterventionStatsByType, store), req,
                        static_cast<BaseInterventionStats*>(&r));
  if (!err) {
    err = readList(rd, pick(StatsSql::kInterventionStatsListCashidByType, store), req, &r.Cashs);
  }
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                                    std::optional<int64_t> store, MessageStatsText* out) {
  messageStatsRequest req;
  if (Error err = inStore(store, &req.Storeid)) return err;
  req.From = from;
  req.To = to;
  req.Text = text;
  pg::SummaryReading c(conn(), summaries.get());
  MessageStatsText r;
  bool found = false;
  Error err = readBlock(c, pick(StatsSql::kMessageStatsByText, store), req,
                        static_cast<BaseInterventionStats*>(&r), &found);
  // The check ignores the store as well as the window: a text recorded only in other stores counts
  // as existing, and the asked store gets zeros instead of ErrMessageNotFound.
  if (!err && !found) err = checkExists(c, S().interventionExists, req, ErrMessageNotFound);
  if (!err) err = readList(c, pick(StatsSql::kMessageStatsListCashidByText, store), req, &r.Cashs);
  return deliver(std::move(err), true, &r, out);
}

}  // namespace db
