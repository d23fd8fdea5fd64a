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
#include <string>
#include <utility>

#include "db/log.h"
#include "db/sqlite3.h"
#include "db/stats/stats.h"

namespace db {
namespace {

// Room reserved in every result list before the first row.
constexpr size_t kBreakdownRoom = 1024;

enum class Logging { kLogged, kSilent };

// Fills *block from the single row of st; *found (when given) tells whether
// there was a row. Without a row the block is left as it is (zero).
template <class Req, class Block>
Error readBlock(sqlite::Statement* st, const Req& req, Block* block, bool* found = nullptr) {
  bool row_found = false;
  Error err = QueryStatsRow(
      st, req,
      [block](const sqlite::Row& row) {
        ColumnCursor c(row);
        ReadBlock(&c, block);
        return c.error();
      },
      &row_found);
  if (found != nullptr) *found = row_found;
  return err;
}

// Adds one block per row to *map under the row's first column, a text key
// (ad name, playlist name or message text).
template <class Req, class Block>
Error readTextMap(sqlite::Statement* st, const Req& req, TextMap<Block>* map) {
  return QueryStatsRows(st, req, [map](const sqlite::Row& row) -> Error {
    ColumnCursor c(row);
    std::string key;
    auto block = std::make_shared<Block>();
    c.Read(&key);
    ReadBlock(&c, block.get());
    if (c.error()) return c.error();
    map->insert_or_assign(std::move(key), std::move(block));
    return {};
  });
}

// Adds one block per row to *map under the row's first column, an
// intervention type.
template <class Req>
Error readTypeMap(sqlite::Statement* st, const Req& req,
                  std::map<InterventionType, std::shared_ptr<BaseInterventionStats>>* map) {
  return QueryStatsRows(st, req, [map](const sqlite::Row& row) -> Error {
    ColumnCursor c(row);
    InterventionType type = 0;
    auto block = std::make_shared<BaseInterventionStats>();
    c.Read(&type);
    ReadBlock(&c, block.get());
    if (c.error()) return c.error();
    map->insert_or_assign(type, std::move(block));
    return {};
  });
}

// Appends one entry per row to *list (per-terminal rows, session entries).
template <class Req, class Entry>
Error readList(sqlite::Statement* st, const Req& req, List<Entry>* list) {
  return QueryStatsRows(st, req, [list](const sqlite::Row& row) -> Error {
    ColumnCursor c(row);
    auto entry = std::make_shared<Entry>();
    ReadBlock(&c, entry.get());
    if (c.error()) return c.error();
    list->push_back(std::move(entry));
    return {};
  });
}

// The existence check of a drill-down whose block found no row: not_found
// when st yields no row. Any other answer, a failing check included, counts
// as existing.
template <class Req>
Error checkExists(sqlite::Statement* st, const Req& req, const Error& not_found) {
  bool found = false;
  const Error err = QueryStatsRow(
      st, req, [](const sqlite::Row&) { return Error(); }, &found);
  return !err && !found ? not_found : Error();
}

// Hands a complete result to the caller, or logs (where the operation does)
// and returns the failure that ended it.
template <class Result>
Error deliver(Error err, Logging logging, Result* result, Result* out) {
  if (err) {
    if (logging == Logging::kLogged) Log().Error(err);
    return err;
  }
  *out = std::move(*result);
  return {};
}

}  // namespace

// ---- Summary statistics ------------------------------------------------------

Error sqliteStorage::Stats(const Time& from, const Time& to, db::Stats* out) {
  const statsRequest req{0, from, to};
  db::Stats result;
  Error err = readBlock(&adStats, req, static_cast<BaseAdStats*>(&result));
  if (!err) err = readBlock(&documentStats, req, static_cast<BaseDocumentStats*>(&result));
  if (!err) err = readBlock(&interventionStats, req, static_cast<BaseInterventionStats*>(&result));
  if (!err) err = readBlock(&positionStats, req, static_cast<BasePositionStats*>(&result));
  if (!err) err = readBlock(&sessionStats, req, static_cast<BaseSessionStats*>(&result));
  if (!err) err = readTextMap(&messageStatsListText, req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::Stats result;
  Error err = readBlock(&cashAdStats, req, static_cast<BaseAdStats*>(&result));
  if (!err) err = readBlock(&cashDocumentStats, req, static_cast<BaseDocumentStats*>(&result));
  if (!err) {
    err = readBlock(&cashInterventionStats, req, static_cast<BaseInterventionStats*>(&result));
  }
  if (!err) err = readBlock(&cashPositionStats, req, static_cast<BasePositionStats*>(&result));
  if (!err) err = readBlock(&cashSessionStats, req, static_cast<BaseSessionStats*>(&result));
  if (!err) err = readTextMap(&cashMessageStatsListText, req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::AdStats(const Time& from, const Time& to, db::AdStats* out) {
  const statsRequest req{0, from, to};
  db::AdStats result;
  Error err = readBlock(&adStats, req, static_cast<BaseAdStats*>(&result));
  if (!err) err = readTextMap(&adStatsListName, req, &result.Names);
  if (!err) err = readTextMap(&adStatsListPlaylist, req, &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashAdStats(int64_t cashid, const Time& from, const Time& to,
                                 db::AdStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::AdStats result;
  Error err = readBlock(&cashAdStats, req, static_cast<BaseAdStats*>(&result));
  if (!err) err = readTextMap(&cashAdStatsListName, req, &result.Names);
  if (!err) err = readTextMap(&cashAdStatsListPlaylist, req, &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::DocumentStats(const Time& from, const Time& to, db::DocumentStats* out) {
  const statsRequest req{0, from, to};
  db::DocumentStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(&documentStats, req, static_cast<BaseDocumentStats*>(&result));
  if (!err) err = readList(&documentStatsListCashid, req, &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                       BaseDocumentStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BaseDocumentStats result;
  Error err = readBlock(&cashDocumentStats, statsRequest{cashid, from, to}, &result);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::PositionStats(const Time& from, const Time& to, db::PositionStats* out) {
  const statsRequest req{0, from, to};
  db::PositionStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(&positionStats, req, static_cast<BasePositionStats*>(&result));
  if (!err) err = readList(&positionStatsListCashid, req, &result.Cashs);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                       BasePositionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BasePositionStats result;
  Error err = readBlock(&cashPositionStats, statsRequest{cashid, from, to}, &result);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::SessionStats(const Time& from, const Time& to, db::SessionStats* out) {
  const statsRequest req{0, from, to};
  db::SessionStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(&sessionStats, req, static_cast<BaseSessionStats*>(&result));
  if (!err) err = readList(&sessionStatsListCashid, req, &result.Cashs);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                     db::CashSessionList* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::CashSessionList result;
  result.Sessions.reserve(kBreakdownRoom);
  Error err = readBlock(&cashSessionStats, req, static_cast<BaseSessionStats*>(&result));
  if (!err) err = readList(&cashSessionStatsList, req, &result.Sessions);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::InterventionStats(const Time& from, const Time& to,
                                       db::InterventionStats* out) {
  const statsRequest req{0, from, to};
  db::InterventionStats result;
  Error err = readBlock(&interventionStats, req, static_cast<BaseInterventionStats*>(&result));
  if (!err) err = readTypeMap(&interventionStatsListType, req, &result.Types);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                           db::InterventionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::InterventionStats result;
  Error err = readBlock(&cashInterventionStats, req, static_cast<BaseInterventionStats*>(&result));
  if (!err) err = readTypeMap(&cashInterventionStatsListType, req, &result.Types);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::MessageStats(const Time& from, const Time& to, db::MessageStats* out) {
  const statsRequest req{0, from, to};
  db::MessageStats result;
  Error err = readBlock(&messageStats, req, static_cast<BaseInterventionStats*>(&result));
  if (!err) err = readTextMap(&messageStatsListText, req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                                      db::MessageStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::MessageStats result;
  Error err = readBlock(&cashMessageStats, req, static_cast<BaseInterventionStats*>(&result));
  if (!err) err = readTextMap(&cashMessageStatsListText, req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

// ---- Drill-downs -------------------------------------------------------------

Error sqliteStorage::AdStatsByName(const std::string& name, const Time& from, const Time& to,
                                   AdStatsName* out) {
  adStatsByNameRequest req;
  req.From = from;
  req.To = to;
  req.Name = name;
  AdStatsName result;
  result.Cashs.reserve(kBreakdownRoom);
  bool found = false;
  Error err = readBlock(&adStatsByName, req, static_cast<BaseAdStats*>(&result), &found);
  if (!err && !found) err = checkExists(&adExists, req, ErrAdNotFound);
  if (!err) err = readList(&adStatsListCashidByName, req, &result.Cashs);
  if (!err) err = readTextMap(&adStatsListPlaylistByName, req, &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::AdStatsByPlaylist(const std::string& playlist, const Time& from,
                                       const Time& to, AdStatsPlaylist* out) {
  adStatsByPlaylistRequest req;
  req.From = from;
  req.To = to;
  req.PlaylistName = playlist;
  AdStatsPlaylist result;
  result.Cashs.reserve(kBreakdownRoom);
  bool found = false;
  Error err = readBlock(&adStatsByPlaylist, req, static_cast<BaseAdStats*>(&result), &found);
  if (!err && !found) err = checkExists(&adPlaylistExists, req, ErrAdPlaylistNotFound);
  if (!err) err = readList(&adStatsListCashidByPlaylist, req, &result.Cashs);
  if (!err) err = readTextMap(&adStatsListNameByPlaylist, req, &result.Names);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::InterventionStatsByType(InterventionType type, const Time& from,
                                             const Time& to, InterventionTypeStats* out) {
  interventionTypeRequest req;
  req.From = from;
  req.To = to;
  req.Type = type;
  InterventionTypeStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err =
      readBlock(&interventionStatsByType, req, static_cast<BaseInterventionStats*>(&result));
  if (!err) err = readList(&interventionStatsListCashidByType, req, &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                                        MessageStatsText* out) {
  messageStatsRequest req;
  req.From = from;
  req.To = to;
  req.Text = text;
  MessageStatsText result;
  result.Cashs.reserve(kBreakdownRoom);
  bool found = false;
  Error err =
      readBlock(&messageStatsByText, req, static_cast<BaseInterventionStats*>(&result), &found);
  if (!err && !found) err = checkExists(&interventionExists, req, ErrMessageNotFound);
  if (!err) err = readList(&messageStatsListCashidByText, req, &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

}  // namespace db
