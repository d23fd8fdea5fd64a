#include "db/stats/sql_builder.h"

namespace db {
namespace {

void ReplaceAll(std::string* s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s->find(from, pos)) != std::string::npos) {
    s->replace(pos, from.size(), to);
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

}  // namespace

std::string sqlNull2Zero(std::string_view x) { return Wrap("IFNULL(", x, ", 0)"); }
std::string sqlZero2Null(std::string_view x) { return Wrap("NULLIF(", x, ", 0)"); }
std::string sqlInteger(std::string_view x) { return Wrap("CAST(", x, " AS INTEGER)"); }
std::string sqlSum(std::string_view x) { return sqlNull2Zero(Wrap("SUM(", x, ")")); }
std::string sqlAvg(std::string_view x) { return sqlNull2Zero(Wrap("AVG(", x, ")")); }
std::string sqlMin(std::string_view x) { return sqlNull2Zero(Wrap("MIN(", x, ")")); }
std::string sqlMax(std::string_view x) { return sqlNull2Zero(Wrap("MAX(", x, ")")); }
std::string sqlAvgNonZero(std::string_view x) { return sqlAvg(sqlZero2Null(x)); }
std::string sqlMinNonZero(std::string_view x) { return sqlMin(sqlZero2Null(x)); }

std::vector<std::string> sqlDurationStatsNonZero(std::string_view c) {
  std::string column(c);
  return {
      sqlSum(c) + " AS " + column + "_sum",
      sqlInteger(sqlAvgNonZero(c)) + " AS " + column + "_avg",
      sqlMinNonZero(c) + " AS " + column + "_min",
      sqlMax(c) + " AS " + column + "_max",
  };
}

std::vector<std::string> stringsChain(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> out;
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::string sqlNewTemplate(const std::vector<std::string>& columns, std::string_view table) {
  std::string out = "SELECT \n\t";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ",\n\t";
    out += columns[i];
  }
  out += "\nFROM ";
  out += table;
  out += "\n%JOIN%WHERE %FILTER% AND date>:from AND date<:to\nGROUP BY %GROUP_BY%";
  return out;
}

std::string sqlJoinCashWithStore(std::string_view tmpl, std::string_view t) {
  std::string out(tmpl);
  ReplaceFirst(&out, "SELECT",
               "SELECT\n\tcash_store.name,\n\tcash_store.storeid,\n\tcash_store.store,\n\t"
               "cash_store.address,");
  ReplaceFirst(&out, "%JOIN%",
               Wrap("INNER JOIN cash_store ON cash_store.cashid=", t, ".cashid\n%JOIN%"));
  return out;
}

std::string sqlBuildQuery(std::string_view tmpl, std::string_view filter,
                          std::string_view grouping) {
  std::string out(tmpl);
  ReplaceAll(&out, "%FILTER%", filter.empty() ? std::string_view("TRUE") : filter);
  ReplaceAll(&out, "%JOIN%", "");
  if (grouping.empty()) {
    ReplaceAll(&out, "%GROUP_BY%", "''");
    return out;
  }
  if (out.find("%GROUP_BY%") != std::string::npos) {
    ReplaceAll(&out, "%GROUP_BY%", grouping);
  } else {
    out += " GROUP BY ";
    out += grouping;
  }
  ReplaceFirst(&out, "SELECT", Wrap("SELECT\n\t", grouping, ","));
  return out;
}

std::string sqlAdTemplate() {
  return sqlNewTemplate(
      stringsChain({sqlDurationStatsNonZero("duration"), {"COUNT(duration) as count"}}), "ad");
}

std::string sqlDocumentTemplate() {
  return sqlNewTemplate(stringsChain({
                            sqlDurationStatsNonZero("duration"),
                            sqlDurationStatsNonZero("duration_forming"),
                            sqlDurationStatsNonZero("duration_payment"),
                            sqlDurationStatsNonZero("duration_processing"),
                            sqlDurationStatsNonZero("duration_access_test"),
                            sqlDurationStatsNonZero("duration_attendant_mode"),
                        }),
                        "document");
}

std::string sqlInterventionTemplate() {
  return sqlNewTemplate(stringsChain({
                            {"COUNT(id)"},
                            sqlDurationStatsNonZero("duration_access_test"),
                            sqlDurationStatsNonZero("duration_attendant_mode"),
                        }),
                        "intervention");
}

std::string sqlPositionTemplate() {
  return sqlNewTemplate(stringsChain({
                            sqlDurationStatsNonZero("duration_weighting"),
                            sqlDurationStatsNonZero("duration_adding"),
                            sqlDurationStatsNonZero("duration_placed"),
                            {sqlAvg("fractional"), sqlAvg("fromscales"), sqlAvg("visualverify"),
                             sqlAvg("bypassweightcontrol"), sqlAvg("fuzzyweight"),
                             sqlAvg("lowweight"), sqlAvg("wrongweight"), sqlAvg("notfound")},
                        }),
                        "position");
}

std::string sqlSessionTemplate() {
  return "SELECT IFNULL(SUM(duration), 0), CAST(IFNULL(AVG(NULLIF(duration, 0)), 0) AS INTEGER), "
         "IFNULL(MIN(NULLIF(duration, 0)), 0), IFNULL(MAX(duration), 0) FROM session_duration"
         "\n%JOIN%WHERE %FILTER% AND end>:from AND begin<:to";
}

}  // namespace db
