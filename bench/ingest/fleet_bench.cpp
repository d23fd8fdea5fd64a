/*
 * Turns command-line pairs into settings, prepares limits and environment variables, launches
 * servers and measures them from outside. The environment is set first, because servers inherit it
 * when they start. A Probe then samples on its own thread, reading /proc and counting rows through
 * a Counter that hides which database is behind it. Its samples are plain data without a lock, so
 * Stop has to join the thread before SteadyRate walks them. Setup failures end the process through
 * Fail, while a failed count is just reported to the caller.
 */
#include "fleet_bench.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/time.h"

namespace bench {

namespace fs = std::filesystem;

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void Check(const common::Error& err, const char* what) {
  if (err) Fail(std::string(what) + ": " + err.Message());
}

bool ParseFlags(int argc, char** argv, FleetFlags* fleet,
                const std::function<bool(const std::string& name, const std::string& value)>& set) {
  // The program name plus whole pairs makes argc odd; an even count means some flag has no value.
  if (argc % 2 == 0) return false;
  fleet->dir = DefaultWorkRoot();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag.rfind("--", 0) != 0) return false;
    if (flag == "--terminals") {
      // The given list replaces the default sizes instead of adding to them.
      fleet->terminals.clear();
      std::istringstream items(value);
      std::string item;
      while (std::getline(items, item, ',')) fleet->terminals.push_back(std::stoul(item));
    } else if (flag == "--dir") {
      fleet->dir = value;
    } else if (!set(flag.substr(2), value)) {
      return false;
    }
  }
  return true;
}

std::string ExecutableDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

std::string DefaultWorkRoot() { return fs::path(ExecutableDir()).parent_path() / "bench-work"; }

namespace {

// "ext4 /dev/sda1 mounted on /": the mount that holds path.
std::string FileSystemOf(const fs::path& path) {
  const std::string target = fs::canonical(path).string();
  std::ifstream mounts("/proc/self/mounts");
  std::string line, best_point, best;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    fields >> device >> point >> type;
    // The slash test keeps a mount on /data from claiming /database/x, while /data/x still
    // matches.
    const bool holds = target == point || point == "/" ||
                       (target.rfind(point, 0) == 0 && target[point.size()] == '/');
    // The longest mount point is the closest one. On equal length the later line wins, since a
    // later mount on the same point covers the earlier.
    if (holds && point.size() >= best_point.size()) {
      best_point = point;
      best = type + " " + device + " mounted on " + point;
    }
  }
  return best.empty() ? "unknown" : best;
}

}  // namespace

void PrepareFleetRun(const std::string& root) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::setenv("SCOSTAT_BIN_DIR", ExecutableDir().c_str(), 1);
  std::error_code ec;
  // The directory must exist before FileSystemOf runs, because fs::canonical throws on a missing
  // path.
  fs::create_directories(root, ec);
  if (ec) Fail("cannot create " + root + ": " + ec.message());
  ::setenv("TMPDIR", root.c_str(), 1);
  std::printf("working directories under %s (%s); open files limit %llu\n", root.c_str(),
              FileSystemOf(root).c_str(), static_cast<unsigned long long>(limit.rlim_cur));
}

std::unique_ptr<testsupport::ServerProcess> StartServer(const std::string& workdir,
                                                        std::map<std::string, std::string> env) {
  // emplace leaves an existing key alone, so a caller's LOG_LEVEL of debug survives these
  // defaults.
  env.emplace("LOG_LEVEL", "info");
  env.emplace("LOG_FILE", "/dev/null");
  auto server = std::make_unique<testsupport::ServerProcess>(
      testsupport::ServerOptions{.workdir = workdir, .env = std::move(env)});
  if (!server->WaitForLog("Запуск gRPC сервера")) Fail("server did not start:\n" + server->Log());
  return server;
}

Counter::Counter(const Database& db) {
  if (!db.url.empty()) {
    Check(db::pg::Connection::Open(db.url, &pg_), "connect to PostgreSQL");
    return;
  }
  if (sqlite3_open_v2(db.path.c_str(), &sqlite_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail("open " + db.path + ": " + sqlite3_errmsg(sqlite_));
  }
  // A count that meets a lock held by the server retries for up to 5 seconds before it fails.
  sqlite3_busy_timeout(sqlite_, 5000);
}

// With PostgreSQL sqlite_ stays null, and sqlite3_close does nothing on null.
Counter::~Counter() { sqlite3_close(sqlite_); }

bool Counter::Count(const std::string& sql, int64_t* out) {
  if (pg_) {
    bool read = false;
    common::Error err = pg_->Query(db::pg::Statement::Of(sql), {}, [&](const db::pg::Row& row) {
      // Later rows are ignored; a result without rows leaves read false, so Count fails and *out
      // is untouched.
      if (!read) *out = std::stoll(std::string(row.Text(0)));
      read = true;
      return common::Error();
    });
    return !err && read;
  }
  sqlite3_stmt* st = nullptr;
  bool read = sqlite3_prepare_v2(sqlite_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW;
  if (read) *out = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return read;
}

// thread_ is declared last in the class, so the flags, peaks and stored_ are already constructed
// when Loop starts using them.
Probe::Probe(std::vector<pid_t> pids, Database db)
    : pids_(std::move(pids)), db_(std::move(db)), thread_([this] { Loop(); }) {}

Probe::~Probe() { Stop(); }

// Can be called again, as the destructor does after an explicit Stop: a joined thread is no longer
// joinable.
void Probe::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// With total 1000 and samples (1 s, 50), (2 s, 120), (4 s, 520), (6 s, 930), the window opens at
// 120 and closes at 930: 810 records in 4 s, or 202.5 per second. Without two distinct points in
// the window the result is 0.
double Probe::SteadyRate(int64_t total) const {
  double t10 = -1, t_end = -1;
  int64_t n10 = 0, n_end = 0, last = -1;
  for (const auto& [t, n] : stored_) {
    if (t10 < 0 && n * 10 >= total) t10 = t, n10 = n;
    // Just a rise moves the end, so a count that stalls below 90 % doesn't stretch the window with
    // idle time.
    if (t10 >= 0 && n > last) t_end = t, n_end = n;
    last = n;
    if (n * 10 >= total * 9) break;
  }
  return (t10 >= 0 && t_end > t10) ? static_cast<double>(n_end - n10) / (t_end - t10) : 0;
}

void Probe::Loop() {
  Counter counter(db_);
  // The largest ids stand in for row counts, sparing a full count every 50 ms. COALESCE matters
  // because one empty table would otherwise make the whole sum NULL.
  const std::string stored =
      "SELECT (SELECT COALESCE(MAX(id), 0) FROM ad) + (SELECT COALESCE(MAX(id), 0) FROM "
      "document) + (SELECT COALESCE(MAX(id), 0) FROM intervention) + (SELECT COALESCE(MAX(id), "
      "0) FROM position) + (SELECT COALESCE(MAX(id), 0) FROM session)";
  const auto start = std::chrono::steady_clock::now();
  while (!stop_) {
    SampleProcesses();
    int64_t n = 0;
    if (counter.Count(stored, &n)) {
      stored_.emplace_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Probe::SampleProcesses() {
  for (pid_t pid : pids_) {
    // If the process has gone, the file doesn't open, the loop reads nothing and the earlier peaks
    // stand.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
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
}

std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail("open " + path + ": " + sqlite3_errmsg(db));
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    Fail(sql + ": " + sqlite3_errmsg(db));
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* text = sqlite3_column_text(st, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

Spread SpreadOf(std::vector<double> sample) {
  if (sample.empty()) return {};
  std::sort(sample.begin(), sample.end());
  auto at = [&](double q) {
    // Nearest rank: of 200 sorted values, q = 0.99 gives ceil(198) - 1 = 197, the 198th smallest.
    // The result is a measured value, not an interpolation.
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(sample.size()))) - 1;
    return sample[std::min(i, sample.size() - 1)];
  };
  return Spread{at(0.50), at(0.99), sample.back()};
}

sim::FleetOptions AnsweringFleet(const std::string& grpc_address, uint64_t seed,
                                 int64_t backlog_minutes) {
  const int64_t now = common::Time::Now().UnixNanos();
  sim::FleetOptions options;
  options.terminal.server = grpc_address;
  options.terminal.seed = seed;
  // Cuts the clock to the whole minute before going back: at 12:34:56 with a backlog of 30 the
  // histories start at 12:04:00.
  options.terminal.start = common::Time::FromUnixNanos(now - now % common::kMinute -
                                                       backlog_minutes * common::kMinute);
  options.terminal.answer = true;
  return options;
}

}  // namespace bench
