// stats_bench: the latency of every statistics operation through the
// storage and the JSON writer (what the REST API pays), answered by the
// plain statements and by the summary tables, with whether both give the
// same JSON; the size of the summary tables against the data; and how long
// the catch-up takes on a file written without summaries; and the trends
// (a year by day, 30 days by hour; fleet, store, terminal) through the
// summaries and through the raw rows (--trends-only: the trends alone,
// without the catch-up timing; --only: the named operations alone;
// --postgres URL: a PostgreSQL copy of the file answers in place of the
// plain statements and the raw trends, its JSON compared with the
// summaries').
//
//   stats_bench [--records 1000000,10000000] [--with-100m] [--out DIR]
//               [--reps N] [--random N] [--trends-only]
//               [--only DocumentStats,PositionStats] [--postgres URL]
//               [--terminals N] [--stores N]
//
// Generated files (365 days, seed 1; 1,000 terminals in 50 stores unless
// --terminals is given, then the stores are a tenth of the terminals
// unless --stores is given) are kept in DIR (default bench/out) as
// stats-<records>-365d.db (the default fleet) or
// stats-<records>-<terminals>t-<stores>s-365d.db, summarised, and reused
// when present (a file written by scostat-dbgen with the same parameters
// is summarised on first use). --with-100m adds a file of 100 million
// records (an hour or more to generate, tens of GB).
//
// Ranges end at the newest stored receipt: the last hour, day and 30 days,
// all time, and --random windows (default 20, fixed seed) of random start
// and length pooled into one row per operation. For every window each
// operation runs once untimed through the summaries, then at least 5 timed
// times through them and at least N through the plain statements (by
// default 5 up to 1 million records, 2 above), more while the window has
// taken less than 0.2 s (up to 200 and 50 runs); the JSON of the last run
// each way is compared. p50 and p99 are nearest-rank over all timed runs of a row; with
// few runs p99 is the slowest. The machine's load average is printed at
// the start and the end: on a shared machine every figure includes someone
// else's work.
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/time.h"
#include "db/json/json.h"
#include "db/postgres/open.h"
#include "db/sqlite/storage.h"
#include "dbgen/generator.h"
#include "dbgen/writer.h"
#include "support/figures.h"

namespace {

using common::Error;
using common::Time;
using Clock = std::chrono::steady_clock;

constexpr const char* kEnd = "2025-01-01T00:00:00Z";
constexpr double kGoalMs = 50;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- A raw connection for the bench's own look-ups -------------------------------------

class RawDb {
 public:
  Error Open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    db_.reset(raw);
    return rc == SQLITE_OK ? Error() : Error::New(sqlite3_errmsg(raw));
  }
  Error Exec(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Error::New(fmt::format("{}: {}", sql, sqlite3_errmsg(db_.get())));
    }
    return {};
  }
  // Every row of the statement, each column as text ("" for NULL).
  Error Rows(const std::string& sql, std::vector<std::vector<std::string>>* out) {
    out->clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return Error::New(fmt::format("{}: {}", sql, sqlite3_errmsg(db_.get())));
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      auto& row = out->emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return Error::New(fmt::format("{}: {}", sql, sqlite3_errmsg(db_.get())));
    return {};
  }
  // The first column of the first row ("" when none).
  Error Value(const std::string& sql, std::string* out) {
    std::vector<std::vector<std::string>> rows;
    if (Error err = Rows(sql, &rows)) return err;
    *out = rows.empty() || rows[0].empty() ? "" : rows[0][0];
    return {};
  }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// ---- The operations --------------------------------------------------------------------

// Arguments of one call: a terminal, a window, and the drill-downs' keys.
struct Args {
  int64_t cashid = 0;
  Time from, to;
  std::string name;
  std::string playlist;
  db::InterventionType type = 0;
  std::string text;
};

template <class T, class Call>
Error RunAndWrite(Call call, std::string* json) {
  T result;
  if (Error err = call(&result)) return err;
  json->clear();
  return db::WriteJson(result, json);
}

struct Operation {
  const char* name;
  std::function<Error(db::Storage&, const Args&, std::string*)> run;
};

std::vector<Operation> Operations() {
  using S = db::Storage;
  using A = Args;
  return {
      {"Stats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::Stats>([&](auto* r) { return s.Stats(a.from, a.to, r); }, j);
       }},
      {"CashStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::Stats>(
             [&](auto* r) { return s.CashStats(a.cashid, a.from, a.to, r); }, j);
       }},
      {"AdStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::AdStats>([&](auto* r) { return s.AdStats(a.from, a.to, r); }, j);
       }},
      {"CashAdStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::AdStats>(
             [&](auto* r) { return s.CashAdStats(a.cashid, a.from, a.to, r); }, j);
       }},
      {"DocumentStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::DocumentStats>(
             [&](auto* r) { return s.DocumentStats(a.from, a.to, r); }, j);
       }},
      {"CashDocumentStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::BaseDocumentStats>(
             [&](auto* r) { return s.CashDocumentStats(a.cashid, a.from, a.to, r); }, j);
       }},
      {"PositionStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::PositionStats>(
             [&](auto* r) { return s.PositionStats(a.from, a.to, r); }, j);
       }},
      {"CashPositionStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::BasePositionStats>(
             [&](auto* r) { return s.CashPositionStats(a.cashid, a.from, a.to, r); }, j);
       }},
      {"SessionStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::SessionStats>(
             [&](auto* r) { return s.SessionStats(a.from, a.to, r); }, j);
       }},
      {"CashSessionList",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::CashSessionList>(
             [&](auto* r) { return s.CashSessionList(a.cashid, a.from, a.to, r); }, j);
       }},
      {"InterventionStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::InterventionStats>(
             [&](auto* r) { return s.InterventionStats(a.from, a.to, r); }, j);
       }},
      {"CashInterventionStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::InterventionStats>(
             [&](auto* r) { return s.CashInterventionStats(a.cashid, a.from, a.to, r); }, j);
       }},
      {"MessageStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::MessageStats>(
             [&](auto* r) { return s.MessageStats(a.from, a.to, r); }, j);
       }},
      {"CashMessageStats",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::MessageStats>(
             [&](auto* r) { return s.CashMessageStats(a.cashid, a.from, a.to, r); }, j);
       }},
      {"AdStatsByName",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::AdStatsName>(
             [&](auto* r) { return s.AdStatsByName(a.name, a.from, a.to, r); }, j);
       }},
      {"AdStatsByPlaylist",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::AdStatsPlaylist>(
             [&](auto* r) { return s.AdStatsByPlaylist(a.playlist, a.from, a.to, r); }, j);
       }},
      {"InterventionStatsByType",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::InterventionTypeStats>(
             [&](auto* r) { return s.InterventionStatsByType(a.type, a.from, a.to, r); }, j);
       }},
      {"MessageStatsByText",
       [](S& s, const A& a, std::string* j) {
         return RunAndWrite<db::MessageStatsText>(
             [&](auto* r) { return s.MessageStatsByText(a.text, a.from, a.to, r); }, j);
       }},
  };
}

// ---- The file --------------------------------------------------------------------------

// Folds SummarizeStep chunks until the storage is caught up; the steps
// taken and the longest one.
struct CatchUp {
  int steps = 0;
  double seconds = 0;
  double longest = 0;
};

Error RunCatchUp(db::SqliteStorage* storage, CatchUp* out) {
  const auto started = Clock::now();
  for (bool done = false; !done;) {
    const auto t0 = Clock::now();
    if (Error err = storage->SummarizeStep(&done)) return err;
    out->longest = std::max(out->longest, Seconds(Clock::now() - t0));
    ++out->steps;
  }
  out->seconds = Seconds(Clock::now() - started);
  return {};
}

// The fleet of the generated files.
struct Fleet {
  int64_t terminals = 1000;
  int64_t stores = 50;
  bool standard = true;  // the default fleet: the file keeps its former name

  std::string Path(const std::string& dir, int64_t records) const {
    if (standard) return fmt::format("{}/stats-{}-365d.db", dir, records);
    return fmt::format("{}/stats-{}-{}t-{}s-365d.db", dir, records, terminals, stores);
  }
};

// Generates the file unless present, and brings its summaries up to date.
Error EnsureFile(const std::string& path, int64_t records, const Fleet& fleet) {
  if (!std::filesystem::exists(path)) {
    dbgen::Options o;
    o.records = records;
    o.terminals = fleet.terminals;
    o.stores = fleet.stores;
    o.days = 365;
    o.seed = 1;
    o.end = *common::ParseRfc3339(kEnd);
    const std::string part = path + ".part";
    std::error_code ec;
    std::filesystem::remove(part, ec);
    std::fprintf(stderr, "generating %s ...\n", path.c_str());
    const auto started = Clock::now();
    dbgen::Counts counts;
    if (Error err = dbgen::WriteDatabase(part, o, &counts)) return err;
    std::filesystem::rename(part, path, ec);
    if (ec) return Error::New(ec.message());
    std::printf("generated %s: %lld records (%lld payments) in %.1f s\n", path.c_str(),
                static_cast<long long>(counts.Records()), static_cast<long long>(counts.payments),
                Seconds(Clock::now() - started));
  }
  std::unique_ptr<db::SqliteStorage> storage;
  if (Error err = db::SqliteStorage::Open(path, &storage)) return err;
  CatchUp c;
  if (Error err = RunCatchUp(storage.get(), &c)) return err;
  if (c.steps > 1) std::printf("summarised %s in %.1f s\n", path.c_str(), c.seconds);
  return {};
}

// Pages of the summary tables, of the date indexes their windows' edges
// read, and of everything else, from the dbstat table.
Error PrintSizes(const std::string& path) {
  RawDb raw;
  if (Error err = raw.Open(path, SQLITE_OPEN_READONLY)) return err;
  std::vector<std::vector<std::string>> rows;
  if (Error err = raw.Rows(
          "SELECT CASE WHEN m.tbl_name LIKE 'summary!_%' ESCAPE '!' THEN 'summary' "
          "WHEN m.name IN ('ad_date', 'document_date', 'intervention_date', 'position_date', "
          "'session_begin', 'session_reversed') THEN 'edges' ELSE 'data' END AS part, "
          "SUM(s.pgsize), group_concat(CASE WHEN m.name LIKE 'summary!_%' ESCAPE '!' THEN "
          "m.name || ' ' || (s.pgsize >> 20) || ' MB' END, ', ') "
          "FROM dbstat AS s LEFT JOIN sqlite_master AS m ON m.name = s.name "
          "WHERE s.aggregate = TRUE GROUP BY part ORDER BY part",
          &rows)) {
    return err;
  }
  double data = 0, summary = 0, edges = 0;
  std::string tables;
  for (const auto& r : rows) {
    const double mb = std::stod(r[1]) / (1 << 20);
    if (r[0] == "data") data = mb;
    if (r[0] == "edges") edges = mb;
    if (r[0] == "summary") {
      summary = mb;
      tables = r[2];
    }
  }
  std::printf(
      "sizes (dbstat): data tables and their indexes %.0f MB; summary tables %.1f MB (%.1f %% of "
      "the data: %s); date indexes for the raw edges %.0f MB (%.1f %%)\n",
      data, summary, 100 * summary / data, tables.c_str(), edges, 100 * edges / data);
  return {};
}

// A copy of the file as a server that knew nothing of summaries leaves it
// (no summary tables, no bookkeeping), opened and caught up.
Error TimeCatchUp(const std::string& path, const std::string& copy) {
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return Error::New(ec.message());
  Error err;
  {
    RawDb raw;
    err = raw.Open(copy, SQLITE_OPEN_READWRITE);
    std::vector<std::vector<std::string>> tables;
    if (!err) {
      err = raw.Rows(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'summary!_%' "
          "ESCAPE '!'",
          &tables);
    }
    for (const auto& t : tables) {
      if (!err) err = raw.Exec("DROP TABLE " + t[0]);
    }
    std::string rows;
    if (!err) {
      err = raw.Value(
          "SELECT (SELECT COUNT(*) FROM ad) + (SELECT COUNT(*) FROM document) + (SELECT COUNT(*) "
          "FROM intervention) + (SELECT COUNT(*) FROM position) + (SELECT COUNT(*) FROM session)",
          &rows);
    }
    if (!err) {
      const auto t0 = Clock::now();
      std::unique_ptr<db::SqliteStorage> storage;
      err = db::SqliteStorage::Open(copy, &storage);
      const double open = Seconds(Clock::now() - t0);
      CatchUp c;
      if (!err) err = RunCatchUp(storage.get(), &c);
      if (!err) {
        std::printf(
            "catch-up of a file without summaries (%s rows): open %.2f s, %d steps of up to %lld "
            "rows in %.1f s (%.0f rows/s), longest step %.0f ms\n",
            rows.c_str(), open, c.steps, static_cast<long long>(db::summary::Fold::kChunk),
            c.seconds, std::stod(rows) / c.seconds, c.longest * 1000);
      }
    }
  }
  std::filesystem::remove(copy, ec);
  return err;
}

// ---- Measuring ----------------------------------------------------------------------------

struct Range {
  std::string name;
  std::vector<std::pair<Time, Time>> windows;
};

// The file's newest receipt (the ranges end just after it), a terminal
// that sent it, and drill-down keys taken from the newest rows that have
// them.
Error ReadArgs(const std::string& path, Args* args, Time* first, Time* last) {
  RawDb raw;
  if (Error err = raw.Open(path, SQLITE_OPEN_READONLY)) return err;
  std::vector<std::vector<std::string>> rows;
  Error err = raw.Rows(
      "SELECT (SELECT min(date) FROM document), date, cashid FROM document "
      "ORDER BY date DESC LIMIT 1",
      &rows);
  if (!err && rows.empty()) err = Error::New("no receipts in " + path);
  if (err) return err;
  *first = common::ParseDb(rows[0][0]);
  *last = common::Add(common::ParseDb(rows[0][1]), common::kSecond);
  args->cashid = std::stoll(rows[0][2]);
  err = raw.Rows(
      "SELECT name, playlist_name FROM ad WHERE playlist_name != '' ORDER BY date DESC "
      "LIMIT 1",
      &rows);
  if (!err && rows.empty()) err = Error::New("no ads with a playlist in " + path);
  if (err) return err;
  args->name = rows[0][0];
  args->playlist = rows[0][1];
  err = raw.Rows(
      "SELECT type, message FROM intervention WHERE message != '' ORDER BY date DESC LIMIT 1",
      &rows);
  if (!err && rows.empty()) err = Error::New("no interventions with a message in " + path);
  if (err) return err;
  args->type = std::stoi(rows[0][0]);
  args->text = rows[0][1];
  return {};
}

std::vector<Range> Ranges(const Time& first, const Time& last, int random) {
  using common::kHour;
  std::vector<Range> out = {
      {"last hour", {{common::Add(last, -kHour), last}}},
      {"last day", {{common::Add(last, -24 * kHour), last}}},
      {"last 30 days", {{common::Add(last, -30 * 24 * kHour), last}}},
      {"all time", {{Time::Zero(), *common::ParseRfc3339("9999-12-31T23:59:59Z")}}},
  };
  // Random starts over the file's span, lengths from a minute to the whole
  // span (uniform in their logarithm), at odd milliseconds.
  Range r{fmt::format("{} random windows", random), {}};
  std::mt19937_64 rng(20250101);
  const double span = static_cast<double>(common::Sub(last, first));
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < random; ++i) {
    const auto start = static_cast<common::Duration>(unit(rng) * span) / 1000000 * 1000000 + 7;
    const double length = std::exp(std::log(60e9) + unit(rng) * (std::log(span) - std::log(60e9)));
    const Time from = common::Add(first, start);
    r.windows.emplace_back(from, common::Add(from, static_cast<common::Duration>(length)));
  }
  if (random > 0) out.push_back(std::move(r));
  return out;
}

// Nearest-rank percentile in milliseconds.
// Milliseconds of the p-th percentile of times in seconds.
double Percentile(const std::vector<double>& v, double p) { return bench::Percentile(v, p) * 1000; }

// Runs op until it has run at least `reps` times and for at least a fifth
// of a second (or `most` times), adding each run's seconds to *times.
Error Measure(db::Storage& s, const Operation& op, const Args& args, int reps, int most,
              std::vector<double>* times, std::string* json) {
  const auto started = Clock::now();
  for (int n = 0; n < reps || (n < most && Seconds(Clock::now() - started) < 0.2); ++n) {
    const auto t0 = Clock::now();
    if (Error err = op.run(s, args, json))
      return Error::New(fmt::format("{}: {}", op.name, err.Message()));
    times->push_back(Seconds(Clock::now() - t0));
  }
  return {};
}

// The trends of the last year by day and of the last 30 days by hour, for
// the fleet, the terminal's store and the terminal, through the summaries
// and through the raw rows alone (or through the PostgreSQL storage, when
// given), with whether both give the same JSON.
Error BenchTrends(db::SqliteStorage& storage, db::Storage* postgres, const Args& args,
                  const Time& last, int reps) {
  using common::kHour;
  struct Case {
    const char* name;
    db::TrendScope scope;
    int64_t id;
    common::Duration length;
    db::TrendBucket bucket;
    const char* tz = nullptr;  // the buckets' zone; none: UTC
  };
  int64_t store = 0;
  {
    db::CashWithStore cash;
    if (Error err = storage.CashById(args.cashid, &cash)) return err;
    store = cash.StoreId;
  }
  const Case cases[] = {
      {"a year by day, fleet", db::TrendScope::kAll, 0, 365 * 24 * kHour, db::TrendBucket::kDay},
      {"a year by day, store", db::TrendScope::kStore, store, 365 * 24 * kHour,
       db::TrendBucket::kDay},
      {"a year by day, terminal", db::TrendScope::kCash, args.cashid, 365 * 24 * kHour,
       db::TrendBucket::kDay},
      {"a year by day, fleet, MSK", db::TrendScope::kAll, 0, 365 * 24 * kHour,
       db::TrendBucket::kDay, "Europe/Moscow"},
      {"a year by day, store, MSK", db::TrendScope::kStore, store, 365 * 24 * kHour,
       db::TrendBucket::kDay, "Europe/Moscow"},
      {"30 days by hour, fleet", db::TrendScope::kAll, 0, 30 * 24 * kHour, db::TrendBucket::kHour},
      {"30 days by hour, store", db::TrendScope::kStore, store, 30 * 24 * kHour,
       db::TrendBucket::kHour},
      {"30 days by hour, terminal", db::TrendScope::kCash, args.cashid, 30 * 24 * kHour,
       db::TrendBucket::kHour},
  };
  std::printf("\ntrends, ending %s\n%-28s %9s %9s %9s %9s %6s %9s\n",
              common::FormatDb(last).c_str(), "case", postgres ? "pg p50" : "raw p50", "p99",
              "summ p50", "p99", "same", "runs");
  for (const Case& c : cases) {
    std::optional<common::Zone> zone;
    if (c.tz != nullptr && !(zone = common::Zone::Load(c.tz))) {
      return Error::New(std::string("no zone ") + c.tz);
    }
    db::TrendPeriod period;
    if (Error err = db::PlanTrend(common::Add(last, -c.length), last, c.bucket,
                                  zone ? *zone : common::Zone::Fixed(0), &period)) {
      return err;
    }
    const Operation op{c.name, [&](db::Storage& s, const Args&, std::string* json) {
                         return RunAndWrite<db::Trend>(
                             [&](auto* r) { return s.Trend(c.scope, c.id, period, r); }, json);
                       }};
    std::vector<double> plain, summ;
    std::string summ_json, plain_json;
    storage.UseSummaries(true);
    if (Error err = op.run(storage, args, &summ_json)) return err;  // untimed
    if (Error err = Measure(storage, op, args, std::max(reps, 5), 200, &summ, &summ_json)) {
      return err;
    }
    storage.UseSummaries(false);
    db::Storage& other = postgres != nullptr ? *postgres : storage;
    if (Error err = Measure(other, op, args, reps, 50, &plain, &plain_json)) return err;
    storage.UseSummaries(true);
    std::printf("%-28s %9.2f %9.2f %9.3f %9.3f %6s %4zu/%-4zu\n", c.name, Percentile(plain, 0.5),
                Percentile(plain, 0.99), Percentile(summ, 0.5), Percentile(summ, 0.99),
                plain_json == summ_json ? "yes" : "NO", plain.size(), summ.size());
    std::fflush(stdout);
  }
  return {};
}

// What one run measures: everything, the trends alone, or the named
// operations alone (no trends, no catch-up timing).
struct Scope {
  bool trends_only = false;
  std::vector<std::string> only;
  // When set, the PostgreSQL database at this URL (holding a copy of the
  // file) answers in place of the plain statements.
  std::string postgres;
  bool Wants(std::string_view op) const {
    return only.empty() || std::find(only.begin(), only.end(), op) != only.end();
  }
};

Error Bench(const std::string& path, int64_t records, const Fleet& fleet, int reps, int random,
            const Scope& scope) {
  const bool trends_only = scope.trends_only;
  if (Error err = EnsureFile(path, records, fleet)) return err;
  std::printf("\n%lld records, %lld terminals in %lld stores, %s (%.0f MB); %s\n",
              static_cast<long long>(records), static_cast<long long>(fleet.terminals),
              static_cast<long long>(fleet.stores), path.c_str(),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6, bench::LoadAverage().c_str());
  if (Error err = PrintSizes(path)) return err;
  if (!trends_only && scope.only.empty()) {
    if (Error err = TimeCatchUp(path, path + ".catch-up")) return err;
  }

  Args args;
  Time first, last;
  if (Error err = ReadArgs(path, &args, &first, &last)) return err;
  std::printf("terminal %lld; ad \"%s\", playlist \"%s\", intervention type %lld, message \"%s\"\n",
              static_cast<long long>(args.cashid), args.name.c_str(), args.playlist.c_str(),
              static_cast<long long>(args.type), args.text.c_str());
  std::unique_ptr<db::SqliteStorage> storage;
  if (Error err = db::SqliteStorage::Open(path, &storage)) return err;
  std::unique_ptr<db::Storage> postgres;
  if (!scope.postgres.empty()) {
    if (Error err = db::NewPostgres(scope.postgres, &postgres)) return err;
  }
  if (scope.only.empty()) {
    if (Error err = BenchTrends(*storage, postgres.get(), args, last, reps)) return err;
  }
  if (trends_only) return {};

  const auto started = Clock::now();
  int over_goal = 0, cells = 0, differing = 0;
  for (const Range& range : Ranges(first, last, random)) {
    std::printf("\n%s, %s", fmt::format("{}M", records / 1000000.0).c_str(), range.name.c_str());
    if (range.windows.size() == 1) {
      std::printf(" (%s, %s)", common::FormatDb(range.windows[0].first).c_str(),
                  common::FormatDb(range.windows[0].second).c_str());
    }
    std::printf("\n%-24s %9s %9s %9s %9s %9s %6s %9s\n", "operation",
                postgres ? "pg p50" : "plain p50", "p99", "summ p50", "p99", "speed-up", "same",
                "runs");
    for (const Operation& op : Operations()) {
      if (!scope.Wants(op.name)) continue;
      std::vector<double> plain, summ;
      int same = 0;
      for (const auto& [from, to] : range.windows) {
        args.from = from;
        args.to = to;
        std::string summ_json, plain_json;
        storage->UseSummaries(true);
        if (Error err = op.run(*storage, args, &summ_json)) return err;  // untimed
        if (Error err = Measure(*storage, op, args, std::max(reps, 5), 200, &summ, &summ_json)) {
          return err;
        }
        storage->UseSummaries(false);
        db::Storage& other = postgres ? *postgres : *storage;
        if (Error err = Measure(other, op, args, reps, 50, &plain, &plain_json)) return err;
        same += plain_json == summ_json;
      }
      storage->UseSummaries(true);
      const double summ_p99 = Percentile(summ, 0.99);
      over_goal += summ_p99 > kGoalMs;
      differing += same != static_cast<int>(range.windows.size());
      ++cells;
      std::printf("%-24s %9.2f %9.2f %9.3f %9.3f %8.3gx %6s %4zu/%-4zu\n", op.name,
                  Percentile(plain, 0.5), Percentile(plain, 0.99), Percentile(summ, 0.5), summ_p99,
                  Percentile(plain, 0.5) / std::max(Percentile(summ, 0.5), 1e-6),
                  same == static_cast<int>(range.windows.size())
                      ? "yes"
                      : fmt::format("{}/{}", same, range.windows.size()).c_str(),
                  plain.size(), summ.size());
      std::fflush(stdout);
    }
  }
  std::printf(
      "\n%lld records: %d of %d operation-ranges with summaries p99 over %.0f ms; %d with a "
      "different JSON; %.0f s; %s\n",
      static_cast<long long>(records), over_goal, cells, kGoalMs, differing,
      Seconds(Clock::now() - started), bench::LoadAverage().c_str());
  return {};
}

bool ParseCount(std::string_view text, int64_t* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes = {1000000, 10000000};
  std::string out = SCOSTAT_BENCH_OUT;
  int64_t reps = 0;  // by file size
  int64_t random = 20;
  Scope scope;
  Fleet fleet;
  int64_t stores = 0;  // 0: by the terminals
  const char* usage =
      "usage: stats_bench [--records N[,N...]] [--with-100m] [--out DIR] [--reps N] "
      "[--random N] [--trends-only] [--only OPERATION[,OPERATION...]] [--postgres URL] "
      "[--terminals N] [--stores N]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--with-100m") {
      sizes.push_back(100000000);
      continue;
    }
    if (flag == "--trends-only") {
      scope.trends_only = true;
      continue;
    }
    const std::string_view value = i + 1 < argc ? argv[++i] : "";
    bool ok = true;
    if (flag == "--records") {
      sizes.clear();
      for (size_t start = 0; ok && start <= value.size();) {
        const size_t comma = std::min(value.find(',', start), value.size());
        sizes.emplace_back();
        ok = ParseCount(value.substr(start, comma - start), &sizes.back()) && sizes.back() > 0;
        start = comma + 1;
      }
    } else if (flag == "--out") {
      out = value;
      ok = !out.empty();
    } else if (flag == "--reps") {
      ok = ParseCount(value, &reps) && reps > 0;
    } else if (flag == "--postgres") {
      scope.postgres = value;
      ok = !value.empty();
    } else if (flag == "--only") {
      for (size_t start = 0; start <= value.size();) {
        const size_t comma = std::min(value.find(',', start), value.size());
        scope.only.emplace_back(value.substr(start, comma - start));
        start = comma + 1;
      }
      ok = !value.empty();
    } else if (flag == "--random") {
      ok = ParseCount(value, &random);
    } else if (flag == "--terminals") {
      ok = ParseCount(value, &fleet.terminals) && fleet.terminals > 0;
      fleet.standard = false;
    } else if (flag == "--stores") {
      ok = ParseCount(value, &stores) && stores > 0;
      fleet.standard = false;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (!fleet.standard) {
    fleet.stores = stores > 0 ? stores : std::max<int64_t>(fleet.terminals / 10, 1);
    if (fleet.stores > fleet.terminals) {
      std::fputs("stats_bench: more stores than terminals\n", stderr);
      return 2;
    }
  }
  std::filesystem::create_directories(out);
  std::printf("%s\n", bench::LoadAverage().c_str());
  for (int64_t records : sizes) {
    const std::string path = fleet.Path(out, records);
    const int file_reps = static_cast<int>(reps > 0 ? reps : records <= 1000000 ? 5 : 2);
    if (Error err = Bench(path, records, fleet, file_reps, static_cast<int>(random), scope)) {
      std::fprintf(stderr, "stats_bench: %s\n", err.Message().c_str());
      return 1;
    }
  }
  return 0;
}
