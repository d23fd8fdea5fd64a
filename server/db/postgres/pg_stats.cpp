// The statistics operations over PostgreSQL: the statements of the SQLite
// storage's statement set built for PostgreSQL by the query builder, run
// over the raw tables, and read by position into the same blocks. Each
// operation answers what the SQLite storage's does: a terminal or store
// checked first, zero blocks for empty windows, the drill-downs' not-found
// errors, breakdowns in ascending key order.
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "db/postgres/pg_records.h"
#include "db/postgres/pg_storage.h"
#include "db/postgres/pg_summaries.h"
#include "db/sqlite3.h"
#include "db/stats/stats.h"
#include "db/summary/parts.h"

namespace db {
namespace {

using St = pgStorage::StatsStatement;
// Passed to every template and query builder below, because those builders also serve the SQLite
// storage and have to be told which SQL to write.
constexpr SqlDialect kPg = SqlDialect::kPostgres;

// The statement set of the statistics, built once and then only read. Each St pairs a statement
// over all stores with one narrowed to a store, followed by the names of their summary forms in
// the same order. Members starting with cash are bound to a terminal instead and have no store
// variant. Rows are read by position, so the column order of a statement and the block it is read
// into must change together.
struct Statements {
  St adStats, adStatsByName, adStatsByPlaylist, adStatsListName, adStatsListPlaylist,
      adStatsListCashidByName, adStatsListPlaylistByName, adStatsListCashidByPlaylist,
      adStatsListNameByPlaylist, cashAdStats, cashAdStatsListName, cashAdStatsListPlaylist,
      documentStats, documentStatsListCashid, cashDocumentStats, interventionStats,
      interventionStatsListType, cashInterventionStats, cashInterventionStatsListType,
      interventionStatsByType, interventionStatsListCashidByType, messageStats,
      messageStatsListText, messageStatsByText, messageStatsListCashidByText, cashMessageStats,
      cashMessageStatsListText, positionStats, positionStatsListCashid, cashPositionStats,
      sessionStats, sessionStatsListCashid, cashSessionStats, cashSessionStatsList;
  // The three existence probes look at the whole table, without window, store or terminal. Their
  // parameter names have to be column names in the field table of the request handed to
  // checkExists, since ParamsOf fills parameters by that name and fails on one it cannot match.
  pg::Statement adExists = pg::Statement::Of("SELECT 1 FROM ad WHERE name=:name LIMIT 1");
  pg::Statement adPlaylistExists =
      pg::Statement::Of("SELECT 1 FROM ad WHERE playlist_name=:playlist_name LIMIT 1");
  pg::Statement interventionExists =
      pg::Statement::Of("SELECT 1 FROM intervention WHERE message=:text LIMIT 1");

  Statements() {
    // A query text together with the relation it reads. The relation name is needed again later,
    // to join the catalogue and to write the store condition.
    struct Template {
      std::string sql;
      std::string_view table;
    };
    const Template ad{sqlAdTemplate(kPg), "ad"};
    const Template document{sqlDocumentTemplate(kPg), "document"};
    const Template intervention{sqlInterventionTemplate(kPg), "intervention"};
    const Template position{sqlPositionTemplate(kPg), "position"};
    // Sessions are read through the view, so column qualifiers further down must say
    // session_duration; session.cashid would name a relation that the query does not contain.
    const Template session{sqlSessionTemplate(kPg), "session_duration"};
    // Works on a copy: the plain template stays usable for totals, while the joined text serves
    // the lists with one row per terminal. The relation name is kept, so the store condition is
    // built the same way for both.
    auto joined = [](const Template& t) {
      return Template{sqlJoinCashWithStore(t.sql, t.table, kPg), t.table};
    };
    // The text condition shared by the message statements. The column is nullable, and
    // interventions without a text stay in the intervention statistics but out of the message
    // ones.
    const std::string withMessage = "message IS NOT NULL AND message!=''";
    const std::string cashWithMessage = withMessage + " AND cashid=:cashid";
    // Named as the summary forms are (db/summary/sources.h); a store form
    // by the name with "ForStore".
    auto overall = [](std::string name, const Template& t, std::string_view filter,
                      std::string_view grouping) {
      // Both variants come from the same template and grouping and differ only in the added store
      // condition, so they return the same columns and one reader serves either. For adStatsByName
      // the first keeps rows with name=:name, and the second requires the store condition as well.
      return St{pg::Statement::Of(sqlBuildQuery(t.sql, filter, grouping, kPg)),
                pg::Statement::Of(
                    sqlBuildQuery(t.sql, sqlAnd(filter, sqlInStore(t.table)), grouping, kPg)),
                name, name + "ForStore"};
    };
    auto ofTerminal = [](std::string name, const Template& t, std::string_view filter,
                         std::string_view grouping) {
      // The second statement and its name stay empty, as a terminal already belongs to one store.
      // Such an entry must therefore be run through one(), as all the terminal operations below
      // do, and not through pick() with a store.
      return St{pg::Statement::Of(sqlBuildQuery(t.sql, filter, grouping, kPg)), {}, name, ""};
    };
    // The string has to follow the member it is assigned to: it is what SummaryReading::Rows
    // receives to find the summary form. With another entry's string, the summary path and the raw
    // statement could answer different questions.
    adStats = overall("adStats", ad, "", "");
    adStatsByName = overall("adStatsByName", ad, "name=:name", "");
    adStatsByPlaylist = overall("adStatsByPlaylist", ad, "playlist_name=:playlist_name", "");
    adStatsListName = overall("adStatsListName", ad, "", "name");
    adStatsListPlaylist = overall("adStatsListPlaylist", ad, "", "playlist_name");
    // In the joined query name and cashid exist in the catalogue tables too, so both are
    // qualified; a bare name=:name would be ambiguous to PostgreSQL. The unjoined statements
    // around it can use bare column names.
    adStatsListCashidByName =
        overall("adStatsListCashidByName", joined(ad), "ad.name=:name", "ad.cashid");
    adStatsListPlaylistByName =
        overall("adStatsListPlaylistByName", ad, "name=:name", "playlist_name");
    adStatsListCashidByPlaylist = overall("adStatsListCashidByPlaylist", joined(ad),
                                          "ad.playlist_name=:playlist_name", "ad.cashid");
    adStatsListNameByPlaylist =
        overall("adStatsListNameByPlaylist", ad, "playlist_name=:playlist_name", "name");
    cashAdStats = ofTerminal("cashAdStats", ad, "cashid=:cashid", "");
    cashAdStatsListName = ofTerminal("cashAdStatsListName", ad, "cashid=:cashid", "name");
    cashAdStatsListPlaylist =
        ofTerminal("cashAdStatsListPlaylist", ad, "cashid=:cashid", "playlist_name");
    documentStats = overall("documentStats", document, "", "");
    documentStatsListCashid =
        overall("documentStatsListCashid", joined(document), "", "document.cashid");
    cashDocumentStats = ofTerminal("cashDocumentStats", document, "cashid=:cashid", "");
    interventionStats = overall("interventionStats", intervention, "", "");
    interventionStatsListType = overall("interventionStatsListType", intervention, "", "type");
    cashInterventionStats = ofTerminal("cashInterventionStats", intervention, "cashid=:cashid", "");
    cashInterventionStatsListType =
        ofTerminal("cashInterventionStatsListType", intervention, "cashid=:cashid", "type");
    interventionStatsByType = overall("interventionStatsByType", intervention, "type=:type", "");
    // The filter may stay bare here because no catalogue table has a type column, while cashid
    // needs its qualifier. The same holds for message in messageStatsListCashidByText.
    interventionStatsListCashidByType =
        overall("interventionStatsListCashidByType", joined(intervention), "type=:type",
                "intervention.cashid");
    // The total and the list by text use the same filter, so they cover the same records. Dropping
    // it from one of them would make the total of MessageStats disagree with the sum of its
    // breakdown.
    messageStats = overall("messageStats", intervention, withMessage, "");
    messageStatsListText = overall("messageStatsListText", intervention, withMessage, "message");
    messageStatsByText = overall("messageStatsByText", intervention, "message=:text", "");
    messageStatsListCashidByText = overall("messageStatsListCashidByText", joined(intervention),
                                           "message=:text", "intervention.cashid");
    cashMessageStats = ofTerminal("cashMessageStats", intervention, cashWithMessage, "");
    cashMessageStatsListText =
        ofTerminal("cashMessageStatsListText", intervention, cashWithMessage, "message");
    positionStats = overall("positionStats", position, "", "");
    positionStatsListCashid =
        overall("positionStatsListCashid", joined(position), "", "position.cashid");
    cashPositionStats = ofTerminal("cashPositionStats", position, "cashid=:cashid", "");
    sessionStats = overall("sessionStats", session, "", "");
    sessionStatsListCashid =
        overall("sessionStatsListCashid", joined(session), "", "session_duration.cashid");
    cashSessionStats = ofTerminal("cashSessionStats", session, "cashid=:cashid", "");
    // Lists single sessions rather than aggregates, so it is written out instead of built. A
    // session counts when it overlaps the window: with from at 00:00, one lasting 23:50 to 00:10
    // is listed, one ending exactly at 00:00 is not, nor is one beginning exactly at to. Times are
    // stored as text under the C collation, so these comparisons and the ordering go by bytes.
    cashSessionStatsList = {
        pg::Statement::Of("SELECT begin,\"end\",duration FROM session_duration WHERE "
                          "cashid=:cashid AND \"end\">:from AND begin<:to ORDER BY begin"),
        {},
        "",
        ""};
  }
};

// The set is built on the first call; C++ makes threads arriving together wait until that is
// finished. It then lives to the end of the program, so the statement pointers carried by a
// StatsForm stay valid during a reading.
const Statements& S() {
  static const Statements kStatements;
  return kStatements;
}

using Cursor = BasicColumnCursor<pg::Row>;

// Runs the statement for req, through its summary form when it answers,
// calling on_row(const pg::Row&, bool parts) for every row; parts tells
// that the row carries the block's parts instead of its values.
template <class Req>
Error queryRows(pg::SummaryReading& rd, pgStorage::StatsForm f, const Req& req,
                const pg::SummaryReading::PartsRowFunc& on_row) {
  // The raw statement travels along with the name so that it can answer when the summary form does
  // not. Both work from the same req, and the parts flag passed to on_row is the only sign of
  // which kind of row arrived.
  return rd.Rows(f.name, *f.st, req, on_row);
}

// Fills *block from the single row of the statement; *found (when given)
// tells whether there was one.
template <class Req, class Block>
Error readBlock(pg::SummaryReading& rd, pgStorage::StatsForm f, const Req& req, Block* block,
                bool* found = nullptr) {
  // Kept apart from the optional found pointer because the callback needs it even when the caller
  // does not ask. With no row the block is left as the caller made it, which is how an empty
  // window yields zeros.
  bool row_found = false;
  Error err = queryRows(rd, f, req, [&](const pg::Row& row, bool parts) -> Error {
    // Further rows are skipped without an error, so that they cannot overwrite the block already
    // read.
    if (row_found) return {};
    row_found = true;
    Cursor c(row);
    summary::ReadEntry(&c, block, parts);
    // Column failures collect in the cursor and surface here; returning a plain success instead
    // would let a half-read block pass as a result.
    return c.error();
  });
  // Set on failure too, so callers must look at the error before trusting it: a failed query also
  // leaves it false, which does not mean the name is unknown.
  if (found != nullptr) *found = row_found;
  return err;
}

// One block per row under the row's first column (a text or a type).
template <class Req, class Key, class Block>
Error readMap(pg::SummaryReading& rd, pgStorage::StatsForm f, const Req& req,
              std::map<Key, std::shared_ptr<Block>>* map) {
  // The key is taken from the row before the block, through the same cursor, so the grouping
  // column has to stay first in the statement. The ascending order of the result comes from
  // std::map, whatever order the rows arrive in.
  return queryRows(rd, f, req, [map](const pg::Row& row, bool parts) -> Error {
    Cursor c(row);
    return summary::AddKeyedEntry(&c, parts, map);
  });
}

// One entry per row (per-terminal rows, session entries).
template <class Req, class Entry>
Error readList(pg::SummaryReading& rd, pgStorage::StatsForm f, const Req& req, List<Entry>* list) {
  // Entries are added in the order the rows arrive. Unlike readMap nothing sorts them afterwards,
  // so the order of a list is the order its statement or summary form gives.
  return queryRows(rd, f, req, [list](const pg::Row& row, bool parts) -> Error {
    Cursor c(row);
    return summary::AddListedEntry(&c, parts, list);
  });
}

// not_found when st yields no row; a failing check counts as existing.
template <class Req>
Error checkExists(pg::SummaryReading& rd, const pg::Statement& st, const Req& req,
                  const Error& not_found) {
  // Called only after the block came back without a row, to tell a name never recorded from one
  // with nothing in this window. An ad shown in April but not in May gives a zero block for May;
  // an ad absent from the table gives not_found. The probe ignores the store, so an ad known only
  // in another store also gives zeros.
  std::vector<pg::Param> params;
  bool found = false;
  Error err = pg::ParamsOf(st, req, &params);
  if (!err) {
    err = rd.conn()->Query(st, params, [&](const pg::Row&) {
      found = true;
      return Error();
    });
  }
  // An error of the probe is dropped here, and the caller goes on to its remaining reads, which
  // report their own failures.
  return !err && !found ? not_found : Error();
}

// The common end of the operations: the result is built in a local and moved to the caller only on
// success, so a failure in a late read never leaves *out partly filled. The logged flag is chosen
// per operation; with false the error is still returned, just not written to the log.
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

// Checks an optional store and puts it into the request. Without a store the request keeps its
// value and no query is made. An unknown store returns the error of StoreById, with *storeid
// unchanged, before any statistics statement runs.
Error pgStorage::inStore(std::optional<int64_t> store, int64_t* storeid) {
  if (!store) return {};
  Store found;
  if (Error err = StoreById(*store, &found)) return err;
  *storeid = *store;
  return {};
}

Error pgStorage::Stats(const Time& from, const Time& to, std::optional<int64_t> store,
                       db::Stats* out) {
  // One request serves both variants, since ParamsOf looks up only the parameters a statement
  // names. The leading 0 fills the field in which the terminal operations put their cashid.
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  pg::SummaryReading c(conn(), summaries.get());
  db::Stats r;
  // The cast picks the part of the result that this row fills. Without it the block type would be
  // deduced as the whole db::Stats, which combines several blocks read from different statements.
  // Each later read runs only if those before it succeeded.
  Error err = readBlock(c, pick(S().adStats, store), req, static_cast<BaseAdStats*>(&r));
  if (!err)
    err = readBlock(c, pick(S().documentStats, store), req, static_cast<BaseDocumentStats*>(&r));
  if (!err) {
    err = readBlock(c, pick(S().interventionStats, store), req,
                    static_cast<BaseInterventionStats*>(&r));
  }
  if (!err)
    err = readBlock(c, pick(S().positionStats, store), req, static_cast<BasePositionStats*>(&r));
  if (!err)
    err = readBlock(c, pick(S().sessionStats, store), req, static_cast<BaseSessionStats*>(&r));
  // Covers only interventions with a text: if 4 of 10 interventions carry one, the intervention
  // block counts 10 while the blocks in Messages cover 4 between them.
  if (!err) err = readMap(c, pick(S().messageStatsListText, store), req, &r.Messages);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::CashStats(int64_t cashid, const Time& from, const Time& to, db::Stats* out) {
  CashWithStore cash;
  // The row is fetched only to learn that the terminal exists; its contents are not used. Without
  // this check an unknown cashid would look like a terminal with no activity.
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  pg::SummaryReading c(conn(), summaries.get());
  db::Stats r;
  Error err = readBlock(c, one(S().cashAdStats), req, static_cast<BaseAdStats*>(&r));
  if (!err)
    err = readBlock(c, one(S().cashDocumentStats), req, static_cast<BaseDocumentStats*>(&r));
  if (!err) {
    err =
        readBlock(c, one(S().cashInterventionStats), req, static_cast<BaseInterventionStats*>(&r));
  }
  if (!err)
    err = readBlock(c, one(S().cashPositionStats), req, static_cast<BasePositionStats*>(&r));
  if (!err) err = readBlock(c, one(S().cashSessionStats), req, static_cast<BaseSessionStats*>(&r));
  // Uses the terminal's own text statement, whose filter adds cashid=:cashid; the one used in
  // Stats would bring in the messages of other terminals.
  if (!err) err = readMap(c, one(S().cashMessageStatsListText), req, &r.Messages);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::AdStats(const Time& from, const Time& to, std::optional<int64_t> store,
                         db::AdStats* out) {
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  pg::SummaryReading c(conn(), summaries.get());
  db::AdStats r;
  Error err = readBlock(c, pick(S().adStats, store), req, static_cast<BaseAdStats*>(&r));
  // Names and Playlists are two groupings of the same ad records, so each adds up to the total
  // block by itself; adding the two together would count every record twice.
  if (!err) err = readMap(c, pick(S().adStatsListName, store), req, &r.Names);
  if (!err) err = readMap(c, pick(S().adStatsListPlaylist, store), req, &r.Playlists);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::CashAdStats(int64_t cashid, const Time& from, const Time& to, db::AdStats* out) {
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  pg::SummaryReading c(conn(), summaries.get());
  db::AdStats r;
  Error err = readBlock(c, one(S().cashAdStats), req, static_cast<BaseAdStats*>(&r));
  if (!err) err = readMap(c, one(S().cashAdStatsListName), req, &r.Names);
  if (!err) err = readMap(c, one(S().cashAdStatsListPlaylist), req, &r.Playlists);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::DocumentStats(const Time& from, const Time& to, std::optional<int64_t> store,
                               db::DocumentStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::DocumentStats r;
  Error err =
      readBlock(rd, pick(S().documentStats, store), req, static_cast<BaseDocumentStats*>(&r));
  // The total and the per-terminal list are separate statements over the same window. They take
  // the same store argument, so both are narrowed or neither is.
  if (!err) err = readList(rd, pick(S().documentStatsListCashid, store), req, &r.Cashs);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::CashDocumentStats(int64_t cashid, const Time& from, const Time& to,
                                   BaseDocumentStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BaseDocumentStats r;
  // The result is the bare block, so its type is deduced correctly without a cast, and there is no
  // breakdown to read after it.
  Error err = readBlock(rd, one(S().cashDocumentStats), statsRequest{cashid, from, to}, &r);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::PositionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                               db::PositionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::PositionStats r;
  Error err =
      readBlock(rd, pick(S().positionStats, store), req, static_cast<BasePositionStats*>(&r));
  if (!err) err = readList(rd, pick(S().positionStatsListCashid, store), req, &r.Cashs);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::CashPositionStats(int64_t cashid, const Time& from, const Time& to,
                                   BasePositionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  BasePositionStats r;
  Error err = readBlock(rd, one(S().cashPositionStats), statsRequest{cashid, from, to}, &r);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::SessionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                              db::SessionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::SessionStats r;
  Error err = readBlock(rd, pick(S().sessionStats, store), req, static_cast<BaseSessionStats*>(&r));
  if (!err) err = readList(rd, pick(S().sessionStatsListCashid, store), req, &r.Cashs);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::CashSessionList(int64_t cashid, const Time& from, const Time& to,
                                 db::CashSessionList* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::CashSessionList r;
  Error err = readBlock(rd, one(S().cashSessionStats), req, static_cast<BaseSessionStats*>(&r));
  // The list statement has no store variant and takes its window from the same request as the
  // totals. A terminal without sessions in the window gets zero totals and an empty list, not an
  // error.
  if (!err) err = readList(rd, one(S().cashSessionStatsList), req, &r.Sessions);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::InterventionStats(const Time& from, const Time& to, std::optional<int64_t> store,
                                   db::InterventionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::InterventionStats r;
  Error err = readBlock(rd, pick(S().interventionStats, store), req,
                        static_cast<BaseInterventionStats*>(&r));
  if (!err) err = readMap(rd, pick(S().interventionStatsListType, store), req, &r.Types);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::CashInterventionStats(int64_t cashid, const Time& from, const Time& to,
                                       db::InterventionStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  CashWithStore cash;
  if (Error err = CashById(cashid, &cash)) return err;
  const statsRequest req{cashid, from, to};
  db::InterventionStats r;
  Error err =
      readBlock(rd, one(S().cashInterventionStats), req, static_cast<BaseInterventionStats*>(&r));
  if (!err) err = readMap(rd, one(S().cashInterventionStatsListType), req, &r.Types);
  return deliver(std::move(err), false, &r, out);
}

Error pgStorage::MessageStats(const Time& from, const Time& to, std::optional<int64_t> store,
                              db::MessageStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  statsRequest req{0, from, to};
  if (Error err = inStore(store, &req.Storeid)) return err;
  db::MessageStats r;
  Error err =
      readBlock(rd, pick(S().messageStats, store), req, static_cast<BaseInterventionStats*>(&r));
  if (!err) err = readMap(rd, pick(S().messageStatsListText, store), req, &r.Messages);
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
      readBlock(rd, one(S().cashMessageStats), req, static_cast<BaseInterventionStats*>(&r));
  if (!err) err = readMap(rd, one(S().cashMessageStatsListText), req, &r.Messages);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::AdStatsByName(const std::string& name, const Time& from, const Time& to,
                               std::optional<int64_t> store, AdStatsName* out) {
  adStatsByNameRequest req;
  // The store is settled before the rest of the request is filled, so an unknown store is reported
  // ahead of an unknown ad name.
  if (Error err = inStore(store, &req.Storeid)) return err;
  req.From = from;
  req.To = to;
  req.Name = name;
  pg::SummaryReading c(conn(), summaries.get());
  AdStatsName r;
  bool found = false;
  Error err =
      readBlock(c, pick(S().adStatsByName, store), req, static_cast<BaseAdStats*>(&r), &found);
  // Must stand between the total and the breakdowns: ErrAdNotFound then stops the reads that
  // follow. When the ad exists but has no row here, err stays empty, the breakdowns run over the
  // same empty selection and the zero block is delivered.
  if (!err && !found) err = checkExists(c, S().adExists, req, ErrAdNotFound);
  if (!err) err = readList(c, pick(S().adStatsListCashidByName, store), req, &r.Cashs);
  if (!err) err = readMap(c, pick(S().adStatsListPlaylistByName, store), req, &r.Playlists);
  return deliver(std::move(err), true, &r, out);
}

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
  Error err =
      readBlock(c, pick(S().adStatsByPlaylist, store), req, static_cast<BaseAdStats*>(&r), &found);
  // The probe reads :playlist_name from this request, where AdStatsByName supplies :name; the two
  // requests are not interchangeable, as a parameter without a matching field fails in ParamsOf.
  if (!err && !found) err = checkExists(c, S().adPlaylistExists, req, ErrAdPlaylistNotFound);
  if (!err) err = readList(c, pick(S().adStatsListCashidByPlaylist, store), req, &r.Cashs);
  if (!err) err = readMap(c, pick(S().adStatsListNameByPlaylist, store), req, &r.Names);
  return deliver(std::move(err), true, &r, out);
}

Error pgStorage::InterventionStatsByType(InterventionType type, const Time& from, const Time& to,
                                         std::optional<int64_t> store, InterventionTypeStats* out) {
  pg::SummaryReading rd(conn(), summaries.get());
  interventionTypeRequest req;
  if (Error err = inStore(store, &req.Storeid)) return err;
  req.From = from;
  req.To = to;
  req.Type = type;
  InterventionTypeStats r;
  // No found flag is asked for, unlike in the look-ups by name, playlist and text: a type without
  // any records gives a zero block and an empty list rather than a not-found error.
  Error err = readBlock(rd, pick(S().interventionStatsByType, store), req,
                        static_cast<BaseInterventionStats*>(&r));
  if (!err) {
    err = readList(rd, pick(S().interventionStatsListCashidByType, store), req, &r.Cashs);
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
  Error err = readBlock(c, pick(S().messageStatsByText, store), req,
                        static_cast<BaseInterventionStats*>(&r), &found);
  // The text is matched whole and byte for byte, in the probe as in the statistics, so a text
  // differing only in letter case is reported as ErrMessageNotFound unless it was recorded in that
  // form too.
  if (!err && !found) err = checkExists(c, S().interventionExists, req, ErrMessageNotFound);
  if (!err) err = readList(c, pick(S().messageStatsListCashidByText, store), req, &r.Cashs);
  return deliver(std::move(err), true, &r, out);
}

}  // namespace db
