// The statistics operations over the storage's backend: summary statistics
// over a window, overall and per terminal, and the drill-downs into one ad,
// one playlist, one intervention type or one message text.
#include <map>
#include <memory>
#include <utility>

#include "db/core/common_storage.h"
#include "db/stats/stats_rows.h"
#include "db/summary/parts.h"

namespace db::core {
namespace {

using Cursor = BasicColumnCursor<StatsRow>;

// Room reserved in every result list before the first row.
constexpr size_t kBreakdownRoom = 1024;

// A statement as an operation runs it: its id and form.
struct Run {
  StatsSql sql;
  StatsForm form;
};

// The store form with a store, the plain statement otherwise.
StatsForm FormOf(std::optional<int64_t> store) {
  return store ? StatsForm::kStore : StatsForm::kPlain;
}
Run Pick(StatsSql sql, std::optional<int64_t> store) { return {sql, FormOf(store)}; }
Run One(StatsSql sql) { return {sql, StatsForm::kPlain}; }

// Fills *block from the single row of the statement; *found (when given)
// tells whether there was a row. Without a row the block is left as it is
// (zero).
template <class Req, class Block>
Error ReadBlock(StatsReading& rd, Run run, const Req& req, Block* block, bool* found = nullptr) {
  bool row_found = false;
  Error err =
      rd.Rows(run.sql, run.form, RecordRef::Of(req), [&](const StatsRow& row, bool parts) -> Error {
        if (row_found) return {};
        row_found = true;
        Cursor c(row);
        summary::ReadEntry(&c, block, parts);
        return c.error();
      });
  if (found != nullptr) *found = row_found;
  return err;
}

// Adds one block per row to *map under the row's first column (a text or
// an intervention type).
template <class Req, class Key, class Block>
Error ReadMap(StatsReading& rd, Run run, const Req& req,
              std::map<Key, std::shared_ptr<Block>>* map) {
  return rd.Rows(run.sql, run.form, RecordRef::Of(req), [map](const StatsRow& row, bool parts) {
    Cursor c(row);
    return summary::AddKeyedEntry(&c, parts, map);
  });
}

// Appends one entry per row to *list (per-terminal rows, session entries).
template <class Req, class Entry>
Error ReadList(StatsReading& rd, Run run, const Req& req, List<Entry>* list) {
  return rd.Rows(run.sql, run.form, RecordRef::Of(req), [list](const StatsRow& row, bool parts) {
    Cursor c(row);
    return summary::AddListedEntry(&c, parts, list);
  });
}

// The look-up of a drill-down whose block found no row: not_found when the
// item is not stored. Any other answer, a failing look-up included, counts
// as found.
template <class Req>
Error CheckExists(StatsReading& rd, StatsItem item, const Req& req, const Error& not_found) {
  bool found = false;
  const Error err = rd.Exists(item, RecordRef::Of(req), &found);
  return !err && !found ? not_found : Error();
}

// The statements of the five blocks and the messages of a window.
struct AllBlocks {
  StatsSql ad, document, intervention, position, session, messages;
};

Error ReadAll(StatsReading& rd, const AllBlocks& s, StatsForm form, const statsRequest& req,
              db::Stats* r) {
  Error err = ReadBlock(rd, {s.ad, form}, req, static_cast<BaseAdStats*>(r));
  if (!err) err = ReadBlock(rd, {s.document, form}, req, static_cast<BaseDocumentStats*>(r));
  if (!err) {
    err = ReadBlock(rd, {s.intervention, form}, req, static_cast<BaseInterventionStats*>(r));
  }
  if (!err) err = ReadBlock(rd, {s.position, form}, req, static_cast<BasePositionStats*>(r));
  if (!err) err = ReadBlock(rd, {s.session, form}, req, static_cast<BaseSessionStats*>(r));
  if (!err) err = ReadMap(rd, {s.messages, form}, req, &r->Messages);
  return err;
}

}  // namespace

Error CommonStorage::inStore(std::optional<int64_t> store, statsRequest* req) {
  if (!store) return {};
  Store found;
  if (Error err = StoreById(*store, &found)) return err;
  req->Storeid = *store;
  return {};
}

template <class Result>
Error CommonStorage::deliver(Error err, Logging logging, Result* result, Result* out) {
  if (err) {
    if (logging == Logging::kLogged) backend()->logger().Error(err);
    return err;
  }
  *out = std::move(*result);
  return {};
}

// ---- Summary statistics ------------------------------------------------------

Error CommonStorage::Stats(const Time& from, const Time& to, std::optional<int64_t> store,
                           db::Stats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  static constexpr AllBlocks kAll = {StatsSql::kAdStats,           StatsSql::kDocumentStats,
                                     StatsSql::kInterventionStats, StatsSql::kPositionStats,
                                     StatsSql::kSessionStats,      StatsSql::kMessageStatsListText};
  db::Stats r;
  Error err = backend()->ReadStats(
      from, to, [&](StatsReading& rd) { return ReadAll(rd, kAll, FormOf(store), req, &r); });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  static constexpr AllBlocks kOfTerminal = {
      StatsSql::kCashAdStats,           StatsSql::kCashDocumentStats,
      StatsSql::kCashInterventionStats, StatsSql::kCashPositionStats,
      StatsSql::kCashSessionStats,      StatsSql::kCashMessageStatsListText};
  db::Stats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    return ReadAll(rd, kOfTerminal, StatsForm::kPlain, req, &r);
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                             db::AdStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::AdStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, Pick(StatsSql::kAdStats, store), req, static_cast<BaseAdStats*>(&r));
    if (!err) err = ReadMap(rd, Pick(StatsSql::kAdStatsListName, store), req, &r.Names);
    if (!err) err = ReadMap(rd, Pick(StatsSql::kAdStatsListPlaylist, store), req, &r.Playlists);
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::CashAdStats(int64_t cashid, const Time& from, const Time& to,
                                 db::AdStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::AdStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, One(StatsSql::kCashAdStats), req, static_cast<BaseAdStats*>(&r));
    if (!err) err = ReadMap(rd, One(StatsSql::kCashAdStatsListName), req, &r.Names);
    if (!err) err = ReadMap(rd, One(StatsSql::kCashAdStatsListPlaylist), req, &r.Playlists);
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::DocumentStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::DocumentStats r;
  r.Cashs.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, Pick(StatsSql::kDocumentStats, store), req,
                          static_cast<BaseDocumentStats*>(&r));
    if (!err) err = ReadList(rd, Pick(StatsSql::kDocumentStatsListCashid, store), req, &r.Cashs);
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                       BaseDocumentStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BaseDocumentStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    return ReadBlock(rd, One(StatsSql::kCashDocumentStats), statsRequest{cashid, from, to}, &r);
  });
  return deliver(std::move(err), Logging::kSilent, &r, out);
}

Error CommonStorage::PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::PositionStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::PositionStats r;
  r.Cashs.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, Pick(StatsSql::kPositionStats, store), req,
                          static_cast<BasePositionStats*>(&r));
    if (!err) err = ReadList(rd, Pick(StatsSql::kPositionStatsListCashid, store), req, &r.Cashs);
    return err;
  });
  return deliver(std::move(err), Logging::kSilent, &r, out);
}

Error CommonStorage::CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                       BasePositionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BasePositionStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    return ReadBlock(rd, One(StatsSql::kCashPositionStats), statsRequest{cashid, from, to}, &r);
  });
  return deliver(std::move(err), Logging::kSilent, &r, out);
}

Error CommonStorage::SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                  db::SessionStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::SessionStats r;
  r.Cashs.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, Pick(StatsSql::kSessionStats, store), req,
                          static_cast<BaseSessionStats*>(&r));
    if (!err) err = ReadList(rd, Pick(StatsSql::kSessionStatsListCashid, store), req, &r.Cashs);
    return err;
  });
  return deliver(std::move(err), Logging::kSilent, &r, out);
}

Error CommonStorage::CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                     db::CashSessionList* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::CashSessionList r;
  r.Sessions.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err =
        ReadBlock(rd, One(StatsSql::kCashSessionStats), req, static_cast<BaseSessionStats*>(&r));
    if (!err) err = ReadList(rd, One(StatsSql::kCashSessionStatsList), req, &r.Sessions);
    return err;
  });
  return deliver(std::move(err), Logging::kSilent, &r, out);
}

Error CommonStorage::InterventionStats(const Time& from, const Time& to,
                                       std::optional<int64_t> store, db::InterventionStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::InterventionStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, Pick(StatsSql::kInterventionStats, store), req,
                          static_cast<BaseInterventionStats*>(&r));
    if (!err) err = ReadMap(rd, Pick(StatsSql::kInterventionStatsListType, store), req, &r.Types);
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                           db::InterventionStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::InterventionStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, One(StatsSql::kCashInterventionStats), req,
                          static_cast<BaseInterventionStats*>(&r));
    if (!err) err = ReadMap(rd, One(StatsSql::kCashInterventionStatsListType), req, &r.Types);
    return err;
  });
  return deliver(std::move(err), Logging::kSilent, &r, out);
}

Error CommonStorage::MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                  db::MessageStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req)) return err;
  db::MessageStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, Pick(StatsSql::kMessageStats, store), req,
                          static_cast<BaseInterventionStats*>(&r));
    if (!err) err = ReadMap(rd, Pick(StatsSql::kMessageStatsListText, store), req, &r.Messages);
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                                      db::MessageStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::MessageStats r;
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, One(StatsSql::kCashMessageStats), req,
                          static_cast<BaseInterventionStats*>(&r));
    if (!err) err = ReadMap(rd, One(StatsSql::kCashMessageStatsListText), req, &r.Messages);
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

// ---- Drill-downs -------------------------------------------------------------

Error CommonStorage::AdStatsByName(const std::string& name, const Time& from, const Time& to,
                                   std::optional<int64_t> store, AdStatsName* out) {
  adStatsByNameRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  req.Name = name;
  AdStatsName r;
  r.Cashs.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    bool found = false;
    Error err = ReadBlock(rd, Pick(StatsSql::kAdStatsByName, store), req,
                          static_cast<BaseAdStats*>(&r), &found);
    if (!err && !found) err = CheckExists(rd, StatsItem::kAdName, req, ErrAdNotFound);
    if (!err) err = ReadList(rd, Pick(StatsSql::kAdStatsListCashidByName, store), req, &r.Cashs);
    if (!err) {
      err = ReadMap(rd, Pick(StatsSql::kAdStatsListPlaylistByName, store), req, &r.Playlists);
    }
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::AdStatsByPlaylist(const std::string& playlist, const Time& from,
                                       const Time& to, std::optional<int64_t> store,
                                       AdStatsPlaylist* out) {
  adStatsByPlaylistRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  req.PlaylistName = playlist;
  AdStatsPlaylist r;
  r.Cashs.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    bool found = false;
    Error err = ReadBlock(rd, Pick(StatsSql::kAdStatsByPlaylist, store), req,
                          static_cast<BaseAdStats*>(&r), &found);
    if (!err && !found) err = CheckExists(rd, StatsItem::kAdPlaylist, req, ErrAdPlaylistNotFound);
    if (!err) {
      err = ReadList(rd, Pick(StatsSql::kAdStatsListCashidByPlaylist, store), req, &r.Cashs);
    }
    if (!err) err = ReadMap(rd, Pick(StatsSql::kAdStatsListNameByPlaylist, store), req, &r.Names);
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::InterventionStatsByType(InterventionType type, const Time& from,
                                             const Time& to, std::optional<int64_t> store,
                                             InterventionTypeStats* out) {
  interventionTypeRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  req.Type = type;
  InterventionTypeStats r;
  r.Cashs.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    Error err = ReadBlock(rd, Pick(StatsSql::kInterventionStatsByType, store), req,
                          static_cast<BaseInterventionStats*>(&r));
    if (!err) {
      err = ReadList(rd, Pick(StatsSql::kInterventionStatsListCashidByType, store), req, &r.Cashs);
    }
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

Error CommonStorage::MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                                        std::optional<int64_t> store, MessageStatsText* out) {
  messageStatsRequest req;
  if (Error err = inStore(store, &req)) return err;
  req.From = from;
  req.To = to;
  req.Text = text;
  MessageStatsText r;
  r.Cashs.reserve(kBreakdownRoom);
  Error err = backend()->ReadStats(from, to, [&](StatsReading& rd) {
    bool found = false;
    Error err = ReadBlock(rd, Pick(StatsSql::kMessageStatsByText, store), req,
                          static_cast<BaseInterventionStats*>(&r), &found);
    if (!err && !found) err = CheckExists(rd, StatsItem::kMessageText, req, ErrMessageNotFound);
    if (!err) {
      err = ReadList(rd, Pick(StatsSql::kMessageStatsListCashidByText, store), req, &r.Cashs);
    }
    return err;
  });
  return deliver(std::move(err), Logging::kLogged, &r, out);
}

}  // namespace db::core
