/*
 * Assembles the statistics SQL by text replacement. BlockColumns turns a block table into select
 * expressions for the dialect, a template function puts them in front of the table, window and
 * placeholders, and sqlBuildQuery fills the placeholders. Where the catalogue columns are wanted,
 * sqlJoinCashWithStore must run before sqlBuildQuery, which removes %JOIN%. Filters and groupings
 * are inserted verbatim, while request values stay named parameters such as :from.
 */
#include "db/stats/sql_builder.h"

#include "db/stats/blocks.h"

namespace db {
namespace {

// The text searched for must not be empty: an empty one is found at every position and the loop
// would never end.
void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s->find(from, pos)) != std::string::npos) {
    s->replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that itself contains the searched text
    // is not expanded again without end.
    pos += to.size();
  }
}

void ReplaceFirst(std::string* s, std::string_view from, std::string_view to) {
  size_t pos = s->find(from);
  if (pos != std::string::npos) s->replace(pos, from.size(), to);
}

std::string Wrap(std::string_view before, std::string_view x, std::string_view after) {
  std::string out;
  out.reserve(before.size() + x.size() + after.size());
  out.append(before).append(x).append(after);
  return out;
}

// The expression of one aggregate over the raw column c. PostgreSQL sums
// a bigint column exactly (its SUM is numeric, read as text), DIV cuts the
// quotient toward zero as exact_avg does, and a share divides the exact sum
// by the count in doubles, as SQLite's AVG of integers does.
std::string AggregateSql(Aggregate a, std::string_view c, SqlDialect d) {
  if (d == SqlDialect::kPostgres) {
    // NULLIF turns zeros into NULL, which SUM, COUNT and MIN skip. For 0, 5 and 10 the average is
    // DIV(15, 2) = 7 and the minimum 5.
    const std::string nz = Wrap("NULLIF(", c, ", 0)");
    switch (a) {
      case Aggregate::kSum:
        return Wrap("COALESCE(SUM(", c, "), 0)");
      case Aggregate::kAvgNonZero:
        return "COALESCE(DIV(SUM(" + nz + "), COUNT(" + nz + ")), 0)";
      case Aggregate::kMinNonZero:
        return Wrap("COALESCE(MIN(", nz, "), 0)");
      case Aggregate::kMax:
        return Wrap("COALESCE(MAX(", c, "), 0)");
      case Aggregate::kCount:
        return Wrap("COUNT(", c, ")");
      case Aggregate::kShare:
        // The cast makes the division a floating one: the flags 1, 0, 0, 1 give 2 / 4 = 0.5.
        // Without any value both the sum and the divisor are NULL, and COALESCE makes that 0.
        return Wrap("COALESCE(SUM(", c, ")::float8 / NULLIF(COUNT(") + std::string(c) + "), 0), 0)";
      case Aggregate::kSet:
        break;
    }
    // Left for kSet, which has no expression of its own: BlockColumns expands an embedded set
    // through the set's table instead.
    return {};
  }
  switch (a) {
    case Aggregate::kSum:
      return sqlSum(c);
    case Aggregate::kAvgNonZero:
      return sqlAvgNonZero(c);
    case Aggregate::kMinNonZero:
      return sqlMinNonZero(c);
    case Aggregate::kMax:
      return sqlMax(c);
    case Aggregate::kCount:
      return Wrap("COUNT(", c, ")");
    case Aggregate::kShare:
      return sqlAvg(c);
    case Aggregate::kSet:
      break;
  }
  return {};
}

// Whether the result columns carry the names of the block tables.
enum class Naming { kNamed, kUnnamed };

// The result columns of block B in table order; `column` is the raw column
// of a duration set.
template <StatBlock B>
std::vector<std::string> BlockColumns(std::string_view column, Naming naming,
                                      SqlDialect d = SqlDialect::kSqlite) {
  std::vector<std::string> out;
  ForEachBlockField<B>(
      [&](const BlockField<B>& f, auto) {
        std::string_view raw = f.column.empty() ? column : f.column;
        std::string expr = AggregateSql(f.aggregate, raw, d);
        if (naming == Naming::kNamed && !f.alias.empty()) {
          std::string alias(f.alias);
          // With the raw column duration, "AS {}_sum" becomes "AS duration_sum".
          ReplaceAll(&alias, "{}", raw);
          expr += " " + alias;
        }
        out.push_back(std::move(expr));
      },
      [&](const BlockField<B>& f, auto m) {
        using Set = typename MemberType<decltype(m)>::type;
        // Expands the set at its place in the table, since rows are read by position. The old list
        // is moved into the argument before the result is assigned back, so no column is lost.
        out = stringsChain({std::move(out), BlockColumns<Set>(f.column, naming, d)});
      });
  return out;
}

}  // namespace

std::string sqlNull2Zero(std::string_view x) { return Wrap("IFNULL(", x, ", 0)"); }
std::string sqlZero2Null(std::string_view x) { return Wrap("NULLIF(", x, ", 0)"); }
std::string sqlSum(std::string_view x) { return sqlNull2Zero(Wrap("exact_sum(", x, ")")); }
std::string sqlAvg(std::string_view x) { return sqlNull2Zero(Wrap("AVG(", x, ")")); }
std::string sqlMin(std::string_view x) { return sqlNull2Zero(Wrap("MIN(", x, ")")); }
std::string sqlMax(std::string_view x) { return sqlNull2Zero(Wrap("MAX(", x, ")")); }
std::string sqlAvgNonZero(std::string_view x) {
  // The values 0, 4 and 7 average to 11 / 2, cut to 5: the zero counts neither in the sum nor in
  // the divisor.
  return sqlNull2Zero(Wrap("exact_avg(", sqlZero2Null(x), ")"));
}
std::string sqlMinNonZero(std::string_view x) { return sqlMin(sqlZero2Null(x)); }

std::vector<std::string> sqlDurationStatsNonZero(std::string_view c) {
  return BlockColumns<DurationStat>(c, Naming::kNamed);
}

std::string sqlJoin(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string sqlAnd(std::string_view a, std::string_view b) {
  // Two empty filters give an empty one, which sqlBuildQuery later writes as TRUE.
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return Wrap(a, " AND ", b);
}

std::string sqlInStore(std::string_view t) {
  std::string column = t.empty() ? std::string("cashid") : Wrap(t, ".", "cashid");
  return column + " IN (SELECT cashid FROM cash WHERE storeid=:storeid)";
}

std::vector<std::string> stringsChain(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::string sqlNewTemplate(const std::vector<std::string>& columns, std::string_view table) {
  std::string out = "SELECT \n\t" + sqlJoin(columns, ",\n\t");
  out += "\nFROM ";
  out += table;
  // %JOIN% touches WHERE, so a join text put there must end in white space. The filter is followed
  // by AND, which binds tighter than OR: a filter with a top-level OR needs its own parentheses.
  out += "\n%JOIN%WHERE %FILTER% AND date>:from AND date<:to\nGROUP BY %GROUP_BY%";
  return out;
}

std::string sqlJoinCashWithStore(std::string_view tmpl, std::string_view t, SqlDialect d) {
  std::string out(tmpl);
  // The first SELECT is the statement's own. The inserted list ends in a comma, so the columns of
  // the template follow on directly.
  ReplaceFirst(&out, "SELECT",
               d == SqlDialect::kPostgres
                   ? "SELECT\n\tMIN(cash_store.name),\n\tMIN(cash_store.storeid),\n\t"
                     "MIN(cash_store.store),\n\tMIN(cash_store.address),"
                   : "SELECT\n\tcash_store.name,\n\tcash_store.storeid,\n\tcash_store.store,\n\t"
                     "cash_store.address,");
  ReplaceFirst(&out, "%JOIN%",
               Wrap("INNER JOIN cash_store ON cash_store.cashid=", t, ".cashid\n%JOIN%"));
  return out;
}

std::string sqlBuildQuery(std::string_view tmpl, std::string_view filter, std::string_view grouping,
                          SqlDialect d) {
  std::string out(tmpl);
  ReplaceAll(&out, "%FILTER%", filter.empty() ? std::string_view("TRUE") : filter);
  ReplaceAll(&out, "%JOIN%", "");
  if (grouping.empty()) {
    // Grouping by a constant gives no row for an empty selection, where an aggregate without GROUP
    // BY gives one. PostgreSQL rejects a bare string constant in GROUP BY, hence the cast. A
    // template without the placeholder, such as the session one, stays ungrouped here.
    ReplaceAll(&out, "%GROUP_BY%", d == SqlDialect::kPostgres ? "''::text" : "''");
    return out;
  }
  if (out.find("%GROUP_BY%") != std::string::npos) {
    ReplaceAll(&out, "%GROUP_BY%", grouping);
  } else {
    out += " GROUP BY ";
    out += grouping;
  }
  // Runs after the join columns were added, so the row reads grouping, catalogue columns,
  // aggregates. A subselect in the filter, as from sqlInStore, stands later in the text and is not
  // touched.
  ReplaceFirst(&out, "SELECT", Wrap("SELECT\n\t", grouping, ","));
  if (d == SqlDialect::kPostgres) out += Wrap(" ORDER BY ", grouping, "");
  return out;
}

std::string sqlAdTemplate(SqlDialect d) {
  return sqlNewTemplate(BlockColumns<BaseAdStats>("", Naming::kNamed, d), "ad");
}

std::string sqlDocumentTemplate(SqlDialect d) {
  return sqlNewTemplate(BlockColumns<BaseDocumentStats>("", Naming::kNamed, d), "document");
}

std::string sqlInterventionTemplate(SqlDialect d) {
  return sqlNewTemplate(BlockColumns<BaseInterventionStats>("", Naming::kNamed, d), "intervention");
}

std::string sqlPositionTemplate(SqlDialect d) {
  return sqlNewTemplate(BlockColumns<BasePositionStats>("", Naming::kNamed, d), "position");
}

// One line, unnamed columns and no grouping of its own: sqlBuildQuery
// appends the grouping where there is one.
// PostgreSQL reserves the word end: the column is quoted there.
std::string sqlSessionTemplate(SqlDialect d) {
  // The window keeps sessions that overlap it, not just those inside. For a window from 10 to 20,
  // a session from 8 to 12 is selected, and its stored duration is aggregated uncut.
  return "SELECT " + sqlJoin(BlockColumns<BaseSessionStats>("", Naming::kUnnamed, d), ", ") +
         " FROM session_duration\n%JOIN%WHERE %FILTER% AND " +
         (d == SqlDialect::kPostgres ? "\"end\"" : "end") + ">:from AND begin<:to";
}

// Takes an empty grouping only: the PostgreSQL text ends in ORDER BY, and sqlBuildQuery would
// append GROUP BY behind it.
std::string sqlSessionListTemplate(SqlDialect d) {
  if (d == SqlDialect::kPostgres) {
    return "SELECT begin,\"end\",duration FROM session_duration %JOIN%WHERE %FILTER% AND "
           "\"end\">:from AND begin<:to ORDER BY begin";
  }
  return "SELECT begin,end,duration FROM session_duration %JOIN%WHERE %FILTER% AND end>:from AND "
         "begin<:to";
}

}  // namespace db
