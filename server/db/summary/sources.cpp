/*
 * Holds the tables that drive the summaries: which grains and levels are kept per source, and
 * which grain, filters and group key answer a given statistics statement. A QueryDef names a
 * source and a grain by position; QuerySql and PlanParams look both up through SourceOf, one to
 * write the arms and the other to plan the bucket ranges over the grain's levels. The two must
 * therefore see the same lists, which are built once and not changed afterwards. The same code
 * names the versioned tables and turns bucket keys back into instants.
 */
#include "db/summary/sources.h"

#include <string>

namespace db::summary {

namespace {

// Source tables and the bookkeeping table both get their names here, so raising kLayoutVersion
// renames all of them together. Changing a grain, key or level without raising it would let rows
// folded under the old meaning be read under the new one.
std::string Versioned(std::string_view name) {
  return "summary_" + std::string(name) + "_v" + std::to_string(kLayoutVersion);
}

// Month, day and hour.
const std::vector<int> kLevels = {7, 10, 13};
// Per terminal also ten days ("2024-05-1": the 10th to the 19th) and ten
// hours ("2024-05-01 1": 10:00 to 19:59): a per-terminal list over a month
// reads about 11 rows per terminal instead of 30, over a day about 11
// instead of 24.
const std::vector<int> kTerminalLevels = {7, 9, 10, 12, 13};

// The ids are stored in the summary rows' grain column, while k1 and k2 are positions in the
// source's key list. All(4, 0, 1) of the ads thus keeps name in k1 and playlist_name in k2.
Grain All(int id, int k1 = -1, int k2 = -1) { return {id, false, k1, k2, false, kLevels}; }
Grain PerTerminal(int id, int k1 = -1) { return {id, true, k1, -1, false, kTerminalLevels}; }
// The finest level is the day, so the raw edges run to a day boundary: a long window from
// "2024-05-01 10:30" is read raw up to "2024-05-02", not up to "2024-05-01 11".
Grain PerTerminalByDay(int id, int k1) { return {id, true, k1, -1, false, {7, 9, 10}}; }
// No statement in QueryDefs selects these grains, since their values are overlaps and not whole
// session lengths.
Grain Inside(int id, bool per_terminal) { return {id, per_terminal, -1, -1, true, kLevels}; }

// The receipt block's parts and the money sum.
const PartLayout& DocumentLayout() {
  static const PartLayout kLayout = [] {
    // A copy, so that the column added below does not reach the layout shared through LayoutOf.
    PartLayout l = LayoutOf<BaseDocumentStats>();
    // Appended last: raw parts are produced in column order and read by position, so the block's
    // own parts keep their places.
    l.columns.push_back({"sum", true});
    return l;
  }();
  return kLayout;
}

// A key ("YYYY-MM", "YYYY-MM-DD" or "YYYY-MM-DD HH") completed to the
// stored text of its first instant.
common::Time ParseKey(std::string_view key) {
  std::string text(key);
  if (key.size() == 7) text += "-01";
  // Both tests look at the key, not at the growing text, so a month key takes both additions:
  // "2024-05" becomes "2024-05-01", then "2024-05-01 00", and at last "2024-05-01 00:00:00+00:00".
  // An hour key takes only the final one.
  if (key.size() <= 10) text += " 00";
  text += ":00:00+00:00";
  return common::ParseDb(text);
}

}  // namespace

std::string SourceDef::SummaryTable() const { return Versioned(table); }

// Shares the name space of the source tables, so no source may use "state" as its table.
std::string StateTable() { return Versioned("state"); }

const std::vector<SourceDef>& Sources() {
  // The entries stand in the order of the Source enumerators, because SourceOf indexes by the
  // enumerator's value. Within an entry each grain's id equals its position: QueryDef::grain picks
  // by position, but the SQL filters by id. A new grain goes at the end with the next id.
  static const std::vector<SourceDef> kSources = {
      {Source::kAd,
       "ad",
       "ad",
       "date",
       {"name", "playlist_name"},
       &LayoutOf<BaseAdStats>(),
       {All(0), PerTerminal(1), PerTerminalByDay(2, 0), PerTerminalByDay(3, 1), All(4, 0, 1)}},
      {Source::kDocument,
       "document",
       "document",
       "date",
       {},
       &DocumentLayout(),
       {All(0), PerTerminal(1)}},
      {Source::kIntervention,
       "intervention",
       "intervention",
       "date",
       {"type", "message"},
       &LayoutOf<BaseInterventionStats>(),
       {All(0), PerTerminal(1), All(2, 0), PerTerminal(3, 0), All(4, 1), PerTerminalByDay(5, 1)}},
      {Source::kPosition,
       "position",
       "position",
       "date",
       {},
       &LayoutOf<BasePositionStats>(),
       {All(0), PerTerminal(1)}},
      {Source::kSession,
       "session",
       "session_duration",
       "begin",
       {},
       &LayoutOf<BaseSessionStats>(),
       {All(0), PerTerminal(1), Inside(2, false), Inside(3, true)}},
  };
  return kSources;
}

// Decided by the column name alone, whatever the source. In PostgreSQL it makes QuerySql turn the
// filter "k1=:type" into "ki=:type", so a text key column named "type" would be looked up in the
// wrong column.
bool IntegerKey(std::string_view column) { return column == "type"; }

const SourceDef& SourceOf(Source s) { return Sources()[static_cast<size_t>(s)]; }

common::Time BucketStart(std::string_view key) { return ParseKey(key); }

common::Time BucketEnd(std::string_view key) {
  const common::Time start = ParseKey(key);
  if (key.size() > 10) return common::Add(start, common::kHour);
  // A fixed 24 hours is right because keys are read at offset +00:00, where no day is shortened or
  // lengthened by a clock change.
  if (key.size() > 7) return common::Add(start, 24 * common::kHour);
  // The first day of the next month: 31 days on from the first of this
  // one always lands in the next month.
  const std::string next = common::FormatDb(common::Add(start, 31 * 24 * common::kHour));
  // Cutting to seven bytes drops the overshoot: "2024-02" gives 2024-03-03, then "2024-03", then
  // March 1.
  return ParseKey(std::string_view(next).substr(0, 7));
}

const std::vector<QueryDef>& QueryDefs() {
  using enum Source;
  using enum GroupKey;
  using enum Terminals;
  // The summary side needs only "k1!=''", as a NULL k1 fails that comparison too.
  constexpr std::string_view kMessage = "message IS NOT NULL AND message!=''";
  // The terminal term belongs in the raw filter, since QuerySql adds one to the raw arms only for
  // kStore; the summary arms get theirs from Terminals::kOne.
  constexpr std::string_view kCashMessage =
      "message IS NOT NULL AND message!='' AND cashid=:cashid";
  // The fields of an entry must agree. kAll reads cashid 0 and so needs a grain over all
  // terminals, while the other choices need a per-terminal one. The raw key and the summary key
  // must mean the same column, as the arms are folded together by k: playlist_name is k2 in ad
  // grain 4 but k1 in grain 3. A join matches p.k to a cashid, so it goes with kCashid; for
  // kCatalogue it also drops raw rows whose terminal is not in cash_store.
  static const std::vector<QueryDef> kDefs = {
      {"adStats", kAd, 0, kAll, "", "", kNone, ""},
      {"adStatsByName", kAd, 4, kAll, "name=:name", "k1=:name", kNone, ""},
      {"adStatsByPlaylist", kAd, 4, kAll, "playlist_name=:playlist_name", "k2=:playlist_name",
       kNone, ""},
      {"adStatsListName", kAd, 4, kAll, "", "", kK1, "name"},
      {"adStatsListPlaylist", kAd, 4, kAll, "", "", kK2, "playlist_name"},
      {"adStatsListCashidByName", kAd, 2, kCatalogue, "name=:name", "k1=:name", kCashid, "cashid",
       true},
      {"adStatsListPlaylistByName", kAd, 4, kAll, "name=:name", "k1=:name", kK2, "playlist_name"},
      {"adStatsListCashidByPlaylist", kAd, 3, kCatalogue, "playlist_name=:playlist_name",
       "k1=:playlist_name", kCashid, "cashid", true},
      {"adStatsListNameByPlaylist", kAd, 4, kAll, "playlist_name=:playlist_name",
       "k2=:playlist_name", kK1, "name"},
      {"cashAdStats", kAd, 1, kOne, "cashid=:cashid", "", kNone, ""},
      {"cashAdStatsListName", kAd, 2, kOne, "cashid=:cashid", "", kK1, "name"},
      {"cashAdStatsListPlaylist", kAd, 3, kOne, "cashid=:cashid", "", kK1, "playlist_name"},
      {"documentStats", kDocument, 0, kAll, "", "", kNone, ""},
      {"documentStatsListCashid", kDocument, 1, kCatalogue, "", "", kCashid, "cashid", true},
      {"cashDocumentStats", kDocument, 1, kOne, "cashid=:cashid", "", kNone, ""},
      {"interventionStats", kIntervention, 0, kAll, "", "", kNone, ""},
      {"interventionStatsListType", kIntervention, 2, kAll, "", "", kK1, "type"},
      {"cashInterventionStats", kIntervention, 1, kOne, "cashid=:cashid", "", kNone, ""},
      {"cashInterventionStatsListType", kIntervention, 3, kOne, "cashid=:cashid", "", kK1, "type"},
      {"interventionStatsByType", kIntervention, 2, kAll, "type=:type", "k1=:type", kNone, ""},
      {"interventionStatsListCashidByType", kIntervention, 3, kCatalogue, "type=:type", "k1=:type",
       kCashid, "cashid", true},
      {"messageStats", kIntervention, 4, kAll, kMessage, "k1!=''", kNone, ""},
      {"messageStatsListText", kIntervention, 4, kAll, kMessage, "k1!=''", kK1, "message"},
      {"messageStatsByText", kIntervention, 4, kAll, "message=:text", "k1=:text", kNone, ""},
      {"messageStatsListCashidByText", kIntervention, 5, kCatalogue, "message=:text", "k1=:text",
       kCashid, "cashid", true},
      {"cashMessageStats", kIntervention, 5, kOne, kCashMessage, "k1!=''", kNone, ""},
      {"cashMessageStatsListText", kIntervention, 5, kOne, kCashMessage, "k1!=''", kK1, "message"},
      {"positionStats", kPosition, 0, kAll, "", "", kNone, ""},
      {"positionStatsListCashid", kPosition, 1, kCatalogue, "", "", kCashid, "cashid", true},
      {"cashPositionStats", kPosition, 1, kOne, "cashid=:cashid", "", kNone, ""},
      {"sessionStats", kSession, 0, kAll, "", "", kNone, ""},
      {"sessionStatsListCashid", kSession, 1, kCatalogue, "", "", kCashid, "cashid", true},
      {"cashSessionStats", kSession, 1, kOne, "cashid=:cashid", "", kNone, ""},
      // Store forms, over the per-terminal grains. The ads by name and
      // playlist at once have none: their store forms answer plainly.
      {"adStatsForStore", kAd, 1, kStore, "", "", kNone, ""},
      {"adStatsByNameForStore", kAd, 2, kStore, "name=:name", "k1=:name", kNone, ""},
      {"adStatsByPlaylistForStore", kAd, 3, kStore, "playlist_name=:playlist_name",
       "k1=:playlist_name", kNone, ""},
      {"adStatsListNameForStore", kAd, 2, kStore, "", "", kK1, "name"},
      {"adStatsListPlaylistForStore", kAd, 3, kStore, "", "", kK1, "playlist_name"},
      {"adStatsListCashidByNameForStore", kAd, 2, kStore, "name=:name", "k1=:name", kCashid,
       "cashid", true},
      {"adStatsListCashidByPlaylistForStore", kAd, 3, kStore, "playlist_name=:playlist_name",
       "k1=:playlist_name", kCashid, "cashid", true},
      {"documentStatsForStore", kDocument, 1, kStore, "", "", kNone, ""},
      {"documentStatsListCashidForStore", kDocument, 1, kStore, "", "", kCashid, "cashid", true},
      {"interventionStatsForStore", kIntervention, 1, kStore, "", "", kNone, ""},
      {"interventionStatsListTypeForStore", kIntervention, 3, kStore, "", "", kK1, "type"},
      {"interventionStatsByTypeForStore", kIntervention, 3, kStore, "type=:type", "k1=:type", kNone,
       ""},
      {"interventionStatsListCashidByTypeForStore", kIntervention, 3, kStore, "type=:type",
       "k1=:type", kCashid, "cashid", true},
      {"messageStatsForStore", kIntervention, 5, kStore, kMessage, "k1!=''", kNone, ""},
      {"messageStatsListTextForStore", kIntervention, 5, kStore, kMessage, "k1!=''", kK1,
       "message"},
      {"messageStatsByTextForStore", kIntervention, 5, kStore, "message=:text", "k1=:text", kNone,
       ""},
      {"messageStatsListCashidByTextForStore", kIntervention, 5, kStore, "message=:text",
       "k1=:text", kCashid, "cashid", true},
      {"positionStatsForStore", kPosition, 1, kStore, "", "", kNone, ""},
      {"positionStatsListCashidForStore", kPosition, 1, kStore, "", "", kCashid, "cashid", true},
      {"sessionStatsForStore", kSession, 1, kStore, "", "", kNone, ""},
      {"sessionStatsListCashidForStore", kSession, 1, kStore, "", "", kCashid, "cashid", true},
  };
  return kDefs;
}

}  // namespace db::summary
