// Ingestion speed of the storage, on fresh files:
//  - records per second stored through PositionAdd and through DocumentAdd
//    (three payments each), one transaction per record, against a bare
//    SQLite loop that runs the same INSERT statements with the same
//    connection settings on another fresh file with the same schema and
//    indexes, in the same run. The ratio storage/bare shows what the
//    storage layer, summary upkeep included, costs over SQLite itself
//    (1.0 = nothing);
//  - records per second stored through RecordsAdd in groups of 1,000 (the
//    collection service's group commit), a generated mix of ads, receipts
//    with payments, interventions, positions and sessions from 1,000
//    terminals in the order of their dates, with the summary tables kept
//    (the tails folded after every 50 groups and at the end, folding time
//    included) and without their upkeep (never folded); each way runs
//    twice, alternating, and its faster run counts.
//
// Usage: db_ingest_bench [--records N] [--seconds S] [--group-records N]
//                        [--dir DIR]
//   N   records per one-at-a-time phase (default 20000); S  time limit per
//   one-at-a-time phase (default 10); --group-records  records per group
//   commit run (default 200000); DIR  where the fresh files go (default
//   bench-work/ in the build tree, on the disk the build is on; the file
//   system is printed).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "common/time.h"
#include "db/sqlite/connection.h"
#include "db/sqlite/database.h"
#include "db/sqlite/open.h"
#include "db/sqlite/storage.h"
#include "dbgen/generator.h"

namespace {

using Clock = std::chrono::steady_clock;
using db::sqlite::Statement;

struct Options {
  int64_t records = 20000;
  double seconds = 10;
  int64_t group_records = 200000;
  // bench-work/ beside build/bin, where this runs from.
  std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-work";
};

struct Result {
  int64_t records = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(records) / seconds : 0; }
};

void Check(const common::Error& err, const char* what) {
  if (err) {
    std::fprintf(stderr, "%s: %s\n", what, err.Message().c_str());
    std::exit(1);
  }
}

// Runs step(i) for i = 0, 1, ... until the count or the time limit is reached.
Result Measure(const Options& opt, const std::function<void(int64_t)>& step) {
  Result r;
  const Clock::time_point start = Clock::now();
  const Clock::time_point limit = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(opt.seconds));
  while (r.records < opt.records) {
    step(r.records);
    ++r.records;
    if (Clock::now() >= limit) break;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

std::string FreshFile(const Options& opt, const std::string& name) {
  std::filesystem::path path = opt.dir / ("scostat-bench-" + name + ".db");
  std::filesystem::remove(path);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::remove(path.string() + suffix);
  }
  return path.string();
}

common::Time DateOf(int64_t i) {
  return common::Time::FromUnixNanos(1714521600LL * 1000000000 + i * 1000000);
}

std::map<std::string, std::string> Statements() {
  std::map<std::string, std::string> out;
  for (auto& [name, sql] : db::SqliteStorage::StatementSet()) out.emplace(name, sql);
  return out;
}

db::Position MakePosition(int64_t i) {
  db::Position p;
  p.Cashid = 1 + i % 50;
  p.Date = DateOf(i);
  p.Barcode = "4600000" + std::to_string(100000 + i % 900000);
  p.FromScales = i % 3 == 0;
  p.FuzzyWeight = i % 7 == 0;
  p.MinAge = i % 11 == 0 ? 18 : 0;
  p.DurationWeighting = 1200000000;
  p.DurationAdding = 800000000;
  p.DurationPlaced = 300000000;
  return p;
}

db::Document MakeDocument(int64_t i) {
  db::Document d;
  d.Cashid = 1 + i % 50;
  d.Date = DateOf(i);
  d.Duration = 95 * common::kSecond;
  d.DurationForming = 60 * common::kSecond;
  d.DurationPayment = 20 * common::kSecond;
  d.DurationProcessing = 5 * common::kSecond;
  d.Sum = 125000;
  d.Positions = 7;
  d.Closed = true;
  for (int k = 0; k < 3; ++k) d.Payments.push_back({0, 0, k + 1, k, 40000u + k});
  return d;
}

Result StoragePositions(const Options& opt) {
  std::unique_ptr<db::Storage> storage;
  Check(db::NewSqlite3(FreshFile(opt, "storage-position"), &storage), "open");
  return Measure(opt, [&](int64_t i) {
    db::Position p = MakePosition(i);
    Check(storage->PositionAdd(&p), "PositionAdd");
  });
}

Result StorageDocuments(const Options& opt) {
  std::unique_ptr<db::Storage> storage;
  Check(db::NewSqlite3(FreshFile(opt, "storage-document"), &storage), "open");
  return Measure(opt, [&](int64_t i) {
    db::Document d = MakeDocument(i);
    Check(storage->DocumentAdd(&d), "DocumentAdd");
  });
}

// A fresh file with the schema and indexes exactly as the storage makes
// them (it is opened once and closed), on a connection with the server's
// settings.
std::unique_ptr<db::sqlite::Database> BareDatabase(const Options& opt, const std::string& name) {
  const std::string path = FreshFile(opt, name);
  {
    std::unique_ptr<db::Storage> storage;
    Check(db::NewSqlite3(path, &storage), "schema");
  }
  std::unique_ptr<db::sqlite::Database> conn;
  Check(db::OpenConnection(path, &conn), "open");
  return conn;
}

void RunToEnd(sqlite3_stmt* st) {
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "step: %s\n", sqlite3_errstr(rc));
    std::exit(1);
  }
  sqlite3_reset(st);
}

sqlite3_stmt* PrepareRaw(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return st;
}

Result BarePositions(const Options& opt) {
  auto conn = BareDatabase(opt, "bare-position");
  sqlite3* db = conn->handle();
  sqlite3_stmt* insert = PrepareRaw(db, Statements()["positionAdd"]);
  Result r = Measure(opt, [&](int64_t i) {
    db::Position p = MakePosition(i);
    std::string date = common::FormatDb(p.Date);
    int k = 1;
    sqlite3_bind_int64(insert, k++, p.Cashid);
    sqlite3_bind_text(insert, k++, date.c_str(), static_cast<int>(date.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, k++, p.InCashier);
    sqlite3_bind_int(insert, k++, p.InEdit);
    sqlite3_bind_text(insert, k++, p.Barcode.c_str(), static_cast<int>(p.Barcode.size()),
                      SQLITE_TRANSIENT);
    for (bool flag : {p.Fractional, p.FromScales, p.VisualVerify, p.BypassWeightControl}) {
      sqlite3_bind_int(insert, k++, flag);
    }
    sqlite3_bind_int64(insert, k++, p.MinAge);
    for (bool flag : {p.FuzzyWeight, p.LowWeight, p.WrongWeight, p.NotFound}) {
      sqlite3_bind_int(insert, k++, flag);
    }
    sqlite3_bind_int64(insert, k++, p.DurationWeighting);
    sqlite3_bind_int64(insert, k++, p.DurationAdding);
    sqlite3_bind_int64(insert, k++, p.DurationPlaced);
    RunToEnd(insert);
  });
  sqlite3_finalize(insert);
  return r;
}

Result BareDocuments(const Options& opt) {
  auto conn = BareDatabase(opt, "bare-document");
  sqlite3* db = conn->handle();
  std::map<std::string, std::string> sql = Statements();
  sqlite3_stmt* begin = PrepareRaw(db, "BEGIN");
  sqlite3_stmt* commit = PrepareRaw(db, "COMMIT");
  sqlite3_stmt* document = PrepareRaw(db, sql["documentAdd"]);
  sqlite3_stmt* payment = PrepareRaw(db, sql["documentPaymentAdd"]);
  Result r = Measure(opt, [&](int64_t i) {
    db::Document d = MakeDocument(i);
    std::string date = common::FormatDb(d.Date);
    RunToEnd(begin);
    int k = 1;
    sqlite3_bind_int64(document, k++, d.Cashid);
    sqlite3_bind_text(document, k++, date.c_str(), static_cast<int>(date.size()), SQLITE_TRANSIENT);
    for (int64_t v : {d.Duration, d.DurationForming, d.DurationPayment, d.DurationProcessing,
                      d.DurationAccessTest, d.DurationAttendantMode}) {
      sqlite3_bind_int64(document, k++, v);
    }
    sqlite3_bind_int64(document, k++, static_cast<int64_t>(d.Sum));
    sqlite3_bind_int64(document, k++, static_cast<int64_t>(d.Positions));
    sqlite3_bind_int(document, k++, d.Help);
    sqlite3_bind_int(document, k++, d.Cashier);
    sqlite3_bind_int64(document, k++, static_cast<int64_t>(d.Bags));
    sqlite3_bind_int(document, k++, d.ClientCard);
    sqlite3_bind_int(document, k++, d.Closed);
    if (sqlite3_step(document) != SQLITE_ROW) {
      std::fprintf(stderr, "document: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    int64_t id = sqlite3_column_int64(document, 0);
    RunToEnd(document);
    for (const db::DocumentPayment& p : d.Payments) {
      sqlite3_bind_int64(payment, 1, id);
      sqlite3_bind_int64(payment, 2, p.Code);
      sqlite3_bind_int64(payment, 3, p.Type);
      sqlite3_bind_int64(payment, 4, static_cast<int64_t>(p.Sum));
      RunToEnd(payment);
    }
    RunToEnd(commit);
  });
  for (sqlite3_stmt* st : {begin, commit, document, payment}) sqlite3_finalize(st);
  return r;
}

// ---- Group commits with and without summary upkeep ----

// The generated records of a fleet, kept in the order the sink saw them.
class Collect final : public dbgen::Sink {
 public:
  std::vector<db::Record> records;
  common::Error Ad(const db::Ad& r) override { return add(r); }
  common::Error Document(const db::Document& r) override { return add(r); }
  common::Error Intervention(const db::Intervention& r) override { return add(r); }
  common::Error Position(const db::Position& r) override { return add(r); }
  common::Error Session(const db::Session& r) override { return add(r); }

 private:
  common::Error add(db::Record r) {
    records.push_back(std::move(r));
    return {};
  }
};

common::Time DateOf(const db::Record& r) {
  return std::visit(
      [](const auto& rec) {
        if constexpr (std::is_same_v<std::decay_t<decltype(rec)>, db::Session>) {
          return rec.Begin;
        } else {
          return rec.Date;
        }
      },
      r);
}

// `days` of 1,000 terminals in 50 stores, in the order of the records'
// dates, as the terminals of a fleet send them.
std::vector<db::Record> FleetRecords(int64_t count, int64_t days) {
  dbgen::Options o;
  o.records = count;
  o.terminals = 1000;
  o.stores = 50;
  o.days = days;
  o.seed = 1;
  o.end = *common::ParseRfc3339("2025-01-01T00:00:00Z");
  Collect sink;
  Check(dbgen::Generate(o, &sink), "generate");
  std::stable_sort(sink.records.begin(), sink.records.end(),
                   [](const db::Record& a, const db::Record& b) { return DateOf(a) < DateOf(b); });
  return sink.records;
}

// The groups stored one after another; with the summaries kept, their
// tails are folded (SummarizeStep until done) after every 50 groups, the
// tail the queries still read raw, and at the end: the folding's time
// counts, and is also given alone in *folding.
Result GroupCommits(const Options& opt, const std::vector<db::Record>& records, bool summaries,
                    double* folding) {
  constexpr size_t kGroup = 1000;
  constexpr size_t kFoldEvery = 50 * kGroup;
  std::unique_ptr<db::SqliteStorage> storage;
  Check(db::SqliteStorage::Open(FreshFile(opt, "storage-groups"), &storage), "open");
  std::vector<db::Record> group;
  std::vector<common::Error> errs;
  Result r;
  *folding = 0;
  auto fold = [&] {
    const Clock::time_point start = Clock::now();
    for (bool done = false; !done;) Check(storage->SummarizeStep(&done), "SummarizeStep");
    *folding += std::chrono::duration<double>(Clock::now() - start).count();
  };
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < records.size(); i += kGroup) {
    group.assign(
        records.begin() + static_cast<std::ptrdiff_t>(i),
        records.begin() + static_cast<std::ptrdiff_t>(std::min(i + kGroup, records.size())));
    storage->RecordsAdd(group, &errs);
    for (const common::Error& err : errs) Check(err, "RecordsAdd");
    r.records += static_cast<int64_t>(group.size());
    if (summaries && (i + kGroup) % kFoldEvery == 0) fold();
  }
  if (summaries) fold();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

// "ext4 /dev/sda1 /": the mount that holds dir, as df prints it.
std::string FileSystemOf(const std::filesystem::path& dir) {
  const std::string command = "df --output=fstype,source,target '" + dir.string() + "' | tail -1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "unknown" : out;
}

void Report(const char* what, const Result& storage, const Result& bare) {
  std::printf(
      "%-28s storage %8.0f rec/s (%lld in %.2f s)   bare %8.0f rec/s (%lld in %.2f s)"
      "   ratio %.3f\n",
      what, storage.rate(), static_cast<long long>(storage.records), storage.seconds, bare.rate(),
      static_cast<long long>(bare.records), bare.seconds,
      bare.rate() > 0 ? storage.rate() / bare.rate() : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--records") {
      opt.records = std::atoll(argv[i + 1]);
    } else if (flag == "--seconds") {
      opt.seconds = std::atof(argv[i + 1]);
    } else if (flag == "--group-records") {
      opt.group_records = std::atoll(argv[i + 1]);
    } else if (flag == "--dir") {
      opt.dir = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--records N] [--seconds S] [--group-records N] [--dir DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(opt.dir);
  std::printf(
      "ingestion into fresh files in %s (%s; WAL, busy timeout 5000 ms, locking mode NORMAL, "
      "synchronous NORMAL)\n",
      opt.dir.c_str(), FileSystemOf(opt.dir).c_str());
  std::printf("one record per transaction:\n");
  Result storage_positions = StoragePositions(opt);
  Result bare_positions = BarePositions(opt);
  Report("PositionAdd", storage_positions, bare_positions);
  Result storage_documents = StorageDocuments(opt);
  Result bare_documents = BareDocuments(opt);
  Report("DocumentAdd (3 payments)", storage_documents, bare_documents);

  // Summary rows are per terminal and hour: how many records share one
  // decides what folding costs. A week spreads the records thinly (about
  // one per terminal and hour, the worst case); one day packs them 7 times
  // closer, still far below a real fleet's few hundred.
  for (const int64_t days : {7, 1}) {
    const std::vector<db::Record> records = FleetRecords(opt.group_records, days);
    Result kept, off;
    double kept_folding = 0;
    for (int round = 0; round < 2; ++round) {
      for (bool summaries : {true, false}) {
        double folding = 0;
        const Result r = GroupCommits(opt, records, summaries, &folding);
        Result& best = summaries ? kept : off;
        if (r.rate() > best.rate()) {
          best = r;
          if (summaries) kept_folding = folding;
        }
      }
    }
    std::printf(
        "RecordsAdd, groups of 1,000, %lld mixed records of 1,000 terminals over %lld day(s):\n"
        "  summaries kept %8.0f rec/s (%.2f s, folding %.2f s)   upkeep off %8.0f rec/s (%.2f s)"
        "   kept/off %.3f (%.1f %% slower)\n",
        static_cast<long long>(kept.records), static_cast<long long>(days), kept.rate(),
        kept.seconds, kept_folding, off.rate(), off.seconds, kept.rate() / off.rate(),
        100 * (1 - kept.rate() / off.rate()));
  }
  for (const char* name : {"storage-position", "storage-document", "bare-position", "bare-document",
                           "storage-groups"}) {
    std::filesystem::remove(opt.dir / (std::string("scostat-bench-") + name + ".db"));
  }
  return 0;
}
