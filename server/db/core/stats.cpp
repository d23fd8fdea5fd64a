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

// A step of an operation: the statement, in the operation's form, and what
// its rows fill: a block (BaseAdStats*, ...: from the single row), a map
// (one block per row under its key), a list (one entry per row) or a
// drill-down's block (Known).
template <class Target>
struct Into {
  StatsSql sql;
  Target target;
};
// Spelled out for compilers without deduction for aggregates (clang 14).
template <class Target>
Into(StatsSql, Target) -> Into<Target>;

// A drill-down's block, its item looked up when the block finds no row.
template <class Block>
struct Known {
  Block* block;
  StatsItem item;
  const Error* not_found;
};
template <class Block>
Known(Block*, StatsItem, const Error*) -> Known<Block>;

// Fills *block from the single row of the statement; *found (when given)
// tells whether there was a row. Without a row the block is left as it is
// (zero).
template <class Req, class Block>
Error ReadInto(StatsReading& rd, Run run, const Req& req, Block* block, bool* found = nullptr) {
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
Error ReadInto(StatsReading& rd, Run run, const Req& req,
               std::map<Key, std::shared_ptr<Block>>* map) {
  return rd.Rows(run.sql, run.form, RecordRef::Of(req), [map](const StatsRow& row, bool parts) {
    Cursor c(row);
    return summary::AddKeyedEntry(&c, parts, map);
  });
}

// Appends one entry per row to *list (per-terminal rows, session entries).
template <class Req, class Entry>
Error ReadInto(StatsReading& rd, Run run, const Req& req, List<Entry>* list) {
  list->reserve(kBreakdownRoom);
  return rd.Rows(run.sql, run.form, RecordRef::Of(req), [list](const StatsRow& row, bool parts) {
    Cursor c(row);
    return summary::AddListedEntry(&c, parts, list);
  });
}

// The block, and when it found no row its item: not_found when that is
// not stored. Any other answer, a failing look-up included, counts as
// found.
template <class Req, class Block>
Error ReadInto(StatsReading& rd, Run run, const Req& req, Known<Block> known) {
  bool found = false;
  Error err = ReadInto(rd, run, req, known.block, &found);
  if (err || found) return err;
  bool stored = false;
  err = rd.Exists(known.item, RecordRef::Of(req), &stored);
  return !err && !stored ? *known.not_found : Error();
}

// The steps in order, up to the first failure.
template <class Req, class... Target>
Error ReadSteps(StatsReading& rd, StatsForm form, const Req& req, const Into<Target>&... steps) {
  Error err;
  (void)((err = ReadInto(rd, Run{steps.sql, form}, req, steps.target), !err) && ...);
  return err;
}

// The store form with a store, the plain statement otherwise.
StatsForm FormOf(std::optional<int64_t> store) {
  return store ? StatsForm::kStore : StatsForm::kPlain;
}

}  // namespace

template <class Req, class Result, class... Steps>
Error CommonStorage::readStats(const Req& req, StatsForm form, Logging logging, Result* result,
                               Result* out, const Steps&... steps) {
  Req read = req;
  const std::optional<WindowBounds> bounds = retainedWindow(&read.From, &read.To);
  // A result without room for the bounds (a terminal's single block) is
  // read over the same whole days all the same.
  if constexpr (requires { result->Bounds; }) result->Bounds = bounds;
  Error err = backend()->ReadStats(
      read.From, read.To, [&](StatsReading& rd) { return ReadSteps(rd, form, read, steps...); });
  if (err) {
    if (logging == Logging::kLogged) backend()->logger().Error(err);
    return err;
  }
  *out = std::move(*result);
  return {};
}

template <class Req, class Result, class... Steps>
Error CommonStorage::overall(Req req, std::optional<int64_t> store, Logging logging, Result* result,
                             Result* out, const Steps&... steps) {
  if (store) {
    Store found;
    if (Error err = StoreById(*store, &found)) return err;
    req.Storeid = *store;
  }
  return readStats(req, FormOf(store), logging, result, out, steps...);
}

template <class Result, class... Steps>
Error CommonStorage::ofTerminal(int64_t cashid, const Time& from, const Time& to, Logging logging,
                                Result* result, Result* out, const Steps&... steps) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  return readStats(StatsRequest{cashid, from, to}, StatsForm::kPlain, logging, result, out,
                   steps...);
}

// ---- Summary statistics ------------------------------------------------------

using enum StatsSql;

Error CommonStorage::Stats(const Time& from, const Time& to, std::optional<int64_t> store,
                           db::Stats* out) {
  db::Stats r;
  return overall(StatsRequest{0, from, to}, store, Logging::kLogged, &r, out,
                 Into{kAdStats, static_cast<BaseAdStats*>(&r)},
                 Into{kDocumentStats, static_cast<BaseDocumentStats*>(&r)},
                 Into{kInterventionStats, static_cast<BaseInterventionStats*>(&r)},
                 Into{kPositionStats, static_cast<BasePositionStats*>(&r)},
                 Into{kSessionStats, static_cast<BaseSessionStats*>(&r)},
                 Into{kMessageStatsListText, &r.Messages});
}

Error CommonStorage::CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) {
  db::Stats r;
  return ofTerminal(cashid, from, to, Logging::kLogged, &r, out,
                    Into{kCashAdStats, static_cast<BaseAdStats*>(&r)},
                    Into{kCashDocumentStats, static_cast<BaseDocumentStats*>(&r)},
                    Into{kCashInterventionStats, static_cast<BaseInterventionStats*>(&r)},
                    Into{kCashPositionStats, static_cast<BasePositionStats*>(&r)},
                    Into{kCashSessionStats, static_cast<BaseSessionStats*>(&r)},
                    Into{kCashMessageStatsListText, &r.Messages});
}

Error CommonStorage::AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                             db::AdStats* out) {
  db::AdStats r;
  return overall(StatsRequest{0, from, to}, store, Logging::kLogged, &r, out,
                 Into{kAdStats, static_cast<BaseAdStats*>(&r)}, Into{kAdStatsListName, &r.Names},
                 Into{kAdStatsListPlaylist, &r.Playlists});
}

Error CommonStorage::CashAdStats(int64_t cashid, const Time& from, const Time& to,
                                 db::AdStats* out) {
  db::AdStats r;
  return ofTerminal(cashid, from, to, Logging::kLogged, &r, out,
                    Into{kCashAdStats, static_cast<BaseAdStats*>(&r)},
                    Into{kCashAdStatsListName, &r.Names},
                    Into{kCashAdStatsListPlaylist, &r.Playlists});
}

Error CommonStorage::DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::DocumentStats* out) {
  db::DocumentStats r;
  return overall(StatsRequest{0, from, to}, store, Logging::kLogged, &r, out,
                 Into{kDocumentStats, static_cast<BaseDocumentStats*>(&r)},
                 Into{kDocumentStatsListCashid, &r.Cashs});
}

Error CommonStorage::CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                       BaseDocumentStats* out) {
  BaseDocumentStats r;
  return ofTerminal(cashid, from, to, Logging::kSilent, &r, out, Into{kCashDocumentStats, &r});
}

Error CommonStorage::PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::PositionStats* out) {
  db::PositionStats r;
  return overall(StatsRequest{0, from, to}, store, Logging::kSilent, &r, out,
                 Into{kPositionStats, static_cast<BasePositionStats*>(&r)},
                 Into{kPositionStatsListCashid, &r.Cashs});
}

Error CommonStorage::CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                       BasePositionStats* out) {
  BasePositionStats r;
  return ofTerminal(cashid, from, to, Logging::kSilent, &r, out, Into{kCashPositionStats, &r});
}

Error CommonStorage::SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                  db::SessionStats* out) {
  db::SessionStats r;
  return overall(StatsRequest{0, from, to}, store, Logging::kSilent, &r, out,
                 Into{kSessionStats, static_cast<BaseSessionStats*>(&r)},
                 Into{kSessionStatsListCashid, &r.Cashs});
}

Error CommonStorage::CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                     db::CashSessionList* out) {
  db::CashSessionList r;
  return ofTerminal(cashid, from, to, Logging::kSilent, &r, out,
                    Into{kCashSessionStats, static_cast<BaseSessionStats*>(&r)},
                    Into{kCashSessionStatsList, &r.Sessions});
}

Error CommonStorage::InterventionStats(const Time& from, const Time& to,
                                       std::optional<int64_t> store, db::InterventionStats* out) {
  db::InterventionStats r;
  return overall(StatsRequest{0, from, to}, store, Logging::kLogged, &r, out,
                 Into{kInterventionStats, static_cast<BaseInterventionStats*>(&r)},
                 Into{kInterventionStatsListType, &r.Types});
}

Error CommonStorage::CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                           db::InterventionStats* out) {
  db::InterventionStats r;
  return ofTerminal(cashid, from, to, Logging::kSilent, &r, out,
                    Into{kCashInterventionStats, static_cast<BaseInterventionStats*>(&r)},
                    Into{kCashInterventionStatsListType, &r.Types});
}

Error CommonStorage::MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                  db::MessageStats* out) {
  db::MessageStats r;
  return overall(StatsRequest{0, from, to}, store, Logging::kLogged, &r, out,
                 Into{kMessageStats, static_cast<BaseInterventionStats*>(&r)},
                 Into{kMessageStatsListText, &r.Messages});
}

Error CommonStorage::CashMessageStats(int64_t cashid, const Time& from, const Time& to,
                                      db::MessageStats* out) {
  db::MessageStats r;
  return ofTerminal(cashid, from, to, Logging::kLogged, &r, out,
                    Into{kCashMessageStats, static_cast<BaseInterventionStats*>(&r)},
                    Into{kCashMessageStatsListText, &r.Messages});
}

// ---- Drill-downs -------------------------------------------------------------

Error CommonStorage::AdStatsByName(const std::string& name, const Time& from, const Time& to,
                                   std::optional<int64_t> store, AdStatsName* out) {
  AdStatsName r;
  return overall(AdStatsByNameRequest{{0, from, to}, name}, store, Logging::kLogged, &r, out,
                 Into{kAdStatsByName,
                      Known{static_cast<BaseAdStats*>(&r), StatsItem::kAdName, &ErrAdNotFound}},
                 Into{kAdStatsListCashidByName, &r.Cashs},
                 Into{kAdStatsListPlaylistByName, &r.Playlists});
}

Error CommonStorage::AdStatsByPlaylist(const std::string& playlist, const Time& from,
                                       const Time& to, std::optional<int64_t> store,
                                       AdStatsPlaylist* out) {
  AdStatsPlaylist r;
  return overall(
      AdStatsByPlaylistRequest{{0, from, to}, playlist}, store, Logging::kLogged, &r, out,
      Into{kAdStatsByPlaylist,
           Known{static_cast<BaseAdStats*>(&r), StatsItem::kAdPlaylist, &ErrAdPlaylistNotFound}},
      Into{kAdStatsListCashidByPlaylist, &r.Cashs}, Into{kAdStatsListNameByPlaylist, &r.Names});
}

Error CommonStorage::InterventionStatsByType(InterventionType type, const Time& from,
                                             const Time& to, std::optional<int64_t> store,
                                             InterventionTypeStats* out) {
  InterventionTypeStats r;
  return overall(InterventionTypeRequest{{0, from, to}, type}, store, Logging::kLogged, &r, out,
                 Into{kInterventionStatsByType, static_cast<BaseInterventionStats*>(&r)},
                 Into{kInterventionStatsListCashidByType, &r.Cashs});
}

Error CommonStorage::MessageStatsByText(const std::string& text, const Time& from, const Time& to,
                                        std::optional<int64_t> store, MessageStatsText* out) {
  MessageStatsText r;
  return overall(MessageStatsRequest{{0, from, to}, text}, store, Logging::kLogged, &r, out,
                 Into{kMessageStatsByText, Known{static_cast<BaseInterventionStats*>(&r),
                                                 StatsItem::kMessageText, &ErrMessageNotFound}},
                 Into{kMessageStatsListCashidByText, &r.Cashs});
}

}  // namespace db::core
