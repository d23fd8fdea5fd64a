#include "db/summary/query_sql.h"

#include <cctype>

#include "db/summary/parts.h"
#include "db/summary/range_plan.h"

namespace db::summary {
namespace {

// "p<i>": the name of the i-th part column of an arm.
std::string PartName(size_t i) {
  std::string out(1, 'p');
  out.append(std::to_string(i));
  return out;
}

std::string Aliased(const std::vector<std::string>& exprs) {
  std::vector<std::string> out;
  for (size_t i = 0; i < exprs.size(); ++i) out.push_back(exprs[i] + " AS " + PartName(i));
  return sqlJoin(out, ", ");
}

// The text with every whole-word occurrence of the column name `word`
// replaced by `with` (parameters such as ":cashid" and qualified names
// stay).
std::string ReplaceWord(std::string_view text, std::string_view word, std::string_view with) {
  std::string out;
  auto part_of_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.';
  };
  for (size_t i = 0; i < text.size();) {
    const bool starts = i == 0 || !part_of_word(text[i - 1]);
    const size_t end = i + word.size();
    const bool ends = end >= text.size() || !part_of_word(text[end]);
    if (starts && text.substr(i, word.size()) == word && ends) {
      out += with;
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The parts of the raw rows of an arm.
std::vector<std::string> RawParts(const SourceDef& d, SqlDialect dialect) {
  std::vector<std::string> out = {"COUNT(*)"};
  for (const ColumnParts& c : d.layout->columns) {
    if (c.sum) {
      out.push_back("SUM(" + c.column + " >> 32)");
      out.push_back("SUM(" + c.column + " & 4294967295)");
    }
    if (c.nonzero) {
      out.push_back(dialect == SqlDialect::kSqlite ? "SUM(" + c.column + " != 0)"
                                                   : "COUNT(NULLIF(" + c.column + ", 0))");
    }
    if (c.min) out.push_back("MIN(NULLIF(" + c.column + ", 0))");
    if (c.max) out.push_back("MAX(" + c.column + ")");
  }
  return out;
}

// The part column names of a summary row: n, then the layout's.
std::vector<std::string> StoredParts(const SourceDef& d) {
  std::vector<std::string> out = {"n"};
  for (const std::string& p : d.layout->Names()) out.push_back(p);
  return out;
}

// The arms' parts folded per group: in SQLite by one merge_parts call
// ("merge_parts('s...', p0, p1, ...) AS m", read by part(m, i)), in
// PostgreSQL by SUM, MIN and MAX of each part.
std::string Folded(const SourceDef& d, SqlDialect dialect) {
  const std::vector<std::string> names = StoredParts(d);
  if (dialect == SqlDialect::kSqlite) {
    std::string args;
    for (size_t i = 0; i < names.size(); ++i) args += ", " + PartName(i);
    return "merge_parts('" + PartKinds(d) + "'" + args + ") AS m";
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const char* fold = names[i].ends_with("_min")   ? "MIN"
                       : names[i].ends_with("_max") ? "MAX"
                                                    : "SUM";
    out.push_back(std::string(fold) + "(" + PartName(i) + ") AS " + PartName(i));
  }
  return sqlJoin(out, ", ");
}

// The folded parts as the result's columns, and the first of them (n).
std::vector<std::string> FoldedColumns(const SourceDef& d, SqlDialect dialect) {
  std::vector<std::string> out;
  for (size_t i = 0; i < StoredParts(d).size(); ++i) {
    out.push_back(dialect == SqlDialect::kSqlite ? "part(m, " + std::to_string(i) + ")"
                                                 : "p." + PartName(i));
  }
  return out;
}

// The summary column that keeps a grain's first key: "ki" in PostgreSQL for
// an integer key column, "k1" otherwise.
std::string_view FirstKeyColumn(const QueryDef& q, SqlDialect dialect) {
  const SourceDef& d = SourceOf(q.source);
  const Grain& g = d.grains[static_cast<size_t>(q.grain)];
  const bool integer = g.k1 >= 0 && IntegerKey(d.keys[static_cast<size_t>(g.k1)]);
  return dialect == SqlDialect::kPostgres && integer ? "ki" : "k1";
}

// The term that keeps a grain's summary rows of one level to the buckets in
// [lo, hi) (parameters). With `chosen` (rows of one terminal or a store's,
// not every terminal's) a per-terminal grain takes the buckets its fleet
// grain holds there ("bucket IN (SELECT bucket ...)"): each of its rows is
// then found by a seek on (grain, level, bucket, cashid) instead of reading
// every terminal's rows of the range.
std::string BucketsSql(const SourceDef& d, const Grain& g, int level, bool chosen,
                       std::string_view lo, std::string_view hi) {
  std::string range = "bucket >= ";
  range.append(lo).append(" AND bucket < ").append(hi);
  if (!chosen || !g.per_terminal) return range;
  return "bucket IN (SELECT bucket FROM " + d.SummaryTable() +
         " WHERE grain = " + std::to_string(g.fleet) + " AND level = " + std::to_string(level) +
         " AND " + range + " AND cashid = 0)";
}

}  // namespace

std::string PartKinds(const SourceDef& d) {
  std::string kinds;
  for (const std::string& name : StoredParts(d)) {
    kinds += name.ends_with("_min") ? 'n' : name.ends_with("_max") ? 'x' : 's';
  }
  return kinds;
}

std::string ArmsSql(const QueryDef& q, SqlDialect dialect) {
  const bool lite = dialect == SqlDialect::kSqlite;
  const SourceDef& d = SourceOf(q.source);
  const Grain& g = d.grains[static_cast<size_t>(q.grain)];
  const bool keyed = q.key != GroupKey::kNone;
  const std::string date(d.date);
  const std::string end = lite ? "end" : "\"end\"";
  // SQLite is kept from an index by a "+" before a column.
  const std::string plus = lite ? "+" : "";
  std::vector<std::string> arms;

  // Raw rows at the edges.
  const std::string raw_key = keyed ? std::string(q.raw_key) + " AS k, " : "";
  // Grouped by "+key", so that SQLite picks an arm's index by its window
  // rather than by the grouping: by the order of the (cashid, begin) key,
  // the reversed sessions' arm would read every session.
  const std::string raw_group = keyed ? " GROUP BY " + plus + std::string(q.raw_key) : "";
  // The rows up to the watermark :w are folded: the summaries answer for
  // them inside the buckets and the raw rows at the edges. The rows above
  // it (the tail) are read raw over the whole window, by row id.
  std::vector<std::string> edges = {date + " > :from AND " + date + " < :r1",
                                    date + " >= :r2 AND " + date + " < :to"};
  if (q.source == Source::kSession) {
    for (std::string& e : edges) e = end + " >= begin AND " + e;
    // Sessions begun before the window that reach into it, found through
    // the bound of folded session lengths, and the reversed ones.
    edges.push_back(end + " >= begin AND begin >= :g AND begin <= :from AND begin < :to AND " +
                    end + " > :from");
    edges.push_back(end + " < begin AND " + end + " > :from AND begin < :to");
  }
  for (std::string& e : edges) e += " AND " + plus + "id <= :w";
  const std::string in_store = sqlInStore("");
  const std::string raw_filter =
      q.terminals == Terminals::kStore ? sqlAnd(q.raw_filter, in_store) : std::string(q.raw_filter);
  const std::string raw_parts = Aliased(RawParts(d, dialect));
  for (const std::string& e : edges) {
    arms.push_back("SELECT " + raw_key + raw_parts + " FROM " + std::string(d.relation) +
                   " WHERE " + sqlAnd(raw_filter, e) + raw_group);
  }
  // The tail, with the plain statement's window. In SQLite its other terms
  // are kept from the indexes ("+"), so that the tail is read through the
  // row id.
  const std::string window = q.source == Source::kSession
                                 ? plus + end + " > :from AND " + plus + "begin < :to"
                                 : plus + date + " > :from AND " + plus + date + " < :to";
  const std::string tail_filter = lite ? ReplaceWord(raw_filter, "cashid", "+cashid") : raw_filter;
  arms.push_back("SELECT " + raw_key + raw_parts + " FROM " + std::string(d.relation) +
                 " WHERE id > :w AND " + sqlAnd(tail_filter, window) + raw_group);

  // Whole buckets.
  std::string terminals = "cashid = 0";
  if (q.terminals == Terminals::kOne) terminals = "cashid = :cashid";
  if (q.terminals == Terminals::kCatalogue) terminals = "cashid IN (SELECT cashid FROM cash)";
  if (q.terminals == Terminals::kStore) terminals = in_store;
  const std::string k1(FirstKeyColumn(q, dialect));
  std::string summary_key;
  if (q.key == GroupKey::kCashid) summary_key = "cashid AS k, ";
  if (q.key == GroupKey::kK1) summary_key = k1 + " AS k, ";
  if (q.key == GroupKey::kK2) summary_key = "k2 AS k, ";
  const std::string summary_filter = ReplaceWord(q.summary_filter, "k1", k1);
  const std::string stored = Aliased(StoredParts(d));
  const bool chosen = q.terminals == Terminals::kOne || q.terminals == Terminals::kStore;
  for (int level : g.levels) {
    for (const char* part : {"h", "t"}) {
      const std::string p = ":l" + std::to_string(level) + part;
      // The first term is constant: it is tested once, so an empty bucket
      // range costs nothing, not a seek per terminal.
      const std::string empty =
          lite ? p + "0 < " + p + "1"
               : "CAST(" + p + "0 AS text) COLLATE \"C\" < CAST(" + p + "1 AS text) COLLATE \"C\"";
      arms.push_back("SELECT " + summary_key + stored + " FROM " + d.SummaryTable() + " WHERE " +
                     empty + " AND grain = " + std::to_string(g.id) + " AND " + terminals +
                     " AND level = " + std::to_string(level) + " AND " +
                     BucketsSql(d, g, level, chosen, p + "0", p + "1") +
                     (summary_filter.empty() ? "" : " AND " + summary_filter));
    }
  }

  return sqlJoin(arms, " UNION ALL ");
}

std::string QuerySql(const QueryDef& q, SqlDialect dialect) {
  const SourceDef& d = SourceOf(q.source);
  const bool keyed = q.key != GroupKey::kNone;
  const std::vector<std::string> columns = FoldedColumns(d, dialect);
  const std::string merged = "SELECT " + std::string(keyed ? "k, " : "") + Folded(d, dialect) +
                             " FROM (" + ArmsSql(q, dialect) + ") AS a" +
                             (keyed ? " GROUP BY k" : "");
  std::string out = "SELECT ";
  if (keyed) out += "p.k, ";
  if (q.join) out += "cs.name, cs.storeid, cs.store, cs.address, ";
  out += sqlJoin(columns, ", ") + " FROM (" + merged + ") AS p";
  if (q.join) out += " INNER JOIN cash_store AS cs ON cs.cashid = p.k";
  out += keyed ? " ORDER BY p.k" : " WHERE " + columns[0] + " > 0";
  return out;
}

std::vector<PlanParam> PlanParams(const QueryDef& q, const common::Time& from,
                                  const common::Time& to, int64_t session_span) {
  const Grain& g = SourceOf(q.source).grains[static_cast<size_t>(q.grain)];
  const RangePlan plan = PlanRange(common::FormatDb(from), common::FormatDb(to), g.levels);
  std::vector<PlanParam> out = {{"r1", plan.raw_head_end}, {"r2", plan.raw_tail_begin}};
  for (const LevelPlan& lp : plan.levels) {
    std::string l(1, 'l');
    l += std::to_string(lp.level);
    out.push_back({l + "h0", lp.head.lo});
    out.push_back({l + "h1", lp.head.hi});
    out.push_back({l + "t0", lp.tail.lo});
    out.push_back({l + "t1", lp.tail.hi});
  }
  if (q.source == Source::kSession) {
    // A session that reaches past `from` began at most the longest folded
    // length (and two seconds for the cut to milliseconds and the bound's
    // fraction) before from's clock reading; stored texts are UTC.
    const int64_t back = session_span / common::kSecond + 2;
    common::Time start{from.seconds + from.offset - back, 0, 0};
    out.push_back({"g", start.seconds < common::Time::kZeroSeconds ? "" : common::FormatDb(start)});
  }
  return out;
}

}  // namespace db::summary
