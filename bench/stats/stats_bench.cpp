// stats_bench: the latency of every statistics operation, through the
// storage and the JSON writer (what the REST API pays), against the same
// SQL statements run directly on the same file in the same run (the floor:
// SQLite's own scan and aggregation, every row stepped and every column
// read). The statements are not restated here: they are recorded from the
// storage's own connection while the operation runs, so the direct run
// executes exactly what the storage executed.
//
//   stats_bench [--records 1000000,10000000] [--out DIR] [--reps N]
//
// Generated files (1,000 terminals in 50 stores, 90 days) are kept in DIR
// (default bench/out) as stats-<records>.db and reused when present. Each
// operation runs once untimed, then at least N timed times each way (by
// default 5 on files up to 1 million records, fewer on larger ones: one on
// 10 million, where a pass over all operations takes minutes).
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "db/json/json.h"
#include "db/storage.h"
#include "dbgen/generator.h"
#include "dbgen/writer.h"

namespace {

using common::Error;
using common::Time;
using Clock = std::chrono::steady_clock;

constexpr const char* kEnd = "2025-01-01T00:00:00Z";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- Recording the storage's statements ------------------------------------------

// The connection the storage opens: the first one opened while armed.
sqlite3* g_storage_connection = nullptr;

int CaptureConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  if (g_storage_connection == nullptr) g_storage_connection = db;
  return SQLITE_OK;
}

// The SQL texts of the statements that start while recording is on.
struct Recorder {
  bool on = false;
  std::vector<std::string> texts;
};

int TraceStatement(unsigned type, void* ctx, void*, void* x) {
  auto* rec = static_cast<Recorder*>(ctx);
  const char* sql = static_cast<const char*>(x);
  // Lines starting with "--" are trigger programs, not statements.
  if (type == SQLITE_TRACE_STMT && rec->on && std::string_view(sql).substr(0, 2) != "--") {
    rec->texts.emplace_back(sql);
  }
  return 0;
}

// ---- The operations --------------------------------------------------------------------

// Arguments of one call, also the values of the named parameters.
struct Args {
  int64_t cashid = 0;
  Time from, to;
  std::string name = "Карта покупателя";
  std::string playlist = "Акции";
  db::InterventionType type = 1;
  std::string text = "Неверный вес товара";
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

// ---- The direct run ----------------------------------------------------------------------

struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// The recorded statements prepared on a connection of their own, with the
// call's arguments bound to their named parameters.
class DirectRun {
 public:
  DirectRun(sqlite3* db, const std::vector<std::string>& texts, const Args& a) : db_(db) {
    for (const std::string& sql : texts) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        error_ = fmt::format("prepare: {}: {}", sqlite3_errmsg(db), sql);
        return;
      }
      statements_.emplace_back(st);
      for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
        const std::string_view p = sqlite3_bind_parameter_name(st, i);
        if (p == ":cashid") {
          sqlite3_bind_int64(st, i, a.cashid);
        } else if (p == ":from" || p == ":to") {
          const std::string t = common::FormatDb(p == ":from" ? a.from : a.to);
          sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        } else if (p == ":name") {
          sqlite3_bind_text(st, i, a.name.data(), static_cast<int>(a.name.size()),
                            SQLITE_TRANSIENT);
        } else if (p == ":playlist_name") {
          sqlite3_bind_text(st, i, a.playlist.data(), static_cast<int>(a.playlist.size()),
                            SQLITE_TRANSIENT);
        } else if (p == ":type") {
          sqlite3_bind_int64(st, i, a.type);
        } else if (p == ":text") {
          sqlite3_bind_text(st, i, a.text.data(), static_cast<int>(a.text.size()),
                            SQLITE_TRANSIENT);
        } else {
          error_ = fmt::format("unknown parameter {} in {}", p, sql);
        }
      }
    }
  }

  const std::string& error() const { return error_; }

  // Steps every statement through all its rows, reading every column.
  // Returns a checksum of what was read (keeps the reads from being
  // optimised away), or -1 on a failure.
  int64_t Run() {
    int64_t sum = 0;
    for (Stmt& st : statements_) {
      int rc;
      while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const int n = sqlite3_column_count(st.get());
        for (int c = 0; c < n; ++c) {
          switch (sqlite3_column_type(st.get(), c)) {
            case SQLITE_INTEGER:
              sum += sqlite3_column_int64(st.get(), c);
              break;
            case SQLITE_FLOAT:
              sum += static_cast<int64_t>(sqlite3_column_double(st.get(), c) * 1000);
              break;
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
              const unsigned char* text = sqlite3_column_text(st.get(), c);
              sum += sqlite3_column_bytes(st.get(), c) + (text != nullptr ? text[0] : 0);
              break;
            }
            default:
              break;
          }
        }
      }
      sqlite3_reset(st.get());
      if (rc != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return -1;
      }
    }
    return sum;
  }

 private:
  sqlite3* db_;
  std::vector<Stmt> statements_;
  std::string error_;
};

// ---- Measuring ----------------------------------------------------------------------------

struct Range {
  const char* name;
  Time from, to;
};

// The fastest run: on a shared machine every slower run is the same work
// plus someone else's.
double Fastest(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

std::string Ms(double seconds) { return fmt::format("{:.2f}", seconds * 1000); }

Error EnsureFile(const std::string& path, int64_t records) {
  if (std::filesystem::exists(path)) {
    std::fprintf(stderr, "using %s\n", path.c_str());
    return {};
  }
  dbgen::Options o;
  o.records = records;
  o.terminals = 1000;
  o.stores = 50;
  o.days = 90;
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
  std::printf("generated %s: %lld records (%lld payments) in %.1f s, %.0f MB\n", path.c_str(),
              static_cast<long long>(counts.Records()), static_cast<long long>(counts.payments),
              Seconds(Clock::now() - started),
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  return {};
}

Error Bench(const std::string& path, int64_t records, int min_reps) {
  if (Error err = EnsureFile(path, records)) return err;

  const auto bench_started = Clock::now();
  // Open the storage with its connection captured, and trace it.
  g_storage_connection = nullptr;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(CaptureConnection));
  std::unique_ptr<db::Storage> storage;
  Error err = db::NewSqlite3(path, &storage);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(CaptureConnection));
  if (err) return err;
  if (g_storage_connection == nullptr) return Error::New("the storage's connection was not seen");
  Recorder recorder;
  sqlite3_trace_v2(g_storage_connection, SQLITE_TRACE_STMT, TraceStatement, &recorder);

  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Error::New(sqlite3_errmsg(raw));
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> direct_db(raw, sqlite3_close);

  const Time end = *common::ParseRfc3339(kEnd);
  const Range ranges[] = {
      {"1 day", common::Add(end, -24 * common::kHour), end},
      {"30 days", common::Add(end, -30 * 24 * common::kHour), end},
      {"all time", Time::Zero(), *common::ParseRfc3339("9999-12-31T23:59:59Z")},
  };
  std::printf("\n%lld records, %s\n", static_cast<long long>(records), path.c_str());
  std::printf("%-10s %-24s %6s %12s %12s %7s %10s\n", "range", "operation", "stmts", "storage ms",
              "direct ms", "ratio", "json bytes");
  std::string json;
  double worst = 0;
  double log_sum = 0;  // for the geometric mean of the ratios
  int measured = 0;
  for (const Range& range : ranges) {
    for (const Operation& op : Operations()) {
      Args args;
      args.cashid = 1;
      args.from = range.from;
      args.to = range.to;
      // A first, untimed run warms the cache and records the statements.
      recorder.texts.clear();
      recorder.on = true;
      err = op.run(*storage, args, &json);
      recorder.on = false;
      if (err) return Error::New(fmt::format("{}: {}", op.name, err.Message()));
      DirectRun direct(direct_db.get(), recorder.texts, args);
      if (!direct.error().empty()) return Error::New(direct.error());
      if (direct.Run() < 0) return Error::New(direct.error());

      // Alternate the two so that drift of the machine hits both alike;
      // at least min_reps runs each and at least half a second in all; the
      // fastest run of each counts.
      std::vector<double> through_storage, directly;
      const auto started = Clock::now();
      while (static_cast<int>(through_storage.size()) < min_reps ||
             (Seconds(Clock::now() - started) < 0.5 && through_storage.size() < 200)) {
        auto t0 = Clock::now();
        err = op.run(*storage, args, &json);
        auto t1 = Clock::now();
        if (err) return err;
        if (direct.Run() < 0) return Error::New(direct.error());
        auto t2 = Clock::now();
        through_storage.push_back(Seconds(t1 - t0));
        directly.push_back(Seconds(t2 - t1));
      }
      const double s = Fastest(through_storage);
      const double d = Fastest(directly);
      worst = std::max(worst, s / d);
      log_sum += std::log(s / d);
      ++measured;
      std::printf("%-10s %-24s %6zu %12s %12s %7.3f %10zu\n", range.name, op.name,
                  recorder.texts.size(), Ms(s).c_str(), Ms(d).c_str(), s / d, json.size());
      std::fflush(stdout);
    }
  }
  std::printf(
      "ratio: geometric mean %.3f, highest %.3f (goal: at most 1.1); at least %d timed runs "
      "each way; %.0f s\n",
      std::exp(log_sum / measured), worst, min_reps, Seconds(Clock::now() - bench_started));
  return {};
}

bool ParseCount(std::string_view text, int64_t* out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes = {1000000, 10000000};
  std::string out = SCOSTAT_BENCH_OUT;
  int64_t reps = 0;  // by file size
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string_view value = i + 1 < argc ? argv[i + 1] : "";
    bool ok = true;
    if (flag == "--records") {
      sizes.clear();
      for (size_t start = 0; ok && start <= value.size();) {
        const size_t comma = std::min(value.find(',', start), value.size());
        sizes.emplace_back();
        ok = ParseCount(value.substr(start, comma - start), &sizes.back());
        start = comma + 1;
      }
    } else if (flag == "--out") {
      out = value;
      ok = !out.empty();
    } else if (flag == "--reps") {
      ok = ParseCount(value, &reps);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "usage: stats_bench [--records N[,N...]] [--out DIR] [--reps N]\n");
      return 2;
    }
  }
  std::filesystem::create_directories(out);
  for (int64_t records : sizes) {
    const std::string path = fmt::format("{}/stats-{}.db", out, records);
    const int file_reps =
        static_cast<int>(reps > 0 ? reps : std::clamp<int64_t>(5000000 / records, 1, 5));
    if (Error err = Bench(path, records, file_reps)) {
      std::fprintf(stderr, "stats_bench: %s\n", err.Message().c_str());
      return 1;
    }
  }
  return 0;
}
