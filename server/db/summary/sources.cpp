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
// Per terminal also years ("2024"), ten days ("2024-05-1": the 10th to the
// 19th) and ten hours ("2024-05-01 1": 10:00 to 19:59): a per-terminal list
// over all time reads a row per year and terminal instead of one per month,
// over a month about 11 instead of 30, over a day about 11 instead of 24.
const std::vector<int> kTerminalLevels = {4, 7, 9, 10, 12, 13};

// The all-terminals grain of a source without keys (its id is 0) is the
// fleet grain of the per-terminal ones: it keeps their levels.
Grain Fleet(int id) { return {id, false, -1, -1, false, kTerminalLevels}; }
Grain All(int id, int k1, int k2 = -1) { return {id, false, k1, k2, false, kLevels}; }
Grain PerTerminal(int id, int k1 = -1) { return {id, true, k1, -1, false, kTerminalLevels, 0}; }
Grain PerTerminalByDay(int id, int k1) { return {id, true, k1, -1, false, {4, 7, 9, 10}, 0}; }
Grain Inside(int id) { return {id, false, -1, -1, true, kLevels}; }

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
  static const std::vector<SourceDef> kSources = {
      {Source::kAd,
       "ad",
       "ad",
       "date",
       {"name", "playlist_name"},
       &LayoutOf<BaseAdStats>(),
       {Fleet(grain::kAd.id), PerTerminal(grain::kAdPerTerminal.id),
        PerTerminalByDay(grain::kAdPerTerminalByName.id, 0),
        PerTerminalByDay(grain::kAdPerTerminalByPlaylist.id, 1),
        All(grain::kAdByNameAndPlaylist.id, 0, 1)}},
      {Source::kDocument,
       "document",
       "document",
       "date",
       {},
       &DocumentLayout(),
       {Fleet(grain::kDocument.id), PerTerminal(grain::kDocumentPerTerminal.id)}},
      {Source::kIntervention,
       "intervention",
       "intervention",
       "date",
       {"type", "message"},
       &LayoutOf<BaseInterventionStats>(),
       {Fleet(grain::kIntervention.id), PerTerminal(grain::kInterventionPerTerminal.id),
        All(grain::kInterventionByType.id, 0),
        PerTerminal(grain::kInterventionPerTerminalByType.id, 0),
        All(grain::kInterventionByMessage.id, 1),
        PerTerminalByDay(grain::kInterventionPerTerminalByMessage.id, 1)}},
      {Source::kPosition,
       "position",
       "position",
       "date",
       {},
       &LayoutOf<BasePositionStats>(),
       {Fleet(grain::kPosition.id), PerTerminal(grain::kPositionPerTerminal.id)}},
      {Source::kSession,
       "session",
       "session_duration",
       "begin",
       {},
       &LayoutOf<BaseSessionStats>(),
       {Fleet(grain::kSession.id), PerTerminal(grain::kSessionPerTerminal.id),
        Inside(grain::kSessionInside.id)}},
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

}  // namespace db::summary
