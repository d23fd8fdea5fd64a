// retention_bench: what RETENTION_DAYS gives back and what it costs, on a
// generated store.db (scostat-dbgen's generator: by default 2 million
// records of 1,000 terminals over the 60 days before now, kept 30 days).
// Prints, asserts nothing:
//   - the file's size, pages and free pages before retirement, after it,
//     and after the file is opened again;
//   - how long the folding takes (in process, before the server starts),
//     the retirement steps' times in process (on a copy of the file), and
//     how long the server's background steps take to retire every record
//     older than the kept range;
//   - REST /api/stats latency (p50, p99, max) through the real server on
//     loopback: first without retention (the same file, folded), then
//     while retirement runs, with windows of the last day, the last 7 days
//     and an old week (answered from whole days).
//
//   retention_bench [--records N] [--days N] [--keep N] [--dir DIR]
//
// Run from the build's parent folder (the server is build/bin/scostat, or
// SCOSTAT_BIN_DIR). The file is made anew in DIR (default: a temporary
// folder, removed at the end). The machine's load average is printed: on a
// shared machine every figure includes someone else's work.
#include <fmt/format.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/parse.h"
#include "common/time.h"
#include "db/sqlite/open.h"
#include "db/sqlite/storage.h"
#include "dbgen/generator.h"
#include "dbgen/writer.h"
#include "server_process.h"
#include "support/figures.h"

namespace {

using common::Error;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The first integer of a query, on a read-only connection of its own.
int64_t Integer(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t out = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    out = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

void PrintFile(const std::string& label, const std::string& path) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  const auto wal = std::filesystem::file_size(path + "-wal", ec);
  std::printf("%-28s %8.1f MB (WAL %6.1f MB), %9lld pages, %8lld free, auto_vacuum %lld\n",
              label.c_str(), static_cast<double>(bytes) / 1e6,
              ec ? 0.0 : static_cast<double>(wal) / 1e6,
              static_cast<long long>(Integer(path, "PRAGMA page_count")),
              static_cast<long long>(Integer(path, "PRAGMA freelist_count")),
              static_cast<long long>(Integer(path, "PRAGMA auto_vacuum")));
}

// The UTC day `days` from today in RFC 3339.
std::string Day(int days) {
  const common::Time now = common::Time::Now();
  const int64_t today = now.seconds - ((now.seconds % 86400) + 86400) % 86400;
  return common::FormatRfc3339(common::Time{today + int64_t{days} * 86400, 0, 0});
}

// Latencies of /api/stats, cycling through the windows, until stop.
struct Latencies {
  std::vector<double> ms;
  int failed = 0;
  void Print(const std::string& label) {
    if (ms.empty()) {
      std::printf("%-28s no requests\n", label.c_str());
      return;
    }
    std::sort(ms.begin(), ms.end());
    auto rank = [&](double q) {
      return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
    };
    std::printf("%-28s %6zu runs: p50 %7.1f ms, p99 %7.1f ms, max %7.1f ms, %d failed\n",
                label.c_str(), ms.size(), rank(0.5), rank(0.99), ms.back(), failed);
  }
};

Latencies Load(const testsupport::ServerProcess& server, const std::atomic<bool>& stop,
               Clock::duration at_most) {
  const std::vector<std::string> windows = {
      fmt::format(R"({{"from":"{}","to":"{}"}})", Day(-1), Day(1)),
      fmt::format(R"({{"from":"{}","to":"{}"}})", Day(-7), Day(1)),
      fmt::format(R"({{"from":"{}","to":"{}"}})", Day(-50), Day(-43)),
  };
  Latencies out;
  const auto started = Clock::now();
  for (size_t i = 0; !stop && Clock::now() - started < at_most; ++i) {
    const auto t0 = Clock::now();
    const testsupport::HttpResponse r =
        testsupport::PostJson(server.http_address(), "/api/stats", windows[i % windows.size()]);
    out.ms.push_back(Seconds(Clock::now() - t0) * 1e3);
    if (r.status != 200) ++out.failed;
  }
  return out;
}

int64_t Option(int argc, char** argv, const std::string& name, int64_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) {
      if (std::optional<int64_t> v = common::ParseInt64(argv[i + 1])) return *v;
    }
  }
  return fallback;
}

std::string TextOption(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return "";
}

int Run(int argc, char** argv) {
  const int64_t records = Option(argc, argv, "--records", 2000000);
  const int64_t days = Option(argc, argv, "--days", 60);
  const int64_t keep = Option(argc, argv, "--keep", 30);
  std::unique_ptr<testsupport::TempDir> temp;
  std::string dir = TextOption(argc, argv, "--dir");
  if (dir.empty()) {
    temp = std::make_unique<testsupport::TempDir>();
    dir = temp->path();
  }
  const std::string path = dir + "/store.db";
  // The server starts in the file's folder: its executable's folder is
  // made absolute first.
  const char* bin = std::getenv("SCOSTAT_BIN_DIR");
  ::setenv("SCOSTAT_BIN_DIR", std::filesystem::absolute(bin ? bin : "build/bin").c_str(), 1);
  std::printf("%s\n", bench::LoadAverage().c_str());

  dbgen::Options o;
  o.records = records;
  o.terminals = 1000;
  o.stores = 50;
  o.days = days;
  o.end = common::Time::Now();
  auto started = Clock::now();
  dbgen::Counts counts;
  if (Error err = dbgen::WriteDatabase(path, o, &counts)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  std::printf("generated %lld records over %lld days in %.1f s\n",
              static_cast<long long>(counts.Records()), static_cast<long long>(days),
              Seconds(Clock::now() - started));
  {
    std::unique_ptr<db::SqliteStorage> storage;
    if (Error err = db::SqliteStorage::Open(path, &storage)) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return 1;
    }
    started = Clock::now();
    bool done = false;
    while (!done) {
      if (Error err = storage->SummarizeStep(&done)) return 1;  // logged by the storage
    }
    std::printf("folded in %.1f s\n", Seconds(Clock::now() - started));
  }
  PrintFile("before retirement", path);
  {
    // The steps alone, in process, on a copy: each step's time.
    const std::string copy = dir + "/copy.db";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<db::Storage> storage;
    if (Error err = db::NewSqlite3(copy, &storage)) return 1;
    storage->SetRetentionDays(static_cast<int>(keep));
    Latencies steps;
    started = Clock::now();
    for (bool done = false; !done;) {
      const auto t0 = Clock::now();
      if (Error err = storage->RetireStep(&done)) return 1;  // logged by the storage
      steps.ms.push_back(Seconds(Clock::now() - t0) * 1e3);
    }
    std::printf("retired in process in %.1f s\n", Seconds(Clock::now() - started));
    steps.Print("retirement steps");
    storage.reset();
    PrintFile("copy after retirement", copy);
    std::filesystem::remove(copy);
    std::error_code ec;
    std::filesystem::remove(copy + "-wal", ec);
    std::filesystem::remove(copy + "-shm", ec);
  }

  testsupport::ServerOptions options;
  options.workdir = dir;
  options.env["LOG_LEVEL"] = "info";
  {
    testsupport::ServerProcess plain(options);
    if (!plain.WaitHttpReady()) {
      std::fprintf(stderr, "the server did not start:\n%s", plain.Log().c_str());
      return 1;
    }
    std::atomic<bool> stop{false};
    Load(plain, stop, std::chrono::seconds(10)).Print("/api/stats, no retention");
    plain.Signal(SIGTERM);
    plain.Wait(std::chrono::seconds(60));
  }

  const std::string kept = Day(-static_cast<int>(keep)).substr(0, 10);
  const std::string old = "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM ad WHERE date < '" + kept +
                          "' LIMIT 1)) + (SELECT COUNT(*) FROM (SELECT 1 FROM position WHERE "
                          "date < '" + kept + "' LIMIT 1))";
  options.env["RETENTION_DAYS"] = std::to_string(keep);
  std::atomic<bool> stop{false};
  double retire_seconds = 0;
  {
    started = Clock::now();
    testsupport::ServerProcess server(options);
    if (!server.WaitHttpReady()) {
      std::fprintf(stderr, "the server did not start:\n%s", server.Log().c_str());
      return 1;
    }
    Latencies during;
    std::thread client([&] { during = Load(server, stop, std::chrono::minutes(30)); });
    while (Integer(path, old) != 0 && Clock::now() - started < std::chrono::minutes(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    retire_seconds = Seconds(Clock::now() - started);
    stop = true;
    client.join();
    during.Print("/api/stats, while retiring");
    std::printf("retired every record before %s in %.1f s (server start included)\n",
                kept.c_str(), retire_seconds);
    PrintFile("after retirement", path);
    server.Signal(SIGTERM);
    server.Wait(std::chrono::seconds(60));
  }
  PrintFile("after the server's end", path);
  std::printf("%s\n", bench::LoadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
