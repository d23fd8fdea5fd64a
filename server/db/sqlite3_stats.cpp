// The statistics operations of sqliteStorage: summary statistics over a
// window, overall and per terminal, and the drill-downs into one ad, one
// playlist, one intervention type or one message text.
//
// Every operation follows one procedure: a per-terminal operation first
// checks that the terminal exists (CashById, which logs its own failure);
// then the result is built in a local record whose lists and maps exist
// before any row is read; each block statement fills its block from its
// single row (no row: the window is empty, the block stays zero); each
// breakdown statement adds one separately allocated block per row, in the
// order SQLite delivers the rows (ascending by the grouping key). Only a
// complete result reaches the caller; a failure drops it and, for the
// operations that log their failures, is logged under "Sqlite" first.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "db/log.h"
#include "db/sqlite3.h"
#include "db/stats/stats.h"
#include "db/summary/parts.h"

namespace db {
namespace {

// Room reserved in every result list before the first row.
constexpr size_t kBreakdownRoom = 1024;

// Read by deliver() alone, so it governs failures of the statistics statements. A failure of
// CashById or inStore returns before deliver() is reached, and this setting has no say in it.
enum class Logging { kLogged, kSilent };

// Runs the statement for req, through its summary form when there is one,
// calling on_row(const sqlite::Row&, bool parts) for every row; parts tells
// that the row carries the block's parts instead of its values.
template <class Req, class F>
Error queryRows(statsRun f, const Req& req, F&& on_row) {
  // f.q is null when form() got no summary form for the statement and window start; the plain
  // statement f.st then answers. The flag must follow the branch, because a reader told the wrong
  // one would take parts for finished values or the reverse.
  if (f.q != nullptr) {
    return f.q->Rows(req, [&](const sqlite::Row& row) { return on_row(row, true); });
  }
  return QueryStatsRows(f.st, req, [&](const sqlite::Row& row) { return on_row(row, false); });
}

// Fills *block from the single row of the statement; *found (when given)
// tells whether there was a row. Without a row the block is left as it is
// (zero).
template <class Req, class Block>
Error readBlock(statsRun f, const Req& req, Block* block, bool* found = nullptr) {
  // Kept apart from *found because the callback needs the flag even when the caller passes no
  // found pointer.
  bool row_found = false;
  Error err = queryRows(f, req, [&](const sqlite::Row& row, bool parts) -> Error {
    // Later rows are passed over without an error, so the block always holds the first row and is
    // never overwritten or mixed.
    if (row_found) return {};
    row_found = true;
    ColumnCursor c(row);
    summary::ReadEntry(&c, block, parts);
    // A column that could not be read surfaces here and becomes the result of the whole call.
    return c.error();
  });
  // Set on failure too: a row whose columns could not be read gives found true together with an
  // error. Callers therefore look at the error first and at found only after it.
  if (found != nullptr) *found = row_found;
  return err;
}

// Adds one block per row to *map under the row's first column (a text or
// an intervention type).
template <class Req, class Key, class Block>
Error readMap(statsRun f, const Req& req, std::map<Key, std::shared_ptr<Block>>* map) {
  // A fresh cursor for each row, since it keeps its position and error for that row alone. The
  // entry is added to the caller's local result, so a failure halfway leaves a partly filled map
  // that deliver() then drops.
  return queryRows(f, req, [map](const sqlite::Row& row, bool parts) -> Error {
    ColumnCursor c(row);
    return summary::AddKeyedEntry(&c, parts, map);
  });
}

// Appends one entry per row to *list (per-terminal rows, session entries).
template <class Req, class Entry>
Error readList(statsRun f, const Req& req, List<Entry>* list) {
  // Works as readMap does, but appends, so the list keeps the order in which the rows arrive.
  return queryRows(f, req, [list](const sqlite::Row& row, bool parts) -> Error {
    ColumnCursor c(row);
    return summary::AddListedEntry(&c, parts, list);
  });
}

// The existence check of a drill-down whose block found no row: not_found
// when st yields no row. Any other answer, a failing check included, counts
// as existing.
template <class Req>
Error checkExists(sqlite::Statement* st, const Req& req, const Error& not_found) {
  bool found = false;
  // The row's content is of no interest, so the callback accepts it unread; only found counts.
  const Error err = QueryStatsRow(
      st, req, [](const sqlite::Row&) { return Error(); }, &found);
  // not_found comes back in one case of the three: no error and no row. A failed check returns
  // success, so the drill-down goes on with its zero block and its breakdown statements decide the
  // outcome.
  return !err && !found ? not_found : Error();
}

// Hands a complete result to the caller, or logs (where the operation does)
// and returns the failure that ended it.
template <class Result>
Error deliver(Error err, Logging logging, Result* result, Result* out) {
  // *out is written only on the success path, so after a failure the caller's object is just as it
  // was before the call.
  if (err) {
    if (logging == Logging::kLogged) Log().Error(err);
    return err;
  }
  *out = std::move(*result);
  return {};
}

}  // namespace

// Picks the statement for one operation and attaches its summary form, if any. Call it anew for
// each statement and window: the choice of summary form depends on from, and a result kept from an
// earlier call may not fit another window.
statsRun sqliteStorage::form(StatsSql sql, const Time& from, std::optional<int64_t> store) {
  // The enumerator's value is the index into both arrays, so stats and statsForStore must keep the
  // same order as StatsSql.
  const size_t i = static_cast<size_t>(sql);
  // Tests whether a store was given, not its value, so a store id of 0 still selects the store's
  // statement.
  sqlite::Statement* st = store ? &statsForStore[i] : &stats[i];
  return {st, summaries->For(st, from)};
}

// Without a store it succeeds and leaves the request alone. With one, it looks the store up first,
// so an unknown id ends the operation with StoreById's error instead of a result full of zeros.
// The drill-down requests pass through the same pointer because they derive from statsRequest. It
// must run before the request is given to a statement.
Error sqliteStorage::inStore(std::optional<int64_t> store, statsRequest* req) {
  if (!store) return {};
  Store found;
  if (Error err = StoreById(*store, &found)) return err;
  req->Storeid = *store;
  return {};
}

// ---- Summary statistics ------------------------------------------------------

Error sqliteStorage::Stats(const Time& from, const Time& to, std::optional<int64_t> store,
                           db::Stats* out) {
  // The first value is the terminal id; 0 stands in its place because the operation covers all
  // terminals. The request is not const, as inStore may still write the store into it.
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::Stats result;
  // The casts choose the block. db::Stats derives from all five base records, and readBlock takes
  // its block type from the pointer, so each call fills just its own base and leaves the other
  // four as they are.
  Error err =
      readBlock(form(StatsSql::kAdStats, from, store), req, static_cast<BaseAdStats*>(&result));
  // Each step runs only while err is clear, so the first failure skips the rest and reaches
  // deliver() unchanged. A new step needs the same guard, or it would overwrite an earlier error.
  if (!err)
    err = readBlock(form(StatsSql::kDocumentStats, from, store), req,
                    static_cast<BaseDocumentStats*>(&result));
  if (!err)
    err = readBlock(form(StatsSql::kInterventionStats, from, store), req,
                    static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readBlock(form(StatsSql::kPositionStats, from, store), req,
                    static_cast<BasePositionStats*>(&result));
  if (!err)
    err = readBlock(form(StatsSql::kSessionStats, from, store), req,
                    static_cast<BaseSessionStats*>(&result));
  // The messages are a breakdown with one map entry per text, not a sixth block, hence readMap.
  if (!err)
    err = readMap(form(StatsSql::kMessageStatsListText, from, store), req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) {
  CashWithStore cash;
  // The record read into cash is not used further; the call is there for its error. Without it, an
  // unknown terminal would look like one with nothing recorded in the window.
  if (Error err = CashById(cashid, &cash)) return err;
  // Const here, unlike in Stats: there is no store to add, and form() is called without one, so it
  // takes the statements from stats.
  const statsRequest req{cashid, from, to};
  db::Stats result;
  Error err =
      readBlock(form(StatsSql::kCashAdStats, from), req, static_cast<BaseAdStats*>(&result));
  if (!err)
    err = readBlock(form(StatsSql::kCashDocumentStats, from), req,
                    static_cast<BaseDocumentStats*>(&result));
  if (!err) {
    err = readBlock(form(StatsSql::kCashInterventionStats, from), req,
                    static_cast<BaseInterventionStats*>(&result));
  }
  if (!err)
    err = readBlock(form(StatsSql::kCashPositionStats, from), req,
                    static_cast<BasePositionStats*>(&result));
  if (!err)
    err = readBlock(form(StatsSql::kCashSessionStats, from), req,
                    static_cast<BaseSessionStats*>(&result));
  if (!err) err = readMap(form(StatsSql::kCashMessageStatsListText, from), req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                             db::AdStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::AdStats result;
  Error err =
      readBlock(form(StatsSql::kAdStats, from, store), req, static_cast<BaseAdStats*>(&result));
  // The two breakdowns group the same showings in two ways, by ad name and by playlist, so their
  // entries must not be added together.
  if (!err) err = readMap(form(StatsSql::kAdStatsListName, from, store), req, &result.Names);
  if (!err)
    err = readMap(form(StatsSql::kAdStatsListPlaylist, from, store), req, &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashAdStats(int64_t cashid, const Time& from, const Time& to,
                                 db::AdStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::AdStats result;
  Error err =
      readBlock(form(StatsSql::kCashAdStats, from), req, static_cast<BaseAdStats*>(&result));
  if (!err) err = readMap(form(StatsSql::kCashAdStatsListName, from), req, &result.Names);
  if (!err) err = readMap(form(StatsSql::kCashAdStatsListPlaylist, from), req, &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::DocumentStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::DocumentStats result;
  // Only a list has room to reserve; the map results of the other operations grow node by node.
  // More rows than this still fit, at the cost of a reallocation.
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(form(StatsSql::kDocumentStats, from, store), req,
                        static_cast<BaseDocumentStats*>(&result));
  if (!err)
    err = readList(form(StatsSql::kDocumentStatsListCashid, from, store), req, &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

// There is no breakdown, so the result is the bare block, and a window without receipts gives a
// zero block with success.
Error sqliteStorage::CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                       BaseDocumentStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BaseDocumentStats result;
  // The temporary request lives until the end of this full expression, which covers the whole run
  // of the statement.
  Error err =
      readBlock(form(StatsSql::kCashDocumentStats, from), statsRequest{cashid, from, to}, &result);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::PositionStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::PositionStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(form(StatsSql::kPositionStats, from, store), req,
                        static_cast<BasePositionStats*>(&result));
  if (!err)
    err = readList(form(StatsSql::kPositionStatsListCashid, from, store), req, &result.Cashs);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                       BasePositionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BasePositionStats result;
  Error err =
      readBlock(form(StatsSql::kCashPositionStats, from), statsRequest{cashid, from, to}, &result);
  // Failures are returned without being logged here, so the caller is the one who can report them.
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                  db::SessionStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::SessionStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(form(StatsSql::kSessionStats, from, store), req,
                        static_cast<BaseSessionStats*>(&result));
  if (!err)
    err = readList(form(StatsSql::kSessionStatsListCashid, from, store), req, &result.Cashs);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

// Returns the totals of one terminal together with its single sessions. These come from two
// statements, so the list is not used to work out the totals.
Error sqliteStorage::CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                     db::CashSessionList* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::CashSessionList result;
  result.Sessions.reserve(kBreakdownRoom);
  Error err = readBlock(form(StatsSql::kCashSessionStats, from), req,
                        static_cast<BaseSessionStats*>(&result));
  // The rows are sessions, not sums per group, but readList serves them too: the entry type of the
  // list decides how a row is read.
  if (!err) err = readList(form(StatsSql::kCashSessionStatsList, from), req, &result.Sessions);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::InterventionStats(const Time& from, const Time& to,
                                       std::optional<int64_t> store, db::InterventionStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::InterventionStats result;
  Error err = readBlock(form(StatsSql::kInterventionStats, from, store), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readMap(form(StatsSql::kInterventionStatsListType, from, store), req, &result.Types);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                           db::InterventionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::InterventionStats result;
  Error err = readBlock(form(StatsSql::kCashInterventionStats, from), req,
                        static_cast<BaseInterventionStats*>(&result));
  // The key is the intervention type, so Types has entries only for types the statement returned;
  // a reader must allow for a missing type.
  if (!err) err = readMap(form(StatsSql::kCashInterventionStatsListType, from), req, &result.Types);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                  db::MessageStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::MessageStats result;
  // Messages are stored in intervention records, so the overall block is a BaseInterventionStats,
  // filled by the message statement instead of the general intervention one.
  Error err = readBlock(form(StatsSql::kMessageStats, from, store), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readMap(form(StatsSql::kMessageStatsListText, from, store), req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                                      db::MessageStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::MessageStats result;
  Error err = readBlock(form(StatsSql::kCashMessageStats, from), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err) err = readMap(form(StatsSql::kCashMessageStatsListText, from), req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

// ---- Drill-downs -------------------------------------------------------------

Error sqliteStorage::AdStatsByName(const std::string& name, const Time& from, const Time& to,
                                   std::optional<int64_t> store, AdStatsName* out) {
  // The request starts empty and is filled field by field, as Name sits beside the inherited
  // fields. All of them must be set before the first readBlock, since the same request then serves
  // each statement below.
  adStatsByNameRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  req.Name = name;
  AdStatsName result;
  result.Cashs.reserve(kBreakdownRoom);
  bool found = false;
  Error err = readBlock(form(StatsSql::kAdStatsByName, from, store), req,
                        static_cast<BaseAdStats*>(&result), &found);
  // Tells an unknown ad from one that was not shown in the window. adExists looks at the name
  // alone, not at dates or store: an ad shown in March and asked for in April passes and gives
  // zeros, while a name found in no record gives ErrAdNotFound. The check costs a query, so it
  // runs only when the block had no row.
  if (!err && !found) err = checkExists(&adExists, req, ErrAdNotFound);
  if (!err)
    err = readList(form(StatsSql::kAdStatsListCashidByName, from, store), req, &result.Cashs);
  if (!err)
    err = readMap(form(StatsSql::kAdStatsListPlaylistByName, from, store), req, &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::AdStatsByPlaylist(const std::string& playlist, const Time& from,
                                       const Time& to, std::optional<int64_t> store,
                                       AdStatsPlaylist* out) {
  adStatsByPlaylistRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  req.PlaylistName = playlist;
  AdStatsPlaylist result;
  result.Cashs.reserve(kBreakdownRoom);
  bool found = false;
  Error err = readBlock(form(StatsSql::kAdStatsByPlaylist, from, store), req,
                        static_cast<BaseAdStats*>(&result), &found);
  // The same test for a playlist. Once ErrAdPlaylistNotFound is in err, both breakdowns are
  // skipped and deliver() logs and returns it like any other failure.
  if (!err && !found) err = checkExists(&adPlaylistExists, req, ErrAdPlaylistNotFound);
  if (!err)
    err = readList(form(StatsSql::kAdStatsListCashidByPlaylist, from, store), req, &result.Cashs);
  if (!err)
    err = readMap(form(StatsSql::kAdStatsListNameByPlaylist, from, store), req, &result.Names);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::InterventionStatsByType(InterventionType type, const Time& from,
                                             const Time& to, std::optional<int64_t> store,
                                             InterventionTypeStats* out) {
  interventionTypeRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  req.Type = type;
  InterventionTypeStats result;
  result.Cashs.reserve(kBreakdownRoom);
  // No found flag is asked for and no existence check follows, unlike the other drill-downs: a
  // type without records in the window gives a zero block and an empty list, not an error.
  Error err = readBlock(form(StatsSql::kInterventionStatsByType, from, store), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readList(form(StatsSql::kInterventionStatsListCashidByType, from, store), req,
                   &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                                        std::optional<int64_t> store, MessageStatsText* out) {
  messageStatsRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  // Compared as a whole by message=:text, so the caller must pass the stored text exactly; a
  // fragment finds nothing.
  req.Text = text;
  MessageStatsText result;
  result.Cashs.reserve(kBreakdownRoom);
  bool found = false;
  Error err = readBlock(form(StatsSql::kMessageStatsByText, from, store), req,
                        static_cast<BaseInterventionStats*>(&result), &found);
  // interventionExists ignores the window and the store too, so ErrMessageNotFound means that no
  // intervention record carries this text.
  if (!err && !found) err = checkExists(&interventionExists, req, ErrMessageNotFound);
  if (!err)
    err = readList(form(StatsSql::kMessageStatsListCashidByText, from, store), req, &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

}  // namespace db
