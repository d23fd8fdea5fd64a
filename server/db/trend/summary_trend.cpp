#include "db/trend/summary_trend.h"

#include <limits>
#include <map>

#include "db/summary/range_plan.h"
#include "db/trend/frame.h"

namespace db {
namespace {

using summary::Source;
namespace grain = summary::grain;

// One figure family: where it is summarised and which raw columns it sums.
enum class Figure { kDocuments, kPositions, kInterventions, kTypes, kAds, kSessions, kInside };

struct FigureDef {
  Figure figure;
  Source source;
  int grain;                              // all terminals together
  int terminal_grain;                     // per terminal; -1: none
  bool by_type;                           // the grains' first key is the intervention type
  std::vector<std::string_view> columns;  // summed raw columns
};

const std::vector<FigureDef>& Figures() {
  static const std::vector<FigureDef> kDefs = {
      {Figure::kDocuments, Source::kDocument, grain::kDocument.id,
       grain::kDocumentPerTerminal.id, false, {"duration", "sum"}},
      {Figure::kPositions, Source::kPosition, grain::kPosition.id,
       grain::kPositionPerTerminal.id, false, {}},
      {Figure::kInterventions, Source::kIntervention, grain::kIntervention.id,
       grain::kInterventionPerTerminal.id, false, {}},
      {Figure::kTypes, Source::kIntervention, grain::kInterventionByType.id,
       grain::kInterventionPerTerminalByType.id, true, {}},
      {Figure::kAds, Source::kAd, grain::kAd.id, grain::kAdPerTerminal.id, false, {"duration"}},
      {Figure::kSessions, Source::kSession, grain::kSession.id, grain::kSessionPerTerminal.id,
       false, {}},
      // The time inside buckets is kept for the fleet alone.
      {Figure::kInside, Source::kSession, grain::kSessionInside.id, -1, false, {"duration"}},
  };
  return kDefs;
}

// What one row (summary or raw) adds: its count, type key, sums and
// receipts with a non-zero time.
struct Part {
  int64_t n = 0;
  int64_t type = -1;
  TrendInt sums[2] = {0, 0};
  int64_t nonzero = 0;
};

void Add(Figure f, const Part& p, TrendFigures* out) {
  switch (f) {
    case Figure::kDocuments:
      out->documents += p.n;
      out->document_time += p.sums[0];
      out->document_sum += p.sums[1];
      out->document_time_nonzero += p.nonzero;
      break;
    case Figure::kPositions:
      out->positions += p.n;
      break;
    case Figure::kInterventions:
      out->interventions += p.n;
      break;
    case Figure::kTypes:
      if (p.type >= 0 && p.type < static_cast<int64_t>(out->intervention_types.size())) {
        out->intervention_types[static_cast<size_t>(p.type)] += p.n;
      }
      break;
    case Figure::kAds:
      out->ads += p.n;
      out->ad_time += p.sums[0];
      break;
    case Figure::kSessions:
      out->sessions += p.n;
      break;
    case Figure::kInside:
      out->session_time += p.sums[0];
      break;
  }
}

// Key lengths of the day and hour buckets ("2025-02-03", "2025-02-03 10").
constexpr int kDayKey = 10, kHourKey = 13;

// The clock reading of a bound: a stored text or a bucket key.
TrendInt ReadingOf(const std::string& text) {
  return Reading(text.size() <= static_cast<size_t>(kHourKey) ? summary::BucketStart(text)
                                                              : common::ParseDb(text));
}

// Which raw rows a query reads: those folded (up to the watermark :w,
// read through the date indexes) or the tail above it (read through the
// row id).
enum class Rows { kFolded, kTail };

// Where a computation puts its rows: one frame for the scope, or a frame
// per terminal (each row then carries its cashid in its last column).
class Frames {
 public:
  Frames(const TrendPeriod& period, bool by_cash) : period_(period), by_cash_(by_cash) {
    if (!by_cash) frames_.emplace(0, TrendFrame(period));
  }

  bool by_cash() const { return by_cash_; }
  // The frame a row of `columns` selected columns (the cashid last when by
  // terminal) belongs to.
  TrendFrame& Of(const TrendReader::Row& r, int columns) {
    const int64_t cash = by_cash_ ? r.Int(columns - 1) : 0;
    auto it = frames_.find(cash);
    if (it == frames_.end()) it = frames_.emplace(cash, TrendFrame(period_)).first;
    return it->second;
  }
  std::map<int64_t, TrendFrame>& all() { return frames_; }

 private:
  const TrendPeriod& period_;
  bool by_cash_;
  std::map<int64_t, TrendFrame> frames_;
};

// One trend computation.
class Run {
 public:
  Run(TrendReader* reader, SqlDialect dialect, TrendScope scope, int64_t id, Frames* frames)
      : reader_(reader),
        lite_(dialect == SqlDialect::kSqlite),
        scope_(scope),
        id_(id),
        frames_(*frames) {}

  void SetWatermark(int64_t w) { w_ = w; }

  // The fleet's summary rows of a figure at one level with keys in [lo, hi),
  // or every terminal's when they are told apart.
  common::Error Summarised(const FigureDef& f, int level, const summary::TextRange& keys) {
    const summary::SourceDef& d = summary::SourceOf(f.source);
    // PostgreSQL keeps an integer key in ki.
    std::string sql = std::string("SELECT bucket, ") + (lite_ || !f.by_type ? "k1" : "ki") + ", n";
    for (std::string_view c : f.columns) {
      const std::string col(c);
      sql += ", " + col + "_sh, " + col + "_sl";
      sql += f.figure == Figure::kDocuments && c == "duration" ? ", " + col + "_nz" : ", 0";
    }
    const int columns = 3 + static_cast<int>(f.columns.size()) * 3 + cashColumn(&sql);
    sql += " FROM " + d.SummaryTable() + " WHERE grain = " +
           std::to_string(frames_.by_cash() ? f.terminal_grain : f.grain) +
           (frames_.by_cash() ? "" : " AND cashid = 0") + " AND level = " + std::to_string(level) +
           " AND bucket >= :lo AND bucket < :hi";
    return query(sql, {{"lo", keys.lo}, {"hi", keys.hi}}, [&, columns](const TrendReader::Row& r) {
      Part p;
      p.n = r.Int(2);
      if (f.by_type) p.type = r.Integer(1).value_or(-1);
      for (size_t c = 0; c < f.columns.size(); ++c) {
        const int col = 3 + static_cast<int>(c) * 3;
        p.sums[c] = (static_cast<TrendInt>(r.Int(col)) << 32) + r.Int(col + 1);
        p.nonzero += r.Int(col + 2);
      }
      Add(f.figure, p, &frames_.Of(r, columns).BucketOf(r.Text(0)));
    });
  }

  // The raw rows of a figure dated in (lo, hi), or [lo, hi) when
  // lo_included.
  common::Error Raw(const FigureDef& f, Rows rows, const std::string& lo, bool lo_included,
                    const std::string& hi) {
    const summary::SourceDef& d = summary::SourceOf(f.source);
    const std::string date(d.date);
    const std::string term = this->term(rows, date);
    std::string sql = "SELECT " + date + (f.by_type ? ", type" : ", NULL");
    for (std::string_view c : f.columns) sql += ", " + std::string(c);
    const int columns = 2 + static_cast<int>(f.columns.size()) + cashColumn(&sql);
    sql += " FROM " + std::string(d.table) + " WHERE " + term + (lo_included ? " >= " : " > ") +
           ":lo AND " + term + " < :hi" + terminals(rows) + watermark(rows);
    if (f.source == Source::kSession) sql += " AND " + end() + " >= begin";
    return query(sql, {{"lo", lo}, {"hi", hi}}, [&, columns](const TrendReader::Row& r) {
      Part p;
      p.n = 1;
      if (f.by_type) p.type = r.Integer(1).value_or(-1);
      for (size_t c = 0; c < f.columns.size(); ++c) {
        p.sums[c] = r.Int(2 + static_cast<int>(c));
        p.nonzero += p.sums[c] != 0 && c == 0;
      }
      Add(f.figure, p, &frames_.Of(r, columns).BucketOf(r.Text(0)));
    });
  }

  // Sessions that end before they begin: never summarised, counted by
  // their begin over the whole period.
  common::Error Reversed(const std::string& from, const std::string& to) {
    std::string sql = "SELECT begin";
    const int columns = 1 + cashColumn(&sql);
    sql += " FROM session WHERE " + end() + " < begin AND begin > :lo AND begin < :hi" +
           terminals(Rows::kFolded);
    return query(sql, {{"lo", from}, {"hi", to}}, [&, columns](const TrendReader::Row& r) {
      ++frames_.Of(r, columns).BucketOf(r.Text(0)).sessions;
    });
  }

  // The time inside [lo_reading, hi_reading) of the sessions that overlap
  // the texts (lo, hi) and begin at or after `since`, spread over the
  // buckets.
  common::Error Inside(Rows rows, const std::string& lo, const std::string& hi,
                       const std::string& since, TrendInt lo_reading, TrendInt hi_reading) {
    const std::string begin = term(rows, "begin");
    std::string sql = "SELECT begin, " + end();
    const int columns = 2 + cashColumn(&sql);
    sql += " FROM session WHERE " + begin + " >= :since AND " + begin + " < :hi AND " +
           term(rows, end()) + " > :lo AND " + end() + " >= begin" + terminals(rows) +
           watermark(rows);
    return query(sql, {{"lo", lo}, {"hi", hi}, {"since", since}},
                 [&, columns](const TrendReader::Row& r) {
                   frames_.Of(r, columns)
                       .AddInside(Reading(common::ParseDb(r.Text(0))),
                                  Reading(common::ParseDb(r.Text(1))), lo_reading, hi_reading);
                 });
  }

  // Terminals the utilisation is shared by (one for a trend per terminal).
  common::Error Terminals(int64_t* out) {
    *out = 1;
    if (scope_ == TrendScope::kCash || frames_.by_cash()) return {};
    const std::string sql = "SELECT COUNT(*) FROM cash WHERE " +
                            std::string(scope_ == TrendScope::kStore ? "storeid = :id" : "TRUE");
    return query(sql, {}, [&](const TrendReader::Row& r) { *out = r.Int(0); });
  }

 private:
  common::Error query(const std::string& sql, const TrendReader::Texts& texts,
                      const std::function<void(const TrendReader::Row&)>& on_row) {
    return reader_->Query(sql, id_, w_, texts, on_row);
  }

  std::string end() const { return lite_ ? "end" : "\"end\""; }

  // Appends the cashid to the selected columns when the rows go to their
  // terminals' frames: the number of columns added.
  int cashColumn(std::string* sql) const {
    if (!frames_.by_cash()) return 0;
    *sql += ", cashid";
    return 1;
  }

  // A column as a term of the given rows' queries: SQLite reads the tail
  // through the row id, its other terms kept from the indexes with "+".
  std::string term(Rows rows, std::string_view column) const {
    std::string out(lite_ && rows == Rows::kTail ? 1 : 0, '+');
    out += column;
    return out;
  }

  std::string terminals(Rows rows) const {
    const std::string column = " AND " + term(rows, "cashid");
    switch (scope_) {
      case TrendScope::kAll:
        return "";
      case TrendScope::kStore:
        return column + " IN (SELECT cashid FROM cash WHERE storeid = :id)";
      case TrendScope::kCash:
        return column + " = :id";
    }
    return "";
  }

  std::string watermark(Rows rows) const {
    return rows == Rows::kTail ? " AND id > :w"
                               : " AND " + std::string(lite_ ? "+" : "") + "id <= :w";
  }

  TrendReader* reader_;
  bool lite_;
  TrendScope scope_;
  int64_t id_;
  Frames& frames_;
  int64_t w_ = 0;  // the watermark of the figure's table
};

// Fills the frames with the scope's figures over the period (of at least
// one bucket) and gives the terminals the utilisation is shared by.
common::Error Compute(TrendReader* reader, SqlDialect dialect, TrendScope scope, int64_t id,
                      const TrendPeriod& period, Frames* frames, int64_t* terminals) {
  Run run(reader, dialect, scope, id, frames);
  const std::string from = common::FormatDb(period.Stored(0));
  const std::string to = common::FormatDb(period.Stored(period.Buckets()));
  // The levels whose every row lies in one bucket: those each inner edge
  // starts a key of (a zone's days begin inside UTC days, a half-hour
  // offset's hours inside UTC hours). Without any, the rows are read raw.
  std::vector<int> levels;
  for (int level : {kDayKey, kHourKey}) {
    bool aligned = true;
    for (size_t i = 1; aligned && i < period.Buckets(); ++i) {
      aligned = period.StartKey(i).size() <= static_cast<size_t>(level);
    }
    if (aligned) levels.push_back(level);
  }
  common::Error err;
  for (const FigureDef& f : Figures()) {
    summary::TableState table;
    if (!err) err = reader->State(f.source, &table);
    if (err) break;
    // A store's or a terminal's rows are read raw (summary_trend.h), and
    // so is a figure without a per-terminal grain when terminals are told
    // apart. Without a watermark every row is read as if folded, over the
    // whole period; with one the longest folded session bounds how early
    // a folded session reaching into the period begins.
    const bool watermarked = table.usable && scope == TrendScope::kAll;
    const bool summarised = watermarked && (!frames->by_cash() || f.terminal_grain >= 0);
    run.SetWatermark(watermarked ? table.folded_id : std::numeric_limits<int64_t>::max());
    const summary::RangePlan plan =
        summary::PlanRange(from, to, summarised ? levels : std::vector<int>{});
    for (const summary::LevelPlan& lp : plan.levels) {
      for (const summary::TextRange* keys : {&lp.head, &lp.tail}) {
        if (!err && !keys->empty()) err = run.Summarised(f, lp.level, *keys);
      }
    }
    if (f.figure == Figure::kInside) {
      // Sessions reaching into an edge began at most the longest folded
      // length before it (two seconds more for the cut to milliseconds).
      auto since = [&](const std::string& lo) -> std::string {
        if (!watermarked) return "";
        const int64_t back = table.span / common::kSecond + 2;
        const int64_t reading = static_cast<int64_t>(ReadingOf(lo) / 1000000000);
        return common::FormatDb(common::Time{reading - back, 0, 0});
      };
      // The head edge ends at `to` or where the hour holding `from` ends:
      // its text bound is then the successor of that hour's key ("... 0:"
      // after "... 09"), which reads as no instant of its own.
      const TrendInt head_end = plan.raw_head_end == to ? ReadingOf(to)
                                                        : ReadingOf(from.substr(0, kHourKey)) +
                                                              TrendInt{3600} * common::kSecond;
      if (!err) {
        err = run.Inside(Rows::kFolded, from, plan.raw_head_end, since(from), ReadingOf(from),
                         head_end);
      }
      if (!err && plan.raw_tail_begin < to) {
        err = run.Inside(Rows::kFolded, plan.raw_tail_begin, to, since(plan.raw_tail_begin),
                         ReadingOf(plan.raw_tail_begin), ReadingOf(to));
      }
      if (!err) err = run.Inside(Rows::kTail, from, to, "", ReadingOf(from), ReadingOf(to));
      continue;
    }
    if (!err) err = run.Raw(f, Rows::kFolded, from, false, plan.raw_head_end);
    if (!err) err = run.Raw(f, Rows::kFolded, plan.raw_tail_begin, true, to);
    if (!err) err = run.Raw(f, Rows::kTail, from, false, to);
    if (!err && f.figure == Figure::kSessions) err = run.Reversed(from, to);
  }
  if (!err) err = run.Terminals(terminals);
  return err;
}

}  // namespace

common::Error SummaryTrend(TrendReader* reader, SqlDialect dialect, TrendScope scope, int64_t id,
                           const TrendPeriod& period, Trend* out) {
  if (period.Buckets() == 0) {
    *out = Trend{period.bucket, period.edges, {}};
    return {};
  }
  Frames frames(period, false);
  int64_t terminals = 1;
  if (common::Error err = Compute(reader, dialect, scope, id, period, &frames, &terminals)) {
    return err;
  }
  TrendFrame& frame = frames.all().begin()->second;
  frame.SetUtilisation(terminals);
  *out = Trend{period.bucket, period.edges, std::move(frame.buckets())};
  return {};
}

common::Error SummaryTrendByCash(TrendReader* reader, SqlDialect dialect,
                                 const TrendPeriod& period, std::map<int64_t, Trend>* out) {
  out->clear();
  if (period.Buckets() == 0) return {};
  Frames frames(period, true);
  int64_t terminals = 1;
  if (common::Error err =
          Compute(reader, dialect, TrendScope::kAll, 0, period, &frames, &terminals)) {
    return err;
  }
  for (auto& [cash, frame] : frames.all()) {
    frame.SetUtilisation(1);
    out->emplace(cash, Trend{period.bucket, period.edges, std::move(frame.buckets())});
  }
  return {};
}

common::Error FirstRecordOf(TrendReader* reader, TrendScope scope, int64_t id,
                            std::optional<common::Time>* out) {
  const std::string terminals =
      scope == TrendScope::kAll ? ""
      : scope == TrendScope::kStore
          ? " WHERE cashid IN (SELECT cashid FROM cash WHERE storeid = :id)"
          : " WHERE cashid = :id";
  std::optional<std::string> first;
  for (const summary::SourceDef& d : summary::Sources()) {
    const std::string sql =
        "SELECT MIN(" + std::string(d.date) + ") FROM " + std::string(d.table) + terminals;
    common::Error err = reader->Query(sql, id, 0, {}, [&](const TrendReader::Row& r) {
      const std::string_view date = r.Text(0);
      if (!date.empty() && (!first || date < *first)) first = std::string(date);
    });
    if (err) return err;
  }
  *out = first ? std::optional(common::ParseDb(*first)) : std::nullopt;
  return {};
}

common::Error TrendScopeExists(Storage* storage, TrendScope scope, int64_t id) {
  if (scope == TrendScope::kCash) {
    CashWithStore cash;
    return storage->CashById(id, &cash);
  }
  if (scope == TrendScope::kStore) {
    Store store;
    return storage->StoreById(id, &store);
  }
  return {};
}

}  // namespace db
