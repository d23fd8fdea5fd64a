#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "db/log.h"
#include "db/sqlite/error.h"
#include "db/stats/sql_builder.h"
#include "db/summary/summary.h"

namespace db::summary {
namespace {

using common::Error;

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string CreateTable(const SourceDef& d) {
  std::vector<std::string> cols = {"grain INTEGER NOT NULL",
                                   "cashid INTEGER NOT NULL",
                                   "level INTEGER NOT NULL",
                                   "bucket TEXT NOT NULL",
                                   "k1 NOT NULL",
                                   "k2 NOT NULL",
                                   "n INTEGER NOT NULL"};
  for (const std::string& p : d.layout->Names()) cols.push_back(p + " INTEGER");
  return "CREATE TABLE IF NOT EXISTS " + d.SummaryTable() + " (" + Join(cols, ", ") +
         ", PRIMARY KEY (grain, cashid, level, bucket, k1, k2)) WITHOUT ROWID";
}

// Folds `rows` summary rows into the stored ones: sums add, minima and
// maxima keep the smaller and the larger (NULL: none).
std::string Upsert(const SourceDef& d, size_t rows) {
  std::vector<std::string> names = {"grain", "cashid", "level", "bucket", "k1", "k2", "n"};
  std::vector<std::string> sets = {"n = n + excluded.n"};
  for (const std::string& p : d.layout->Names()) {
    names.push_back(p);
    const std::string x = "excluded." + p;
    if (p.ends_with("_min")) {
      sets.push_back(p + " = min(coalesce(" + p + ", " + x + "), coalesce(" + x + ", " + p + "))");
    } else if (p.ends_with("_max")) {
      sets.push_back(p + " = max(coalesce(" + p + ", " + x + "), coalesce(" + x + ", " + p + "))");
    } else {
      sets.push_back(p + " = " + p + " + " + x);
    }
  }
  const std::string row = "(" + Join(std::vector<std::string>(names.size(), "?"), ", ") + ")";
  return "INSERT INTO " + d.SummaryTable() + " (" + Join(names, ", ") + ") VALUES " +
         Join(std::vector<std::string>(rows, row), ", ") +
         " ON CONFLICT (grain, cashid, level, bucket, k1, k2) DO UPDATE SET " + Join(sets, ", ");
}

// The raw values of a source in layout order.
std::vector<std::string> RawColumns(const SourceDef& d) {
  std::vector<std::string> out;
  for (const ColumnParts& c : d.layout->columns) out.push_back(c.column);
  return out;
}

// Rows after an id: id, cashid, the date, whether it is summarised, the
// session's end (sessions only), the keys, the values.
std::string ReadRows(const SourceDef& d) {
  const std::string date(d.date);
  std::vector<std::string> cols = {"id", "cashid", date};
  if (d.source == Source::kSession) {
    cols.push_back("typeof(begin) = 'text' AND end >= begin");
    cols.push_back("end");
  } else {
    cols.push_back("typeof(" + date + ") = 'text'");
  }
  for (std::string_view k : d.keys) cols.emplace_back(k);
  for (const std::string& c : RawColumns(d)) cols.push_back(c);
  return "SELECT " + Join(cols, ", ") + " FROM " + std::string(d.relation) +
         " WHERE id > ? ORDER BY id LIMIT ?";
}

// ---- The summary form of a statement --------------------------------------

// The parts of the raw rows of an arm.
std::vector<std::string> RawParts(const SourceDef& d) {
  std::vector<std::string> out = {"COUNT(*)"};
  for (const ColumnParts& c : d.layout->columns) {
    if (c.sum) {
      out.push_back("SUM(" + c.column + " >> 32)");
      out.push_back("SUM(" + c.column + " & 4294967295)");
    }
    if (c.nonzero) out.push_back("SUM(" + c.column + " != 0)");
    if (c.min) out.push_back("MIN(NULLIF(" + c.column + ", 0))");
    if (c.max) out.push_back("MAX(" + c.column + ")");
  }
  return out;
}

// The parts folded over all arms.
// "p<i>": the name of the i-th part column of an arm.
std::string PartName(size_t i) {
  std::string out(1, 'p');
  out.append(std::to_string(i));
  return out;
}

// "merge_parts('s...', p0, p1, ...)": the parts of the arms' rows folded
// in one aggregate (merge_parts.h).
std::string MergeParts(const SourceDef& d) {
  std::vector<std::string> names = {"n"};
  for (const std::string& p : d.layout->Names()) names.push_back(p);
  std::string kinds, args;
  for (size_t i = 0; i < names.size(); ++i) {
    kinds += names[i].ends_with("_min") ? 'n' : names[i].ends_with("_max") ? 'x' : 's';
    args += ", " + PartName(i);
  }
  return "merge_parts('" + kinds + "'" + args + ")";
}

// "part(m, 0), part(m, 1), ...": the merged parts as columns.
std::string MergedColumns(const SourceDef& d) {
  std::vector<std::string> out;
  for (size_t i = 0; i <= d.layout->Names().size(); ++i) {
    out.push_back("part(m, " + std::to_string(i) + ")");
  }
  return Join(out, ", ");
}

std::string Aliased(const std::vector<std::string>& exprs) {
  std::vector<std::string> out;
  for (size_t i = 0; i < exprs.size(); ++i) out.push_back(exprs[i] + " AS " + PartName(i));
  return Join(out, ", ");
}

std::string And(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + " AND " + std::string(b);
}

// The filter with every reference to the terminal column written "+cashid",
// which no index serves (":cashid", the parameter, stays).
std::string Unindexed(std::string_view filter) {
  constexpr std::string_view kColumn = "cashid";
  std::string out;
  for (size_t i = 0; i < filter.size();) {
    const bool word_start =
        i == 0 || !(std::isalnum(static_cast<unsigned char>(filter[i - 1])) ||
                    filter[i - 1] == '_' || filter[i - 1] == ':' || filter[i - 1] == '.');
    if (word_start && filter.substr(i, kColumn.size()) == kColumn) {
      out += '+';
      out += kColumn;
      i += kColumn.size();
    } else {
      out += filter[i++];
    }
  }
  return out;
}

std::string BuildQuery(const QueryDef& q) {
  const SourceDef& d = SourceOf(q.source);
  const Grain& g = d.grains[static_cast<size_t>(q.grain)];
  const bool keyed = q.key != GroupKey::kNone;
  const std::string date(d.date);
  std::vector<std::string> arms;

  // Raw rows at the edges.
  const std::string raw_key = keyed ? std::string(q.raw_key) + " AS k, " : "";
  // Grouped by "+key", so that the planner picks an arm's index by its
  // window rather than by the grouping: by the order of the (cashid, begin)
  // key, the reversed sessions' arm would read every session.
  const std::string raw_group = keyed ? " GROUP BY +" + std::string(q.raw_key) : "";
  // The rows up to the watermark :w are folded: the summaries answer for
  // them inside the buckets and the raw rows at the edges. The rows above
  // it (the tail) are read raw over the whole window, by row id.
  std::vector<std::string> edges = {date + " > :from AND " + date + " < :r1",
                                    date + " >= :r2 AND " + date + " < :to"};
  if (q.source == Source::kSession) {
    for (std::string& e : edges) e = "end >= begin AND " + e;
    // Sessions begun before the window that reach into it, found through
    // the bound of folded session lengths, and the reversed ones.
    edges.push_back(
        "end >= begin AND begin >= :g AND begin <= :from AND begin < :to AND end > :from");
    edges.push_back("end < begin AND end > :from AND begin < :to");
  }
  for (std::string& e : edges) e += " AND +id <= :w";
  const std::string in_store = sqlInStore("");
  const std::string raw_filter =
      q.terminals == Terminals::kStore ? And(q.raw_filter, in_store) : std::string(q.raw_filter);
  for (const std::string& e : edges) {
    arms.push_back("SELECT " + raw_key + Aliased(RawParts(d)) + " FROM " + std::string(d.relation) +
                   " WHERE " + And(raw_filter, e) + raw_group);
  }
  // The tail, with the plain statement's window. Its other terms are kept
  // from the indexes ("+"), so that the tail is read through the row id.
  const std::string window = q.source == Source::kSession
                                 ? "+end > :from AND +begin < :to"
                                 : "+" + date + " > :from AND +" + date + " < :to";
  arms.push_back("SELECT " + raw_key + Aliased(RawParts(d)) + " FROM " + std::string(d.relation) +
                 " WHERE id > :w AND " + And(Unindexed(raw_filter), window) + raw_group);

  // Whole buckets.
  std::string terminals = "cashid = 0";
  if (q.terminals == Terminals::kOne) terminals = "cashid = :cashid";
  if (q.terminals == Terminals::kCatalogue) terminals = "cashid IN (SELECT cashid FROM cash)";
  if (q.terminals == Terminals::kStore) terminals = in_store;
  std::string summary_key;
  if (q.key == GroupKey::kCashid) summary_key = "cashid AS k, ";
  if (q.key == GroupKey::kK1) summary_key = "k1 AS k, ";
  if (q.key == GroupKey::kK2) summary_key = "k2 AS k, ";
  std::vector<std::string> stored = {"n"};
  for (const std::string& p : d.layout->Names()) stored.push_back(p);
  for (int level : g.levels) {
    for (const char* part : {"h", "t"}) {
      const std::string p = ":l" + std::to_string(level) + part;
      // The first term is constant: SQLite tests it once, so an empty
      // bucket range costs nothing, not a seek per terminal.
      arms.push_back("SELECT " + summary_key + Aliased(stored) + " FROM " + d.SummaryTable() +
                     " WHERE " + p + "0 < " + p + "1 AND grain = " + std::to_string(g.id) +
                     " AND " + terminals + " AND level = " + std::to_string(level) +
                     " AND bucket >= " + p + "0 AND bucket < " + p + "1" +
                     (q.summary_filter.empty() ? "" : " AND " + std::string(q.summary_filter)));
    }
  }

  const std::string merged = "SELECT " + std::string(keyed ? "k, " : "") + MergeParts(d) +
                             " AS m FROM (" + Join(arms, " UNION ALL ") + ")" +
                             (keyed ? " GROUP BY k" : "");
  std::string out = "SELECT ";
  if (keyed) out += "p.k, ";
  if (q.join) out += "cs.name, cs.storeid, cs.store, cs.address, ";
  out += MergedColumns(d) + " FROM (" + merged + ") AS p";
  if (q.join) out += " INNER JOIN cash_store AS cs ON cs.cashid = p.k";
  out += keyed ? " ORDER BY p.k" : " WHERE part(m, 0) > 0";
  return out;
}

}  // namespace

// ---- Query --------------------------------------------------------------------

Error Query::BindPlan(const common::Time& from, const common::Time& to) {
  const Grain& g = SourceOf(def_->source).grains[static_cast<size_t>(def_->grain)];
  const RangePlan plan = PlanRange(common::FormatDb(from), common::FormatDb(to), g.levels);
  auto bind = [&](const std::string& name, std::string_view value) -> Error {
    const int index = st_.ParameterIndex(name);
    return index > 0 ? st_.BindText(index, value) : Error();
  };
  Error err = bind("r1", plan.raw_head_end);
  if (!err) err = st_.BindInt64(st_.ParameterIndex("w"), owner_->FoldedId(def_->source));
  if (!err) err = bind("r2", plan.raw_tail_begin);
  for (const LevelPlan& lp : plan.levels) {
    const std::string l = "l" + std::to_string(lp.level);
    if (!err) err = bind(l + "h0", lp.head.lo);
    if (!err) err = bind(l + "h1", lp.head.hi);
    if (!err) err = bind(l + "t0", lp.tail.lo);
    if (!err) err = bind(l + "t1", lp.tail.hi);
  }
  if (!err && def_->source == Source::kSession) {
    // A session that reaches past `from` began at most the longest folded
    // length (and two seconds for the cut to milliseconds and the bound's
    // fraction) before from's clock reading; stored texts are UTC.
    const Summaries::State& st = owner_->state_[static_cast<size_t>(Source::kSession)];
    const int64_t back = st.span / common::kSecond + 2;
    common::Time g{from.seconds + from.offset - back, 0, 0};
    err = bind("g", g.seconds < common::Time::kZeroSeconds ? "" : common::FormatDb(g));
  }
  return err;
}

// ---- Summaries ------------------------------------------------------------------

Summaries::~Summaries() = default;

Error Summaries::Open(sqlite::Database* db, std::unique_ptr<Summaries>* out) {
  std::unique_ptr<Summaries> s(new Summaries(db));
  if (Error err = s->setUp()) return err;
  *out = std::move(s);
  return {};
}

// Drops the summary tables of every other layout (a file summarised by an
// older or newer server): this layout starts over from the rows.
Error Summaries::dropOtherLayouts() {
  std::vector<std::string> ours = {StateTable()};
  for (const SourceDef& d : Sources()) ours.push_back(d.SummaryTable());
  sqlite::Statement st;
  std::vector<std::string> others;
  Error err = db_->Prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'summary!_%' ESCAPE '!'",
      &st);
  if (!err) {
    err = st.ForEach([&](const sqlite::Row& r) {
      std::string name(r.Text(0));
      if (std::find(ours.begin(), ours.end(), name) == ours.end()) others.push_back(name);
      return Error();
    });
  }
  if (err || others.empty()) return err;
  Log().Infof("Сводные таблицы прежнего вида удалены (%s), пересчёт в фоне", Join(others, ", "));
  sqlite::Transaction tx(db_);
  err = tx.Begin();
  for (const std::string& name : others) {
    if (!err) err = db_->Exec("DROP TABLE \"" + name + "\"");
  }
  if (!err) err = tx.Commit();
  return err;
}

Error Summaries::setUp() {
  Error err = dropOtherLayouts();
  if (!err) {
    err = db_->Exec("CREATE TABLE IF NOT EXISTS " + StateTable() +
                    " (source TEXT PRIMARY KEY, folded_id INTEGER NOT NULL, folded_rows INTEGER "
                    "NOT NULL, folded_cashids INTEGER NOT NULL, session_span INTEGER NOT NULL, "
                    "odd_sessions INTEGER NOT NULL)");
  }
  for (const SourceDef& d : Sources()) {
    if (!err) err = db_->Exec(CreateTable(d));
    if (!err)
      err = db_->Exec("INSERT OR IGNORE INTO " + StateTable() + " VALUES ('" +
                      std::string(d.table) + "', 0, 0, 0, 0, 0)");
    SourceStatements& st = statements_[static_cast<size_t>(d.source)];
    if (!err) err = db_->Prepare(ReadRows(d), &st.read);
    if (!err) err = db_->Prepare(Upsert(d, 1), &st.upsert);
    if (!err) err = db_->Prepare(Upsert(d, kUpsertBatch), &st.upsert_batch);
  }
  if (!err) {
    err = db_->Prepare(
        "UPDATE " + StateTable() +
            " SET folded_id = max(folded_id, ?), folded_rows = folded_rows + ?, "
            "folded_cashids = folded_cashids + ?, session_span = max(session_span, ?), "
            "odd_sessions = odd_sessions + ? WHERE source = ?",
        &save_state_);
  }
  if (!err) err = db_->Prepare("PRAGMA data_version", &data_version_);
  if (!err) err = dataVersion(&seen_version_);
  for (const SourceDef& d : Sources()) {
    if (!err) err = check(d.source);
  }
  return err;
}

Error Summaries::dataVersion(int64_t* out) {
  bool found = false;
  return data_version_.QueryRow(
      [&](const sqlite::Row& r) {
        *out = r.Int64(0);
        return Error();
      },
      &found);
}

// Reads the bookkeeping and compares it with the table: rows deleted or
// rewritten below the watermark start the table over; rows above it are
// caught up.
Error Summaries::check(Source s) {
  const SourceDef& d = SourceOf(s);
  State& state = state_[static_cast<size_t>(s)];
  sqlite::Statement st;
  Error err = db_->Prepare(
      "SELECT folded_id, folded_rows, folded_cashids, session_span, odd_sessions FROM " +
          StateTable() + " WHERE source = '" + std::string(d.table) + "'",
      &st);
  bool found = false;
  if (!err) {
    err = st.QueryRow(
        [&](const sqlite::Row& r) {
          state = State{r.Int64(0), r.Int64(1), r.Int64(2), r.Int64(3), r.Int64(4)};
          return Error();
        },
        &found);
  }
  if (err) return err;
  int64_t rows = 0, cashids = 0, max_id = 0;
  bool same = false;
  err = db_->Prepare("SELECT COUNT(*), SUM(cashid), (SELECT MAX(id) FROM " + std::string(d.table) +
                         ") FROM " + std::string(d.table) + " WHERE id <= ?",
                     &st);
  if (!err) err = st.BindInt64(1, state.folded_id);
  if (!err) {
    err = st.QueryRow(
        [&](const sqlite::Row& r) {
          rows = r.Int64(0);
          cashids = r.Int64(1);
          max_id = r.Int64(2);
          return Error();
        },
        &found);
  }
  // A sum of terminal ids out of range is a mismatch like any other.
  if (sqlite::ResultCode(err) != 0)
    err = Error();
  else
    same = rows == state.rows && cashids == state.cashids;
  if (err) return err;
  if (!same) {
    Log().Infof("Сводные таблицы %s не соответствуют данным, пересчёт", d.table);
    if (Error e = reset(s)) return e;
    return check(s);
  }
  state.max_id = max_id;
  if (max_id > state.folded_id) {
    state.backlog = max_id - state.folded_id;
    Log().Infof("Сводные таблицы %s: к обработке до %d строк", d.table, state.backlog);
  }
  return {};
}

Error Summaries::reset(Source s) {
  const SourceDef& d = SourceOf(s);
  Error err = db_->Exec("DELETE FROM " + d.SummaryTable());
  if (!err) {
    err = db_->Exec("UPDATE " + StateTable() +
                    " SET folded_id = 0, folded_rows = 0, folded_cashids = 0, session_span = 0, "
                    "odd_sessions = 0 WHERE source = '" +
                    std::string(d.table) + "'");
  }
  if (err) return err;
  State& state = state_[static_cast<size_t>(s)];
  state = State{.max_id = state.max_id, .backlog = state.max_id};
  delta_[static_cast<size_t>(s)].clear();
  pending_[static_cast<size_t>(s)] = Pending{};
  return {};
}

Error Summaries::PrepareQuery(std::string_view statement, const sqlite::Statement* plain) {
  for (const QueryDef& q : QueryDefs()) {
    if (q.statement != statement) continue;
    auto query = std::make_unique<Query>();
    query->owner_ = this;
    query->def_ = &q;
    const std::string sql = BuildQuery(q);
    if (Error err = db_->Prepare(sql, &query->st_)) {
      Log().Errorf("Ошибка подготовки запроса '%s'", sql);
      return err;
    }
    queries_[plain] = std::move(query);
  }
  return {};
}

bool Summaries::Usable(Source s) {
  if (!enabled_) return false;
  // Rows written by another connection (a tool, an older server sharing
  // the file) are not folded: look again, and answer plainly until the
  // tables are caught up.
  int64_t version = 0;
  if (Error err = dataVersion(&version)) return false;
  if (version != seen_version_) {
    seen_version_ = version;
    if (Error err = Reload()) {
      Log().Error(err);
      enabled_ = false;
      return false;
    }
  }
  const State& st = state_[static_cast<size_t>(s)];
  return Tail(s) <= kTailRows && (s != Source::kSession || st.odd == 0);
}

int64_t Summaries::Tail(Source s) const {
  const State& st = state_[static_cast<size_t>(s)];
  return std::max<int64_t>(st.max_id - st.folded_id, 0);
}

void Summaries::Stored(Source s, int64_t id) {
  State& st = state_[static_cast<size_t>(s)];
  st.max_id = std::max(st.max_id, id);
}

Query* Summaries::For(const sqlite::Statement* plain, const common::Time& from) {
  auto it = queries_.find(plain);
  if (it == queries_.end()) return nullptr;
  const Source s = it->second->def_->source;
  if (!Usable(s)) return nullptr;
  if (s == Source::kSession) {
    // The look-back of sessions relies on a four-digit year in `from`.
    const std::string f = common::FormatDb(from);
    if (f.size() < 5 || f[4] != '-' || f[0] == '-') return nullptr;
  }
  return it->second.get();
}

// ---- Folding ----------------------------------------------------------------------

void Summaries::foldRow(Source s, const RowValues& row) {
  const SourceDef& d = SourceOf(s);
  const size_t si = static_cast<size_t>(s);
  Pending& p = pending_[si];
  p.max_id = std::max(p.max_id, row.id);
  ++p.rows;
  p.cashids += row.cashid;
  if (!row.summarised) return;
  bool utc = true;
  if (s == Source::kSession) {
    auto canonical = [](const std::string& t) {
      return common::FormatDb(common::ParseDb(t)) == t && t.ends_with("+00:00");
    };
    utc = canonical(row.date) && canonical(row.end);
    if (!utc) ++p.odd;
    p.span = std::max(p.span, row.values.empty() ? 0 : row.values[0]);
  }
  const KeyValue none{SQLITE_TEXT, 0, ""};
  for (const Grain& g : d.grains) {
    if (g.inside) {
      if (utc) foldInside(si, g, row);
      continue;
    }
    const KeyValue& k1 = g.k1 >= 0 ? row.keys[static_cast<size_t>(g.k1)] : none;
    const KeyValue& k2 = g.k2 >= 0 ? row.keys[static_cast<size_t>(g.k2)] : none;
    // A NULL key (a message never given) matches no filter: not kept.
    if (k1.type == SQLITE_NULL || k2.type == SQLITE_NULL) continue;
    for (int level : g.levels) {
      Key key{g.id,  g.per_terminal ? row.cashid : 0,
              level, row.date.substr(0, static_cast<size_t>(level)),
              k1,    k2};
      delta_[si][std::move(key)].AddRow(row.values.data(), row.values.size());
    }
  }
}

// Splits the session [date, end) at the bucket edges of every level.
void Summaries::foldInside(size_t si, const Grain& g, const RowValues& row) {
  const KeyValue none{SQLITE_TEXT, 0, ""};
  const common::Time begin = common::ParseDb(row.date), end = common::ParseDb(row.end);
  for (int level : g.levels) {
    for (common::Time t = begin; t < end;) {
      std::string key = common::FormatDb(t).substr(0, static_cast<size_t>(level));
      const common::Time next = std::min(BucketEnd(key), end);
      const int64_t inside = common::Sub(next, t);
      delta_[si][Key{g.id, g.per_terminal ? row.cashid : 0, level, std::move(key), none, none}]
          .AddRow(&inside, 1);
      t = next;
    }
  }
}

// Folds the rows after `after` in id order into the delta, until `limit`
// rows or kChunkKeys summary rows; *ended when the table's end was reached.
Error Summaries::foldRows(Source s, int64_t after, int64_t limit, int64_t* last, bool* ended) {
  const SourceDef& d = SourceOf(s);
  sqlite::Statement& st = statements_[static_cast<size_t>(s)].read;
  st.Reset();
  Error err = st.BindInt64(1, after);
  if (!err) err = st.BindInt64(2, limit);
  int64_t read = 0;
  *last = after;
  *ended = false;
  if (err) return err;
  static const Error kFull = Error::New("summary: chunk full");
  err = st.ForEach([&](const sqlite::Row& r) {
    RowValues row;
    row.id = r.Int64(0);
    row.cashid = r.Int64(1);
    row.summarised = r.Int64(3) != 0;
    if (row.summarised) {
      row.date = std::string(r.Text(2));
      int col = 4;
      if (s == Source::kSession) row.end = std::string(r.Text(col++));
      for (size_t k = 0; k < d.keys.size(); ++k, ++col) {
        KeyValue& v = row.keys.emplace_back();
        v.type = r.Type(col);
        if (v.type == SQLITE_INTEGER) {
          v.i = r.Int64(col);
        } else if (v.type != SQLITE_NULL) {
          v.s = std::string(r.Text(col));
        }
      }
      for (size_t c = 0; c < d.layout->columns.size(); ++c, ++col) {
        row.values.push_back(r.Int64(col));
      }
    }
    foldRow(s, row);
    ++read;
    *last = row.id;
    return delta_[static_cast<size_t>(s)].size() >= kChunkKeys ? kFull : Error();
  });
  if (err.Is(kFull)) return {};
  *ended = !err && read < limit;
  return err;
}

Error Summaries::flush(Source s) {
  const size_t si = static_cast<size_t>(s);
  const SourceDef& d = SourceOf(s);
  const auto& delta = delta_[si];
  Error err;
  // Full batches through one statement each, the rest row by row.
  auto it = delta.begin();
  for (size_t left = delta.size(); !err && left > 0;) {
    const size_t rows = left >= kUpsertBatch ? kUpsertBatch : 1;
    sqlite::Statement& up = rows > 1 ? statements_[si].upsert_batch : statements_[si].upsert;
    up.Reset();
    int index = 1;
    for (size_t r = 0; !err && r < rows; ++r, ++it) {
      const auto& [key, accum] = *it;
      const auto& [grain, cashid, level, bucket, k1, k2] = key;
      err = up.BindInt64(index++, grain);
      if (!err) err = up.BindInt64(index++, cashid);
      if (!err) err = up.BindInt64(index++, level);
      if (!err) err = up.BindText(index++, bucket);
      for (const KeyValue* k : {&k1, &k2}) {
        if (!err)
          err = k->type == SQLITE_INTEGER ? up.BindInt64(index, k->i) : up.BindText(index, k->s);
        ++index;
      }
      if (!err) err = BindAccum(&up, *d.layout, accum, &index);
    }
    if (!err) err = up.Exec();
    left -= rows;
  }
  const Pending& p = pending_[si];
  if (!err && p.rows > 0) {
    save_state_.Reset();
    err = save_state_.BindInt64(1, p.max_id);
    if (!err) err = save_state_.BindInt64(2, p.rows);
    if (!err) err = save_state_.BindInt64(3, p.cashids);
    if (!err) err = save_state_.BindInt64(4, p.span);
    if (!err) err = save_state_.BindInt64(5, p.odd);
    if (!err) err = save_state_.BindText(6, d.table);
    if (!err) err = save_state_.Exec();
  }
  if (!err) {
    State& st = state_[si];
    st.folded_id = std::max(st.folded_id, p.max_id);
    st.rows += p.rows;
    st.cashids += p.cashids;
    st.span = std::max(st.span, p.span);
    st.odd += p.odd;
  }
  delta_[si].clear();
  pending_[si] = Pending{};
  return err;
}

Error Summaries::Reload() {
  discard();
  for (const SourceDef& d : Sources()) {
    if (Error err = check(d.source)) return err;
  }
  return {};
}

void Summaries::discard() {
  for (auto& d : delta_) d.clear();
  pending_.fill(Pending{});
}

// ---- Catch-up -----------------------------------------------------------------------

// Folds one chunk of the source's tail and saves it with the watermark.
Error Summaries::foldChunk(Source s) {
  const SourceDef& d = SourceOf(s);
  State& state = state_[static_cast<size_t>(s)];
  sqlite::Transaction tx(db_);
  Error err = tx.Begin();
  int64_t last = 0;
  bool ended = false;
  if (!err) err = foldRows(s, state.folded_id, chunk_, &last, &ended);
  if (!err) err = flush(s);
  if (!err) err = tx.Commit();
  if (err) {
    discard();
    // The bookkeeping in memory may be ahead of the file: read it again.
    if (Error e = check(s)) return e;
    return err;
  }
  // Nothing is written between the read and now (one connection, one task
  // at a time): a short chunk reached the table's end.
  if (ended) state.max_id = state.folded_id;
  if (state.backlog > 0) {
    if (ended) {
      state.backlog = 0;
      Log().Infof("Сводные таблицы %s готовы", d.table);
    } else {
      Log().Infof("Сводные таблицы %s: обработаны строки до %d", d.table, last);
    }
  }
  return {};
}

Error Summaries::Step(bool* done) {
  *done = true;
  for (size_t i = 0; i < kSources; ++i) {
    const size_t si = (next_ + i) % kSources;
    const Source s = Sources()[si].source;
    if (Tail(s) == 0) continue;
    next_ = (si + 1) % kSources;
    *done = false;
    return foldChunk(s);
  }
  return {};
}

// ---- Removal -------------------------------------------------------------------------

Error Summaries::Forget(int64_t cashid) {
  for (const SourceDef& d : Sources()) {
    const size_t si = static_cast<size_t>(d.source);
    sqlite::Statement st;
    Error err = db_->Prepare(
        "SELECT 1 FROM " + std::string(d.table) + " WHERE cashid = ? AND id <= ? LIMIT 1", &st);
    if (!err) err = st.BindInt64(1, cashid);
    if (!err) err = st.BindInt64(2, state_[si].folded_id);
    bool found = false;
    if (!err) err = st.QueryRow([](const sqlite::Row&) { return Error(); }, &found);
    if (!err && found) {
      Log().Infof("Сводные таблицы %s будут пересчитаны после удаления кассы %d", d.table, cashid);
      err = reset(d.source);
    }
    if (err) return err;
  }
  return {};
}

}  // namespace db::summary
