// What is summarised: the five collected tables (sources), the groupings
// (grains) kept for each, and the shape of a statement answered from them
// (QueryDef; which statement takes which grain is the statement table's,
// db/stats/statements.h).
//
// A grain is a key over a source's rows: all terminals together (kept with
// cashid 0) or per terminal, optionally by one or two key columns (ad name,
// playlist, intervention type, message text). Grains keep the levels month,
// day and hour (key lengths 7, 10 and 13 of the stored text), so a window
// needs at most two partial hours of raw rows; per-terminal grains also
// keep years, ten days and ten hours (lengths 4, 9 and 12), which cut the
// rows a per-terminal list reads. The per-terminal grains by ad name,
// playlist and message text keep year, month, ten days and day only (by
// hour they would hold about a row per record: their edges are two
// partial days).
//
// Summary rows are keyed by grain, level and bucket before the terminal:
// a window reads the rows of its buckets alone, whatever the fleet. What
// one terminal or one store reads is found through the buckets of the
// grain's fleet grain (all terminals together, which holds every bucket
// any terminal has), one seek per bucket and terminal (query_sql.h); the
// fleet grains keep the levels of the per-terminal ones for that.
//
// The layout (tables, columns, grains, levels) carries a version in the
// names of its tables ("summary_ad_v5", "summary_state_v5"): a file
// summarised by another layout keeps its tables under other names, which
// the opening drops, and is summarised again in the background. A server
// of another layout writing the file later keeps only its own tables; ours
// see its rows through the bookkeeping as any foreign write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "db/summary/parts.h"

namespace db::summary {

enum class Source : int { kAd, kDocument, kIntervention, kPosition, kSession };
inline constexpr int kSources = 5;

// What a table's summaries offer at one moment: whether they answer, the
// watermark (every row with an id up to it is folded) and the longest
// folded session (ns; sessions only).
struct TableState {
  bool usable = false;
  int64_t folded_id = 0;
  int64_t span = 0;
};

// A grain of a source by name: its id in the source's grains (Sources()).
struct GrainRef {
  Source source;
  int id;
};

namespace grain {
inline constexpr GrainRef kAd{Source::kAd, 0};  // all terminals together
inline constexpr GrainRef kAdPerTerminal{Source::kAd, 1};
inline constexpr GrainRef kAdPerTerminalByName{Source::kAd, 2};
inline constexpr GrainRef kAdPerTerminalByPlaylist{Source::kAd, 3};
inline constexpr GrainRef kAdByNameAndPlaylist{Source::kAd, 4};
inline constexpr GrainRef kDocument{Source::kDocument, 0};
inline constexpr GrainRef kDocumentPerTerminal{Source::kDocument, 1};
inline constexpr GrainRef kIntervention{Source::kIntervention, 0};
inline constexpr GrainRef kInterventionPerTerminal{Source::kIntervention, 1};
inline constexpr GrainRef kInterventionByType{Source::kIntervention, 2};
inline constexpr GrainRef kInterventionPerTerminalByType{Source::kIntervention, 3};
inline constexpr GrainRef kInterventionByMessage{Source::kIntervention, 4};
inline constexpr GrainRef kInterventionPerTerminalByMessage{Source::kIntervention, 5};
inline constexpr GrainRef kPosition{Source::kPosition, 0};
inline constexpr GrainRef kPositionPerTerminal{Source::kPosition, 1};
inline constexpr GrainRef kSession{Source::kSession, 0};
inline constexpr GrainRef kSessionPerTerminal{Source::kSession, 1};
// Sessions by their time inside each bucket (the fleet's trends').
inline constexpr GrainRef kSessionInside{Source::kSession, 2};
}  // namespace grain

struct Grain {
  int id = 0;
  bool per_terminal = false;
  int k1 = -1, k2 = -1;  // index into the source's key columns; -1: none
  // Sessions by the time they spend inside each bucket: a session adds to
  // every bucket it overlaps the length of the overlap (its one value),
  // instead of its whole length to the bucket of its begin.
  bool inside = false;
  std::vector<int> levels;  // key lengths, coarsest first
  // Per-terminal grains: the all-terminals grain whose rows have every
  // bucket this one has, at each of its levels.
  int fleet = -1;
};

inline constexpr int kLayoutVersion = 5;
// The bookkeeping table of this layout.
std::string StateTable();

struct SourceDef {
  Source source;
  std::string_view table;              // "ad"
  std::string_view relation;           // what raw values are read from ("session_duration")
  std::string_view date;               // "date" or "begin"
  std::vector<std::string_view> keys;  // key columns of the grains
  const PartLayout* layout;
  std::vector<Grain> grains;
  // The source's summary table: "summary_" + table + "_v" + version.
  std::string SummaryTable() const;
};

// Beside the values of their statistics blocks, receipts keep the sum of
// their money sums and sessions their time inside each bucket (all
// terminals together, grain 2), which the fleet's trends read (db/trend).
const std::vector<SourceDef>& Sources();

// Whether a key column holds integers (an intervention's type); the others
// hold texts.
bool IntegerKey(std::string_view column);

// The first instant of a bucket key (of any level, UTC) and of the next
// bucket of the same level.
common::Time BucketStart(std::string_view key);
common::Time BucketEnd(std::string_view key);
const SourceDef& SourceOf(Source s);

// How a statistics statement is answered from summaries: its source and
// grain, the filter over raw rows (as the plain statement has it, without
// the qualification of its columns) and over summary rows, the group key
// (none, the terminal, k1 or k2) and whether the terminal's catalogue
// columns are joined. The terminals are all together, one (:cashid), those
// of the catalogue, or those of the store :storeid (a store form: raw and
// per-terminal summary rows alike are restricted to them). Made from the
// statement table (db/stats/statements.h).
enum class GroupKey { kNone, kCashid, kK1, kK2 };
enum class Terminals { kAll, kOne, kCatalogue, kStore };

struct QueryDef {
  Source source;
  int grain;
  Terminals terminals;
  std::string raw_filter;           // "" : none
  std::string_view summary_filter;  // "" : none
  GroupKey key;
  std::string raw_key;  // the raw grouping column
  bool join = false;
};

}  // namespace db::summary
