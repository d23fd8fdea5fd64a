/*
 * Turns a statement id into SQL text or into a summary query definition, with one constexpr table
 * as the only input. For text, a template is chosen by source, then joined with the catalogue if
 * the row asks for it, then filled with filter and grouping, on each call. Summary definitions are
 * instead built together on first use and handed out as pointers. Both paths index by the numeric
 * value of StatsSql, so the row order is part of the contract, and a compile-time check guards it
 * together with the rules that tie scope, join and forms.
 */
#include "db/stats/statements.h"

#include <cctype>

namespace db {
namespace {

using summary::GroupKey;
using summary::Source;
using summary::Terminals;
namespace grain = summary::grain;

// In SQL a NULL message compared with '' is not true, so neither missing nor empty messages pass.
// The summary forms of the same statements express this as k1!='' over summary rows; the two
// conditions have to change together.
constexpr std::string_view kWithMessage = "message IS NOT NULL AND message!=''";
// Repeats the text of kWithMessage in full, so an edit there is needed here as well.
constexpr std::string_view kCashWithMessage =
    "message IS NOT NULL AND message!='' AND cashid=:cashid";

// The defaults describe a total: Form(grain::kAd) is {kAd, "", kNone}, with no filter and no
// breakdown. The filter is only a view, so it must point to text that outlives the table, as
// string literals do.
constexpr SummaryForm Form(summary::GrainRef g, std::string_view filter = "",
                           GroupKey key = GroupKey::kNone) {
  return {g, filter, key};
}

// A statement of the source's block over the scope's terminals; a row per
// terminal of the catalogue is grouped by its cashid and joined with the
// catalogue.
constexpr StatsStatement Block(StatsSql id, std::string_view name, Source source, Terminals scope,
                               std::string_view filter, std::string_view grouping,
                               std::optional<SummaryForm> summary,
                               std::optional<SummaryForm> store_summary) {
  // The values are positional and must follow the field order of StatsStatement. Filter and
  // grouping share a type, as do the two summary forms, so swapping either pair would still
  // compile. The join is derived from the scope, which keeps the two from disagreeing.
  return {id,
          name,
          source,
          StatsSelect::kBlock,
          filter,
          grouping,
          scope == Terminals::kCatalogue,
          scope,
          summary,
          store_summary};
}

using enum StatsSql;
using enum GroupKey;
using enum Terminals;

// A key column's meaning depends on the grain. In kAdByNameAndPlaylist the name is k1 and the
// playlist k2, while in kAdPerTerminalByPlaylist the playlist is k1; hence kAdStatsByPlaylist
// filters by k2=:playlist_name in its plain form and by k1=:playlist_name in its store form. The
// kOne rows name :cashid in the raw filter alone, since their summary definition carries the
// restriction as its terminals value.
constexpr std::array<StatsStatement, kStatsSqlCount> kStatements = {{
    Block(kAdStats, "adStats", Source::kAd, kAll, "", "", Form(grain::kAd),
          Form(grain::kAdPerTerminal)),
    Block(kAdStatsByName, "adStatsByName", Source::kAd, kAll, "name=:name", "",
          Form(grain::kAdByNameAndPlaylist, "k1=:name"),
          Form(grain::kAdPerTerminalByName, "k1=:name")),
    Block(kAdStatsByPlaylist, "adStatsByPlaylist", Source::kAd, kAll,
          "playlist_name=:playlist_name", "",
          Form(grain::kAdByNameAndPlaylist, "k2=:playlist_name"),
          Form(grain::kAdPerTerminalByPlaylist, "k1=:playlist_name")),
    Block(kAdStatsListName, "adStatsListName", Source::kAd, kAll, "", "name",
          Form(grain::kAdByNameAndPlaylist, "", kK1), Form(grain::kAdPerTerminalByName, "", kK1)),
    Block(kAdStatsListPlaylist, "adStatsListPlaylist", Source::kAd, kAll, "", "playlist_name",
          Form(grain::kAdByNameAndPlaylist, "", kK2),
          Form(grain::kAdPerTerminalByPlaylist, "", kK1)),
    Block(kAdStatsListCashidByName, "adStatsListCashidByName", Source::kAd, kCatalogue,
          "ad.name=:name", "ad.cashid", Form(grain::kAdPerTerminalByName, "k1=:name", kCashid),
          Form(grain::kAdPerTerminalByName, "k1=:name", kCashid)),
    // The ads by name and playlist at once are kept for all terminals
    // together only: the store forms answer plainly.
    Block(kAdStatsListPlaylistByName, "adStatsListPlaylistByName", Source::kAd, kAll, "name=:name",
          "playlist_name", Form(grain::kAdByNameAndPlaylist, "k1=:name", kK2), kNoSummaryForm),
    Block(kAdStatsListCashidByPlaylist, "adStatsListCashidByPlaylist", Source::kAd, kCatalogue,
          "ad.playlist_name=:playlist_name", "ad.cashid",
          Form(grain::kAdPerTerminalByPlaylist, "k1=:playlist_name", kCashid),
          Form(grain::kAdPerTerminalByPlaylist, "k1=:playlist_name", kCashid)),
    Block(kAdStatsListNameByPlaylist, "adStatsListNameByPlaylist", Source::kAd, kAll,
          "playlist_name=:playlist_name", "name",
          Form(grain::kAdByNameAndPlaylist, "k2=:playlist_name", kK1), kNoSummaryForm),
    Block(kCashAdStats, "cashAdStats", Source::kAd, kOne, "cashid=:cashid", "",
          Form(grain::kAdPerTerminal), kNoSummaryForm),
    Block(kCashAdStatsListName, "cashAdStatsListName", Source::kAd, kOne, "cashid=:cashid", "name",
          Form(grain::kAdPerTerminalByName, "", kK1), kNoSummaryForm),
    Block(kCashAdStatsListPlaylist, "cashAdStatsListPlaylist", Source::kAd, kOne, "cashid=:cashid",
          "playlist_name", Form(grain::kAdPerTerminalByPlaylist, "", kK1), kNoSummaryForm),
    Block(kDocumentStats, "documentStats", Source::kDocument, kAll, "", "", Form(grain::kDocument),
          Form(grain::kDocumentPerTerminal)),
    Block(kDocumentStatsListCashid, "documentStatsListCashid", Source::kDocument, kCatalogue, "",
          "document.cashid", Form(grain::kDocumentPerTerminal, "", kCashid),
          Form(grain::kDocumentPerTerminal, "", kCashid)),
    Block(kCashDocumentStats, "cashDocumentStats", Source::kDocument, kOne, "cashid=:cashid", "",
          Form(grain::kDocumentPerTerminal), kNoSummaryForm),
    Block(kInterventionStats, "interventionStats", Source::kIntervention, kAll, "", "",
          Form(grain::kIntervention), Form(grain::kInterventionPerTerminal)),
    Block(kInterventionStatsListType, "interventionStatsListType", Source::kIntervention, kAll, "",
          "type", Form(grain::kInterventionByType, "", kK1),
          Form(grain::kInterventionPerTerminalByType, "", kK1)),
    Block(kCashInterventionStats, "cashInterventionStats", Source::kIntervention, kOne,
          "cashid=:cashid", "", Form(grain::kInterventionPerTerminal), kNoSummaryForm),
    Block(kCashInterventionStatsListType, "cashInterventionStatsListType", Source::kIntervention,
          kOne, "cashid=:cashid", "type", Form(grain::kInterventionPerTerminalByType, "", kK1),
          kNoSummaryForm),
    Block(kInterventionStatsByType, "interventionStatsByType", Source::kIntervention, kAll,
          "type=:type", "", Form(grain::kInterventionByType, "k1=:type"),
          Form(grain::kInterventionPerTerminalByType, "k1=:type")),
    Block(kInterventionStatsListCashidByType, "interventionStatsListCashidByType",
          Source::kIntervention, kCatalogue, "type=:type", "intervention.cashid",
          Form(grain::kInterventionPerTerminalByType, "k1=:type", kCashid),
          Form(grain::kInterventionPerTerminalByType, "k1=:type", kCashid)),
    Block(kMessageStats, "messageStats", Source::kIntervention, kAll, kWithMessage, "",
          Form(grain::kInterventionByMessage, "k1!=''"),
          Form(grain::kInterventionPerTerminalByMessage, "k1!=''")),
    Block(kMessageStatsListText, "messageStatsListText", Source::kIntervention, kAll, kWithMessage,
          "message", Form(grain::kInterventionByMessage, "k1!=''", kK1),
          Form(grain::kInterventionPerTerminalByMessage, "k1!=''", kK1)),
    Block(kMessageStatsByText, "messageStatsByText", Source::kIntervention, kAll, "message=:text",
          "", Form(grain::kInterventionByMessage, "k1=:text"),
          Form(grain::kInterventionPerTerminalByMessage, "k1=:text")),
    Block(kMessageStatsListCashidByText, "messageStatsListCashidByText", Source::kIntervention,
          kCatalogue, "message=:text", "intervention.cashid",
          Form(grain::kInterventionPerTerminalByMessage, "k1=:text", kCashid),
          Form(grain::kInterventionPerTerminalByMessage, "k1=:text", kCashid)),
    Block(kCashMessageStats, "cashMessageStats", Source::kIntervention, kOne, kCashWithMessage, "",
          Form(grain::kInterventionPerTerminalByMessage, "k1!=''"), kNoSummaryForm),
    Block(kCashMessageStatsListText, "cashMessageStatsListText", Source::kIntervention, kOne,
          kCashWithMessage, "message",
          Form(grain::kInterventionPerTerminalByMessage, "k1!=''", kK1), kNoSummaryForm),
    Block(kPositionStats, "positionStats", Source::kPosition, kAll, "", "", Form(grain::kPosition),
          Form(grain::kPositionPerTerminal)),
    Block(kPositionStatsListCashid, "positionStatsListCashid", Source::kPosition, kCatalogue, "",
          "position.cashid", Form(grain::kPositionPerTerminal, "", kCashid),
          Form(grain::kPositionPerTerminal, "", kCashid)),
    Block(kCashPositionStats, "cashPositionStats", Source::kPosition, kOne, "cashid=:cashid", "",
          Form(grain::kPositionPerTerminal), kNoSummaryForm),
    Block(kSessionStats, "sessionStats", Source::kSession, kAll, "", "", Form(grain::kSession),
          Form(grain::kSessionPerTerminal)),
    Block(kSessionStatsListCashid, "sessionStatsListCashid", Source::kSession, kCatalogue, "",
          "session_duration.cashid", Form(grain::kSessionPerTerminal, "", kCashid),
          Form(grain::kSessionPerTerminal, "", kCashid)),
    Block(kCashSessionStats, "cashSessionStats", Source::kSession, kOne, "cashid=:cashid", "",
          Form(grain::kSessionPerTerminal), kNoSummaryForm),
    // The terminal's sessions one by one: no summary holds them.
    {kCashSessionStatsList, "cashSessionStatsList", Source::kSession, StatsSelect::kSessions,
     "cashid=:cashid", "", false, Terminals::kOne, kNoSummaryForm, kNoSummaryForm},
}};

// An absent form passes, so rows with kNoSummaryForm are valid for whatever source they have.
constexpr bool FormOfSource(const std::optional<SummaryForm>& f, Source source) {
  return !f || f->grain.source == source;
}

// Evaluated by the compiler alone, through the static_assert below. It stops at the first broken
// rule, and the assertion does not say which row or rule that was.
constexpr bool TableHolds() {
  for (size_t i = 0; i < kStatements.size(); ++i) {
    const StatsStatement& s = kStatements[i];
    // Lookups index the table directly, so kAdStatsByName, with value 1, must be row 1. This also
    // catches a forgotten row: the array's last element would then be value-initialised with id 0,
    // which differs from its index.
    if (static_cast<size_t>(s.id) != i) return false;
    // kStore is given only to the store definitions made in AllSummaryDefs; a statement's own
    // scope has to be one of the others.
    if (s.scope == Terminals::kStore) return false;
    // A definition takes its source from the statement and its grain id from the form, so a grain
    // of another source would pair an id with the wrong source.
    if (!FormOfSource(s.summary, s.source) || !FormOfSource(s.store_summary, s.source)) {
      return false;
    }
    // HasStoreForm is false for one terminal, so a store summary here would answer a form that has
    // no plain text to match.
    if (s.scope == Terminals::kOne && s.store_summary) return false;
    // A joined row is a terminal's: grouped by its cashid.
    if (s.join != (s.scope == Terminals::kCatalogue)) return false;
  }
  return true;
}
// A new statement needs its enumerator and its row at the same position, or the build stops here.
static_assert(TableHolds(), "the statistics statement table is inconsistent");

// The text with every "<relation>." before a column left out: the summary
// forms' raw arms read the relation alone.
std::string Unqualified(std::string_view text, std::string_view relation) {
  // The dot is part of the prefix, so a bare word equal to the relation stays. With relation "ad",
  // "ad.name=:name" becomes "name=:name".
  const std::string prefix = std::string(relation) + ".";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Without this test the tail of a longer identifier would match: in "load.x" the "ad." at
    // index 2 follows an 'o' and must be kept. The cast is needed because std::isalnum is
    // undefined for negative char values.
    const bool word_start =
        i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
    // Near the end substr returns fewer characters, which cannot equal the prefix, so no separate
    // length check is needed.
    if (word_start && text.substr(i, prefix.size()) == prefix) {
      i += prefix.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string TemplateOf(const StatsStatement& s, SqlDialect d) {
  // Has to come before the switch: the session list also has Source::kSession and would otherwise
  // get the block template.
  if (s.select == StatsSelect::kSessions) return sqlSessionListTemplate(d);
  switch (s.source) {
    case Source::kAd:
      return sqlAdTemplate(d);
    case Source::kDocument:
      return sqlDocumentTemplate(d);
    case Source::kIntervention:
      return sqlInterventionTemplate(d);
    case Source::kPosition:
      return sqlPositionTemplate(d);
    case Source::kSession:
      return sqlSessionTemplate(d);
  }
  // No row of the table gets here, as each source it uses has a case above.
  return {};
}

// The summary definitions of every form, by statement and form.
using SummaryDefs = std::array<std::array<std::optional<summary::QueryDef>, 2>, kStatsSqlCount>;

// The function-local static is initialised once, even when several threads make the first call,
// and is not changed afterwards. That is what lets StatsSummaryDef return pointers into it.
const SummaryDefs& AllSummaryDefs() {
  static const SummaryDefs kDefs = [] {
    // Every optional starts empty, and a form left unset below is later reported as null.
    SummaryDefs defs;
    for (const StatsStatement& s : kStatements) {
      const std::string_view relation = summary::SourceOf(s.source).relation;
      // Combines the raw side, taken from the statement, with the summary side, taken from the
      // form. For kAdStatsListCashidByName the raw filter "ad.name=:name" and grouping "ad.cashid"
      // become "name=:name" and "cashid", next to the summary filter "k1=:name" and key kCashid.
      auto def = [&](const SummaryForm& f, Terminals terminals) {
        return summary::QueryDef{s.source,
                                 f.grain.id,
                                 terminals,
                                 Unqualified(s.filter, relation),
                                 f.filter,
                                 f.key,
                                 Unqualified(s.grouping, relation),
                                 s.join};
      };
      // Slots 0 and 1 are the values of StatsForm::kPlain and kStore, by which StatsSummaryDef
      // indexes.
      auto& forms = defs[static_cast<size_t>(s.id)];
      if (s.summary) forms[0] = def(*s.summary, s.scope);
      // The store restriction is carried by kStore in place of the statement's scope; the filter
      // text is the same as in the plain definition.
      if (s.store_summary) forms[1] = def(*s.store_summary, Terminals::kStore);
    }
    return defs;
  }();
  return kDefs;
}

}  // namespace

std::span<const StatsStatement> StatsStatements() { return kStatements; }

// The index is not checked, so the id must be a real enumerator.
const StatsStatement& StatsStatementOf(StatsSql id) { return kStatements[static_cast<size_t>(id)]; }

bool HasStoreForm(const StatsStatement& s) { return s.scope != summary::Terminals::kOne; }

// Does not check that a store form exists; callers ask HasStoreForm before passing kStore.
std::string StatsSqlText(StatsSql id, StatsForm form, SqlDialect d) {
  const StatsStatement& s = StatsStatementOf(id);
  const std::string_view relation = summary::SourceOf(s.source).relation;
  std::string tmpl = TemplateOf(s, d);
  // The join is applied to the template before sqlBuildQuery puts in the filter and grouping,
  // whose qualified columns, such as ad.cashid, refer to the joined query.
  if (s.join) tmpl = sqlJoinCashWithStore(tmpl, relation, d);
  const std::string filter =
      form == StatsForm::kStore ? sqlAnd(s.filter, sqlInStore(relation)) : std::string(s.filter);
  return sqlBuildQuery(tmpl, filter, s.grouping, d);
}

const summary::QueryDef* StatsSummaryDef(StatsSql id, StatsForm form) {
  // Bound by reference on purpose: the address returned below must be that of the static element,
  // not of a local copy.
  const auto& def = AllSummaryDefs()[static_cast<size_t>(id)][static_cast<size_t>(form)];
  return def ? &*def : nullptr;
}

}  // namespace db
