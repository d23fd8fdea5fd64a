// The statistics statements, each declared once: an id (StatsSql), and in
// one table per id its source table, filter, grouping, join with the
// terminal catalogue, scope and summary forms. Every text either storage
// prepares for the statistics comes from this table: the plain statement
// and its store form in either dialect (built by sql_builder.h), and the
// summary forms (db/summary/query_sql.h).
//
// A statement over all terminals or over the catalogue has a store form,
// which counts the terminals of the store :storeid alone; a statement of
// one terminal (:cashid) has none. Each form (plain, store) has a summary
// form or explicitly none, when it answers plainly whatever the summaries.
//
// The table is checked when compiled: the ids in order, each summary
// form's grain a grain of the statement's own source, a store summary form
// only where there is a store form.
//
// Pure data and functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/stats/sql_builder.h"
#include "db/summary/sources.h"

namespace db {

// The statistics statements, in the order they are prepared.
enum class StatsSql {
  kAdStats,
  kAdStatsByName,
  kAdStatsByPlaylist,
  kAdStatsListName,
  kAdStatsListPlaylist,
  kAdStatsListCashidByName,
  kAdStatsListPlaylistByName,
  kAdStatsListCashidByPlaylist,
  kAdStatsListNameByPlaylist,
  kCashAdStats,
  kCashAdStatsListName,
  kCashAdStatsListPlaylist,
  kDocumentStats,
  kDocumentStatsListCashid,
  kCashDocumentStats,
  kInterventionStats,
  kInterventionStatsListType,
  kCashInterventionStats,
  kCashInterventionStatsListType,
  kInterventionStatsByType,
  kInterventionStatsListCashidByType,
  kMessageStats,
  kMessageStatsListText,
  kMessageStatsByText,
  kMessageStatsListCashidByText,
  kCashMessageStats,
  kCashMessageStatsListText,
  kPositionStats,
  kPositionStatsListCashid,
  kCashPositionStats,
  kSessionStats,
  kSessionStatsListCashid,
  kCashSessionStats,
  kCashSessionStatsList,
};
inline constexpr size_t kStatsSqlCount = static_cast<size_t>(StatsSql::kCashSessionStatsList) + 1;

// The form of a statement that runs: the plain one, or its store form.
enum class StatsForm { kPlain, kStore };

// What a statement selects: the source's statistics block (its template in
// sql_builder.h), or every session's begin, end and length.
enum class StatsSelect { kBlock, kSessions };

// A summary form: the grain that answers, the filter over summary rows
// ("" : none) and the group key of a breakdown.
struct SummaryForm {
  summary::GrainRef grain;
  std::string_view filter;
  summary::GroupKey key;
};
// The form answers plainly whatever the summaries.
inline constexpr std::optional<SummaryForm> kNoSummaryForm = std::nullopt;

struct StatsStatement {
  StatsSql id;
  std::string_view name;  // the statement set's name ("adStats")
  summary::Source source;
  StatsSelect select;
  // The filter and grouping ("" : none) as the plain statement has them:
  // qualified by the source's relation where the catalogue is joined (its
  // name column would be ambiguous). The grouping leads the row.
  std::string_view filter;
  std::string_view grouping;
  bool join;  // the terminal's catalogue columns follow the grouping
  // All terminals together, one (:cashid) or those of the catalogue, one
  // row each; never kStore, which is the store form's.
  summary::Terminals scope;
  std::optional<SummaryForm> summary;
  std::optional<SummaryForm> store_summary;
};

// Every statement, in the order of StatsSql.
std::span<const StatsStatement> StatsStatements();
const StatsStatement& StatsStatementOf(StatsSql id);

// Whether the statement has a store form.
bool HasStoreForm(const StatsStatement& s);

// The text of a form in a dialect (the store form only where there is one).
std::string StatsSqlText(StatsSql id, StatsForm form, SqlDialect d);

// The summary form of a form as the summary queries take it; null when
// the form has none. The definitions live as long as the process.
const summary::QueryDef* StatsSummaryDef(StatsSql id, StatsForm form);

}  // namespace db
