// Ingestion over gRPC: the real server executable fed by scostat-sim with
// N terminals at once (100, 1,000 and 10,000 by default), each pushing its
// share of records and then ending its sending side. Prints, per N, the
// records stored per second, the server's peak thread count and peak
// resident memory, the bare SQLite insert rate measured just before in the
// same directory (same statements and connection settings) and the ratio
// of the two, and whether every record sent was stored exactly once. The
// stored rate is the steady one: the store.db row count sampled while it
// rose from 10 % to 90 % of the records sent.
// Figures only: nothing is asserted.
//
// Usage: collection_ingest_bench [--terminals 100,1000,10000] [--seconds S] [--dir DIR]
//   S    the wanted length of each run (default 20): each terminal pushes
//        about S seconds' worth of the bare rate divided among the terminals
//        (at least one record); a run is cut off after 10 S + 60 seconds.
//        The bare rate is measured for S/4 seconds before and after.
//   DIR  where the working directories go (default the system's temp
//        directory).
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_insert.h"
#include "db/storage.h"
#include "fleet.h"
#include "server_process.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::vector<size_t> terminals = {100, 1000, 10000};
  double seconds = 20;
  fs::path dir = fs::temp_directory_path();
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void Check(const common::Error& err, const char* what) {
  if (err) Fail(std::string(what) + ": " + err.Message());
}

std::string ExecutableDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// Samples, every 50 ms until stopped: the server's thread count and peak
// resident memory (/proc/<pid>/status), and the number of records stored
// (the largest row id of each collected table, read over a connection of
// its own).
class Probe {
 public:
  Probe(pid_t pid, std::string db) : pid_(pid), db_(std::move(db)), thread_([this] { Loop(); }) {}
  ~Probe() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int peak_threads() const { return peak_threads_; }
  // VmHWM: the kernel's own peak of the resident set.
  long peak_rss_kib() const { return peak_rss_kib_; }
  // Records per second while the stored count rose from 10 % to 90 % of
  // total: the steady rate, without the start and the tail.
  double SteadyRate(int64_t total) const {
    double t10 = -1, t90 = -1;
    for (const auto& [t, n] : stored_) {
      if (t10 < 0 && n * 10 >= total) t10 = t;
      if (t90 < 0 && n * 10 >= total * 9) t90 = t;
    }
    return (t10 >= 0 && t90 > t10) ? 0.8 * static_cast<double>(total) / (t90 - t10) : 0;
  }

 private:
  void Loop() {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(db_.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(conn,
                       "SELECT (SELECT IFNULL(MAX(id), 0) FROM ad) + (SELECT IFNULL(MAX(id), 0) "
                       "FROM document) + (SELECT IFNULL(MAX(id), 0) FROM intervention) + "
                       "(SELECT IFNULL(MAX(id), 0) FROM position) + (SELECT IFNULL(MAX(id), 0) "
                       "FROM session)",
                       -1, &count, nullptr);
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
      SampleProcess();
      if (sqlite3_step(count) == SQLITE_ROW) {
        stored_.emplace_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            sqlite3_column_int64(count, 0));
      }
      sqlite3_reset(count);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_finalize(count);
    sqlite3_close(conn);
  }
  void SampleProcess() {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string key;
      long value = 0;
      fields >> key >> value;
      if (key == "Threads:") peak_threads_ = std::max<int>(peak_threads_, static_cast<int>(value));
      if (key == "VmHWM:") peak_rss_kib_ = std::max(peak_rss_kib_.load(), value);
    }
  }

  pid_t pid_;
  std::string db_;
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_threads_{0};
  std::atomic<long> peak_rss_kib_{0};
  // (seconds since start, records stored); read after Stop.
  std::vector<std::pair<double, int64_t>> stored_;
  std::thread thread_;
};

// Registers the terminals in one transaction: the schema first, made the
// server's way.
void RegisterTerminals(const std::string& path, const std::vector<std::string>& addresses) {
  {
    std::unique_ptr<db::Storage> storage;
    Check(db::NewSqlite3(path, &storage), "schema");
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("open " + path);
  auto exec = [db](const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      Fail(sql.substr(0, 80) + ": " + (msg ? msg : "?"));
    }
  };
  exec("BEGIN");
  exec("INSERT INTO store (name) VALUES ('Магазин')");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO cash (name, storeid, address) VALUES (?, 1, ?)", -1, &insert,
                     nullptr);
  for (size_t i = 0; i < addresses.size(); ++i) {
    std::string name = "Касса " + std::to_string(i + 1);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, addresses[i].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec("COMMIT");
  sqlite3_close(db);
}

int64_t Count(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// Runs scostat-sim to its end; its stdout.
std::string RunSimulator(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
  std::string bin = ExecutableDir() + "/scostat-sim";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv{bin.data()};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("scostat-sim failed");
  return text;
}

// The key=value pairs of the simulator's "итог:" line.
std::map<std::string, std::string> Summary(const std::string& output) {
  std::map<std::string, std::string> values;
  size_t at = output.rfind("итог:");
  if (at == std::string::npos) Fail("no summary from scostat-sim");
  std::istringstream line(output.substr(at + std::string("итог:").size()));
  std::string pair;
  while (line >> pair) {
    size_t eq = pair.find('=');
    if (eq != std::string::npos) values[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return values;
}

void RunOne(const Options& opt, size_t terminals) {
  testsupport::TempDir work_root;
  const std::string work = work_root.path();

  // The bare rate before and after the run, averaged: the disk is shared.
  bench::Rate bare_before, bare_after;
  Check(bench::BareInsertRate(work + "/bare1.db", 1000000, opt.seconds / 4, &bare_before), "bare");

  std::vector<std::string> addresses;
  Check(sim::FleetAddresses("127.0.1.1", terminals, &addresses), "addresses");
  RegisterTerminals(work + "/store.db", addresses);

  const uint64_t push = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::llround(bare_before.PerSecond() * opt.seconds / terminals)));
  const int cutoff = static_cast<int>(opt.seconds * 10 + 60);

  testsupport::ServerProcess server(testsupport::ServerOptions{
      .workdir = work, .env = {{"LOG_LEVEL", "info"}, {"LOG_FILE", "/dev/null"}}});
  if (!server.WaitForLog("Запуск gRPC сервера")) Fail("server did not start:\n" + server.Log());
  Probe probe(server.pid(), work + "/store.db");

  std::string output =
      RunSimulator({"--server", server.grpc_address(), "--terminals", std::to_string(terminals),
                    "--first-address", "127.0.1.1", "--start", "2024-01-01T00:00:00Z", "--push",
                    std::to_string(push), "--close-after-push", "--no-answer", "--reconnect", "0",
                    "--duration", std::to_string(cutoff)});
  probe.Stop();
  server.Signal(SIGTERM);
  server.Wait(std::chrono::milliseconds(60000));
  Check(bench::BareInsertRate(work + "/bare2.db", 1000000, opt.seconds / 4, &bare_after), "bare");
  const double bare = (bare_before.PerSecond() + bare_after.PerSecond()) / 2;

  std::map<std::string, std::string> sum = Summary(output);
  const uint64_t sent = std::stoull(sum["sent"]);
  const double seconds = std::stod(sum["seconds"]);
  const std::string db = work + "/store.db";
  struct Table {
    const char* kind;
    const char* table;
    const char* key;
  } tables[] = {{"ads", "ad", "cashid, date"},
                {"documents", "document", "cashid, date"},
                {"interventions", "intervention", "cashid, date"},
                {"positions", "position", "cashid, date"},
                {"sessions", "session", "cashid, begin"}};
  bool once = true;
  std::string mismatch;
  for (const Table& t : tables) {
    int64_t rows = Count(db, std::string("SELECT COUNT(*) FROM ") + t.table);
    int64_t distinct = Count(db, std::string("SELECT COUNT(*) FROM (SELECT DISTINCT ") + t.key +
                                     " FROM " + t.table + ")");
    int64_t want = std::stoll(sum[t.kind]);
    if (rows != want || distinct != rows) {
      once = false;
      mismatch += std::string(" ") + t.table + ": sent " + std::to_string(want) + ", stored " +
                  std::to_string(rows) + " (" + std::to_string(distinct) + " distinct);";
    }
  }
  const double steady = probe.SteadyRate(static_cast<int64_t>(sent));
  std::printf(
      "terminals %6zu | connected %6s in %6s s | %7llu records in %7.2f s | steady %7.1f "
      "stored/s | bare %7.1f rec/s (%.1f, %.1f) | ratio %.3f | server peak threads %3d, peak RSS "
      "%6.1f MiB | each record stored once: %s%s\n",
      terminals, sum["connects"].c_str(), sum["connect_seconds"].c_str(),
      static_cast<unsigned long long>(sent), seconds, steady, bare, bare_before.PerSecond(),
      bare_after.PerSecond(), bare > 0 ? steady / bare : 0.0, probe.peak_threads(),
      static_cast<double>(probe.peak_rss_kib()) / 1024, once ? "yes" : "NO", mismatch.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--terminals") {
      opt.terminals.clear();
      std::istringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) opt.terminals.push_back(std::stoul(item));
    } else if (flag == "--seconds") {
      opt.seconds = std::stod(value);
    } else if (flag == "--dir") {
      opt.dir = value;
    } else {
      std::fprintf(stderr, "usage: %s [--terminals 100,1000,10000] [--seconds S] [--dir DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  // The server and the simulator inherit the limit: a socket per terminal.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::setenv("SCOSTAT_BIN_DIR", ExecutableDir().c_str(), 1);
  ::setenv("TMPDIR", opt.dir.c_str(), 1);

  std::printf(
      "gRPC ingestion: scostat-sim terminals push records to the server, then end their "
      "sending side; bare = SQLite autocommit inserts of the same records with the same "
      "statements and connection settings, in the same directory just before\n");
  for (size_t n : opt.terminals) RunOne(opt, n);
  return 0;
}
