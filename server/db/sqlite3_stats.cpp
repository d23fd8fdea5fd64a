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

enum class Logging { kLogged, kSilent };

// Runs the statement for req, through its summary form q when there is one,
// calling on_row(const sqlite::Row&, bool parts) for every row; parts tells
// that the row carries the block's parts instead of its values.
template <class Req, class F>
Error queryRows(sqlite::Statement* st, summary::Query* q, const Req& req, F&& on_row) {
  if (q != nullptr) {
    return q->Rows(req, [&](const sqlite::Row& row) { return on_row(row, true); });
  }
  return QueryStatsRows(st, req, [&](const sqlite::Row& row) { return on_row(row, false); });
}

// Reads one entry of a row: its leading columns and its block, as values
// or as parts.
template <class Entry>
void readEntry(ColumnCursor* c, Entry* entry, bool parts) {
  if (!parts) {
    ReadBlock(c, entry);
    return;
  }
  if constexpr (requires { entry->Cash; }) ReadCash(c, &entry->Cash);
  if constexpr (!std::is_same_v<Entry, BaseSessionEntry>) summary::ReadPartsBlock(c, entry);
}

// Fills *block from the single row of the statement; *found (when given)
// tells whether there was a row. Without a row the block is left as it is
// (zero).
template <class Req, class Block>
Error readBlock(sqlite::Statement* st, summary::Query* q, const Req& req, Block* block,
                bool* found = nullptr) {
  bool row_found = false;
  Error err = queryRows(st, q, req, [&](const sqlite::Row& row, bool parts) -> Error {
    if (row_found) return {};
    row_found = true;
    ColumnCursor c(row);
    readEntry(&c, block, parts);
    return c.error();
  });
  if (found != nullptr) *found = row_found;
  return err;
}

// Adds one block per row to *map under the row's first column, a text key
// (ad name, playlist name or message text).
template <class Req, class Block>
Error readTextMap(sqlite::Statement* st, summary::Query* q, const Req& req, TextMap<Block>* map) {
  return queryRows(st, q, req, [map](const sqlite::Row& row, bool parts) -> Error {
    ColumnCursor c(row);
    std::string key;
    auto block = std::make_shared<Block>();
    c.Read(&key);
    readEntry(&c, block.get(), parts);
    if (c.error()) return c.error();
    map->insert_or_assign(std::move(key), std::move(block));
    return {};
  });
}

// Adds one block per row to *map under the row's first column, an
// intervention type.
template <class Req>
Error readTypeMap(sqlite::Statement* st, summary::Query* q, const Req& req,
                  std::map<InterventionType, std::shared_ptr<BaseInterventionStats>>* map) {
  return queryRows(st, q, req, [map](const sqlite::Row& row, bool parts) -> Error {
    ColumnCursor c(row);
    InterventionType type = 0;
    auto block = std::make_shared<BaseInterventionStats>();
    c.Read(&type);
    readEntry(&c, block.get(), parts);
    if (c.error()) return c.error();
    map->insert_or_assign(type, std::move(block));
    return {};
  });
}

// Appends one entry per row to *list (per-terminal rows, session entries).
template <class Req, class Entry>
Error readList(sqlite::Statement* st, summary::Query* q, const Req& req, List<Entry>* list) {
  return queryRows(st, q, req, [list](const sqlite::Row& row, bool parts) -> Error {
    ColumnCursor c(row);
    auto entry = std::make_shared<Entry>();
    readEntry(&c, entry.get(), parts);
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
  Error err = readBlock(&adStats, fast(adStats, from), req, static_cast<BaseAdStats*>(&result));
  if (!err)
    err = readBlock(&documentStats, fast(documentStats, from), req,
                    static_cast<BaseDocumentStats*>(&result));
  if (!err)
    err = readBlock(&interventionStats, fast(interventionStats, from), req,
                    static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readBlock(&positionStats, fast(positionStats, from), req,
                    static_cast<BasePositionStats*>(&result));
  if (!err)
    err = readBlock(&sessionStats, fast(sessionStats, from), req,
                    static_cast<BaseSessionStats*>(&result));
  if (!err)
    err =
        readTextMap(&messageStatsListText, fast(messageStatsListText, from), req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::Stats result;
  Error err =
      readBlock(&cashAdStats, fast(cashAdStats, from), req, static_cast<BaseAdStats*>(&result));
  if (!err)
    err = readBlock(&cashDocumentStats, fast(cashDocumentStats, from), req,
                    static_cast<BaseDocumentStats*>(&result));
  if (!err) {
    err = readBlock(&cashInterventionStats, fast(cashInterventionStats, from), req,
                    static_cast<BaseInterventionStats*>(&result));
  }
  if (!err)
    err = readBlock(&cashPositionStats, fast(cashPositionStats, from), req,
                    static_cast<BasePositionStats*>(&result));
  if (!err)
    err = readBlock(&cashSessionStats, fast(cashSessionStats, from), req,
                    static_cast<BaseSessionStats*>(&result));
  if (!err)
    err = readTextMap(&cashMessageStatsListText, fast(cashMessageStatsListText, from), req,
                      &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::AdStats(const Time& from, const Time& to, db::AdStats* out) {
  const statsRequest req{0, from, to};
  db::AdStats result;
  Error err = readBlock(&adStats, fast(adStats, from), req, static_cast<BaseAdStats*>(&result));
  if (!err) err = readTextMap(&adStatsListName, fast(adStatsListName, from), req, &result.Names);
  if (!err)
    err =
        readTextMap(&adStatsListPlaylist, fast(adStatsListPlaylist, from), req, &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashAdStats(int64_t cashid, const Time& from, const Time& to,
                                 db::AdStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::AdStats result;
  Error err =
      readBlock(&cashAdStats, fast(cashAdStats, from), req, static_cast<BaseAdStats*>(&result));
  if (!err)
    err = readTextMap(&cashAdStatsListName, fast(cashAdStatsListName, from), req, &result.Names);
  if (!err)
    err = readTextMap(&cashAdStatsListPlaylist, fast(cashAdStatsListPlaylist, from), req,
                      &result.Playlists);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::DocumentStats(const Time& from, const Time& to, db::DocumentStats* out) {
  const statsRequest req{0, from, to};
  db::DocumentStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(&documentStats, fast(documentStats, from), req,
                        static_cast<BaseDocumentStats*>(&result));
  if (!err)
    err =
        readList(&documentStatsListCashid, fast(documentStatsListCashid, from), req, &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                       BaseDocumentStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BaseDocumentStats result;
  Error err = readBlock(&cashDocumentStats, fast(cashDocumentStats, from),
                        statsRequest{cashid, from, to}, &result);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::PositionStats(const Time& from, const Time& to, db::PositionStats* out) {
  const statsRequest req{0, from, to};
  db::PositionStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(&positionStats, fast(positionStats, from), req,
                        static_cast<BasePositionStats*>(&result));
  if (!err)
    err =
        readList(&positionStatsListCashid, fast(positionStatsListCashid, from), req, &result.Cashs);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                       BasePositionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BasePositionStats result;
  Error err = readBlock(&cashPositionStats, fast(cashPositionStats, from),
                        statsRequest{cashid, from, to}, &result);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::SessionStats(const Time& from, const Time& to, db::SessionStats* out) {
  const statsRequest req{0, from, to};
  db::SessionStats result;
  result.Cashs.reserve(kBreakdownRoom);
  Error err = readBlock(&sessionStats, fast(sessionStats, from), req,
                        static_cast<BaseSessionStats*>(&result));
  if (!err)
    err = readList(&sessionStatsListCashid, fast(sessionStatsListCashid, from), req, &result.Cashs);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                     db::CashSessionList* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::CashSessionList result;
  result.Sessions.reserve(kBreakdownRoom);
  Error err = readBlock(&cashSessionStats, fast(cashSessionStats, from), req,
                        static_cast<BaseSessionStats*>(&result));
  if (!err)
    err = readList(&cashSessionStatsList, fast(cashSessionStatsList, from), req, &result.Sessions);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::InterventionStats(const Time& from, const Time& to,
                                       db::InterventionStats* out) {
  const statsRequest req{0, from, to};
  db::InterventionStats result;
  Error err = readBlock(&interventionStats, fast(interventionStats, from), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readTypeMap(&interventionStatsListType, fast(interventionStatsListType, from), req,
                      &result.Types);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                           db::InterventionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::InterventionStats result;
  Error err = readBlock(&cashInterventionStats, fast(cashInterventionStats, from), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readTypeMap(&cashInterventionStatsListType, fast(cashInterventionStatsListType, from),
                      req, &result.Types);
  return deliver(std::move(err), Logging::kSilent, &result, out);
}

Error sqliteStorage::MessageStats(const Time& from, const Time& to, db::MessageStats* out) {
  const statsRequest req{0, from, to};
  db::MessageStats result;
  Error err = readBlock(&messageStats, fast(messageStats, from), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err =
        readTextMap(&messageStatsListText, fast(messageStatsListText, from), req, &result.Messages);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                                      db::MessageStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::MessageStats result;
  Error err = readBlock(&cashMessageStats, fast(cashMessageStats, from), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readTextMap(&cashMessageStatsListText, fast(cashMessageStatsListText, from), req,
                      &result.Messages);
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
  Error err = readBlock(&adStatsByName, fast(adStatsByName, from), req,
                        static_cast<BaseAdStats*>(&result), &found);
  if (!err && !found) err = checkExists(&adExists, req, ErrAdNotFound);
  if (!err)
    err =
        readList(&adStatsListCashidByName, fast(adStatsListCashidByName, from), req, &result.Cashs);
  if (!err)
    err = readTextMap(&adStatsListPlaylistByName, fast(adStatsListPlaylistByName, from), req,
                      &result.Playlists);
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
  Error err = readBlock(&adStatsByPlaylist, fast(adStatsByPlaylist, from), req,
                        static_cast<BaseAdStats*>(&result), &found);
  if (!err && !found) err = checkExists(&adPlaylistExists, req, ErrAdPlaylistNotFound);
  if (!err)
    err = readList(&adStatsListCashidByPlaylist, fast(adStatsListCashidByPlaylist, from), req,
                   &result.Cashs);
  if (!err)
    err = readTextMap(&adStatsListNameByPlaylist, fast(adStatsListNameByPlaylist, from), req,
                      &result.Names);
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
  Error err = readBlock(&interventionStatsByType, fast(interventionStatsByType, from), req,
                        static_cast<BaseInterventionStats*>(&result));
  if (!err)
    err = readList(&interventionStatsListCashidByType,
                   fast(interventionStatsListCashidByType, from), req, &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

Error sqliteStorage::MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                                        MessageStatsText* out) {
  messageStatsRequest req;
  req.From = from;
  req.To = to;
  req.Text = text;
  // The empty text is not summarised by message: its raw rows answer.
  auto byText = [&](const sqlite::Statement& plain) {
    return text.empty() ? nullptr : fast(plain, from);
  };
  MessageStatsText result;
  result.Cashs.reserve(kBreakdownRoom);
  bool found = false;
  Error err = readBlock(&messageStatsByText, byText(messageStatsByText), req,
                        static_cast<BaseInterventionStats*>(&result), &found);
  if (!err && !found) err = checkExists(&interventionExists, req, ErrMessageNotFound);
  if (!err)
    err = readList(&messageStatsListCashidByText, byText(messageStatsListCashidByText), req,
                   &result.Cashs);
  return deliver(std::move(err), Logging::kLogged, &result, out);
}

}  // namespace db
