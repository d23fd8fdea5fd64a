// Soak: the real server executable under a fleet of simulated terminals
// (10,000 by default) and console-like REST traffic for a number of
// minutes, killed with SIGKILL halfway and started again on the same
// working directory and ports. Afterwards, for ads, receipts and sessions,
// every terminal's stored records are compared with its history up to the
// newest one stored: nothing held may be missing (lost) and nothing may be
// stored twice or stored without being held. The server's resident memory
// and thread count are sampled every interval and printed as a series.
// Figures and the check's counts are printed; the exit status is 1 when
// the check found a lost or doubled record.
//
// Usage: soak_bench [--terminals N] [--minutes M] [--interval S] [--backlog B]
//                   [--dir DIR] [--full-dir FULL [--full-seconds F]]
//                   [--database-url URL [--pg-restart CMD]]
//   N    the fleet (default 10000)
//   M    how long the fleet runs, the kill at half of it (default 10)
//   B    how many minutes of history each terminal holds at the start
//        (default 10); the history then runs on with the clock
//   S    UPDATE_REQUEST_INTERVAL of the server, also the sampling period
//        (default 60)
//   DIR  where the working directory goes (default bench-work/ in the
//        build tree)
//   FULL a directory on a small file system of its own (a tmpfs mounted
//        for the run: mount -t tmpfs -o size=256m tmpfs FULL); the
//        working directory goes there, and the file system is filled
//        for F seconds (default 30) at three quarters of the run
//   URL  an empty PostgreSQL database the server collects into instead of
//        store.db (DATABASE_URL)
//   CMD  a shell command that restarts that PostgreSQL server, run at
//        five eighths of the run (e.g. "runuser -u postgres -- pg_ctl -D
//        DATA -m fast restart")
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/parse.h"
#include "common/time.h"
#include "db/postgres/pq.h"
#include "fleet.h"
#include "fleet_bench.h"
#include "history.h"
#include "register.h"
#include "server_process.h"

namespace {

using bench::Check;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kSeed = 5;
constexpr size_t kStores = 20;
// Records a terminal sends per request: a backlog spans several cycles.
constexpr const char* kLimit = "100";

struct Options {
  bench::FleetFlags fleet{.terminals = {10000}};
  int minutes = 10;
  int interval = 60;
  int backlog = 10;
  std::string full_dir;
  int full_seconds = 30;
  std::string database_url;
  std::string pg_restart;
};

// The rows of sql, every column as text: from store.db, or from the
// PostgreSQL database when url is set.
std::vector<std::vector<std::string>> Rows(const std::string& db, const std::string& url,
                                           const std::string& sql) {
  if (url.empty()) return bench::Query(db, sql);
  std::unique_ptr<db::pg::Connection> conn;
  Check(db::pg::Connection::Open(url, &conn), "PostgreSQL");
  std::vector<std::vector<std::string>> out;
  Check(conn->Query(db::pg::Statement::Of(sql), {},
                    [&](const db::pg::Row& row) {
                      std::vector<std::string>& r = out.emplace_back();
                      for (int c = 0; c < row.size(); ++c) r.emplace_back(row.Text(c));
                      return common::Error();
                    }),
        "PostgreSQL query");
  return out;
}

// The kinds checked, with each stored record's identity: its date (a
// session's begin), and for a receipt its number of payments.
struct Checked {
  sim::Kind kind;
  const char* name;
  const char* select;  // cashid, identity; every row of the table
};
constexpr Checked kChecked[] = {
    {sim::Kind::kAd, "ads", "SELECT cashid, date FROM ad"},
    {sim::Kind::kDocument, "receipts",
     "SELECT d.cashid, d.date || ' payments ' || (SELECT COUNT(*) FROM document_payment p "
     "WHERE p.docid = d.id) FROM document d"},
    {sim::Kind::kIntervention, "interventions", "SELECT cashid, date FROM intervention"},
    {sim::Kind::kPosition, "positions", "SELECT cashid, date FROM position"},
    {sim::Kind::kSession, "sessions", "SELECT cashid, begin FROM session"},
};

// Fills the file system of dir with the file path until nothing more can
// be written; returns the bytes written.
uint64_t FillDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::vector<char> chunk(1 << 20, 'x');
  uint64_t written = 0;
  for (size_t size = chunk.size(); size >= 512; size /= 2) {
    ssize_t n;
    while ((n = ::write(fd, chunk.data(), size)) > 0) written += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return written;
}

std::string Identity(const sim::Record& r) {
  std::string text = common::FormatDb(r.time);
  if (r.stat.has_document()) {
    text += " payments " + std::to_string(r.stat.document().payments_size());
  }
  return text;
}

// The server's resident memory (VmRSS, KiB) and threads now; 0 when gone.
std::pair<long, long> RssAndThreads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long rss = 0, threads = 0;
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> rss;
    if (key == "Threads:") status >> threads;
  }
  return {rss, threads};
}

// Console-like requests, one every 200 ms in turn, until stopped: the
// lists, fleet statistics of the last day, one terminal's page, the
// console's entry page and the metrics. Counts answers and failures
// (connection refused while the server is down included).
class Console {
 public:
  explicit Console(std::string address)
      : address_(std::move(address)), thread_([this] { Loop(); }) {}
  ~Console() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t ok() const { return ok_; }
  uint64_t failed() const { return failed_; }

 private:
  void Loop() {
    const std::string day = R"({"from":")" +
                            common::FormatRfc3339(common::Time::FromUnixNanos(
                                common::Time::Now().UnixNanos() - 24 * common::kHour)) +
                            R"(","to":")" + common::FormatRfc3339(common::Time::Now()) + "\"}";
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"/api/cash/list", ""},     {"/api/store/list", ""}, {"/api/stats", day},
        {"/api/cash/1/stats", day}, {"/api/ad", day},        {"GET /", ""},
        {"GET /metrics", ""}};
    for (size_t i = 0; !stop_; ++i) {
      const auto& [target, body] = calls[i % calls.size()];
      const testsupport::HttpResponse r =
          target.starts_with("GET ") ? testsupport::HttpCall(address_, "GET", target.substr(4))
                                     : testsupport::PostJson(address_, target, body);
      (r.status == 200 ? ok_ : failed_)++;
      std::this_thread::sleep_for(milliseconds(200));
    }
  }

  const std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> ok_{0}, failed_{0};
  std::thread thread_;
};

// How many lines the server logged, and how many of them name a failure.
void PrintLogLines(const char* which, const testsupport::ServerProcess& server) {
  const std::string log = server.Log();
  size_t lines = 0, errors = 0, not_stored = 0;
  for (size_t at = 0, next; at < log.size(); at = next + 1) {
    next = log.find('\n', at);
    if (next == std::string::npos) next = log.size();
    const std::string_view line(log.data() + at, next - at);
    ++lines;
    if (line.find(" - ERROR - ") != std::string_view::npos) ++errors;
    if (line.find("Данные кассы не сохранены") != std::string_view::npos) ++not_stored;
  }
  std::printf("%s server's log: %zu lines, %zu errors, %zu of calls ended by a failed store\n",
              which, lines, errors, not_stored);
}

int Run(const Options& opt) {
  const size_t terminals = opt.fleet.terminals.front();
  const std::string workdir = (opt.full_dir.empty() ? opt.fleet.dir : opt.full_dir) + "/soak";
  const std::string filler = opt.full_dir + "/filler";
  std::filesystem::remove_all(workdir);
  std::filesystem::create_directories(workdir);
  const std::string db = workdir + "/store.db";
  std::map<std::string, std::string> env = {
      {"UPDATE_REQUEST_INTERVAL", std::to_string(opt.interval)}, {"UPDATE_REQUEST_LIMIT", kLimit}};
  if (!opt.database_url.empty()) env["DATABASE_URL"] = opt.database_url;
  std::unique_ptr<testsupport::ServerProcess> server = bench::StartServer(workdir, env);
  // The restarted server listens where the fleet and the console reconnect.
  env["SERVER_ADDRESS"] = server->http_address();
  env["GRPC_ADDRESS"] = server->grpc_address();

  std::vector<std::string> addresses;
  Check(sim::FleetAddresses("127.0.1.1", terminals, &addresses), "addresses");
  const auto registering = Clock::now();
  sim::RegisterTotals registered;
  Check(sim::RegisterTerminals(server->http_address(), addresses, kStores, &registered),
        "register");
  std::printf("registered %zu terminals in %.1f s\n", registered.added,
              std::chrono::duration<double>(Clock::now() - registering).count());

  // Histories began the backlog ago and run on with the clock: a backlog
  // first, then a steady trickle.
  sim::FleetOptions options = bench::AnsweringFleet(server->grpc_address(), kSeed, opt.backlog);
  options.reconnect_delay = milliseconds(2000);
  sim::Fleet fleet(options, addresses);
  Console console(server->http_address());

  const auto began = Clock::now();
  const auto end = began + std::chrono::minutes(opt.minutes);
  const auto kill_at = began + (end - began) / 2;
  auto next_sample = began;
  bool killed = false;
  const auto full_at = began + (end - began) * 3 / 4;
  Clock::time_point freed_at{};
  bool full_now = false;
  bool filled = false;
  const auto restart_at = began + (end - began) * 5 / 8;
  bool restarted = opt.pg_restart.empty();
  std::printf("%8s %10s %8s  (the server's resident memory and threads)\n", "minute", "rss MiB",
              "threads");
  while (Clock::now() < end) {
    fleet.Tick();
    if (!killed && Clock::now() >= kill_at) {
      server->Signal(SIGKILL);
      server->Wait();
      PrintLogLines("killed", *server);
      std::printf("%8.1f  kill -9, restart\n",
                  std::chrono::duration<double>(Clock::now() - began).count() / 60);
      server = bench::StartServer(workdir, env);
      killed = true;
    }
    if (!restarted && Clock::now() >= restart_at) {
      const int rc = std::system(opt.pg_restart.c_str());
      std::printf("%8.1f  PostgreSQL restarted (status %d)\n",
                  std::chrono::duration<double>(Clock::now() - began).count() / 60, rc);
      restarted = true;
    }
    if (!opt.full_dir.empty() && !filled && Clock::now() >= full_at) {
      const uint64_t bytes = FillDisk(filler);
      std::printf("%8.1f  disk full (%.1f MiB written to fill it) for %d s\n",
                  std::chrono::duration<double>(Clock::now() - began).count() / 60,
                  static_cast<double>(bytes) / (1 << 20), opt.full_seconds);
      freed_at = Clock::now() + std::chrono::seconds(opt.full_seconds);
      full_now = true;
      filled = true;
    }
    if (full_now && Clock::now() >= freed_at) {
      std::filesystem::remove(filler);
      std::printf("%8.1f  disk freed\n",
                  std::chrono::duration<double>(Clock::now() - began).count() / 60);
      full_now = false;
    }
    if (Clock::now() >= next_sample) {
      const auto [rss, threads] = RssAndThreads(server->pid());
      std::printf("%8.1f %10.1f %8ld\n",
                  std::chrono::duration<double>(Clock::now() - began).count() / 60, rss / 1024.0,
                  threads);
      std::fflush(stdout);
      next_sample += std::chrono::seconds(opt.interval);
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  console.Stop();
  fleet.Stop(milliseconds(10000));
  server->Signal(SIGTERM);
  const int status = server->Wait(milliseconds(60000));
  PrintLogLines("restarted", *server);

  const sim::FleetTotals totals = fleet.Totals();
  std::printf(
      "fleet: connects=%llu connect_failures=%llu requests=%llu; console: %llu answered, "
      "%llu failed; server exit status %d\n",
      static_cast<unsigned long long>(totals.connects),
      static_cast<unsigned long long>(totals.connect_failures),
      static_cast<unsigned long long>(totals.requests),
      static_cast<unsigned long long>(console.ok()),
      static_cast<unsigned long long>(console.failed()), status);

  // The check, against what each terminal holds up to its newest stored
  // record of the kind (the server asks for what follows that one).
  std::map<std::string, size_t> index_of;  // address -> history index
  for (size_t i = 0; i < addresses.size(); ++i) index_of[addresses[i]] = i;
  std::map<int64_t, size_t> terminal_of;  // cashid -> history index
  for (const auto& row : Rows(db, opt.database_url, "SELECT cashid, address FROM cash")) {
    terminal_of[std::stoll(row[0])] = index_of.at(row[1]);
  }
  uint64_t lost_total = 0, doubled_total = 0;
  for (const Checked& c : kChecked) {
    std::vector<std::vector<std::string>> stored(terminals);
    for (const auto& row : Rows(db, opt.database_url, c.select)) {
      stored[terminal_of.at(std::stoll(row[0]))].push_back(row[1]);
    }
    uint64_t kept = 0, lost = 0, doubled = 0;
    for (size_t i = 0; i < terminals; ++i) {
      std::vector<std::string>& mine = stored[i];
      if (mine.empty()) continue;
      std::sort(mine.begin(), mine.end());
      kept += mine.size();
      const common::Time newest = common::ParseDb(mine.back().substr(0, mine.back().find(" p")));
      sim::History history(kSeed, i, options.terminal.start);
      std::vector<std::string> held;
      for (const sim::Record& r : history.Through(c.kind, newest)) held.push_back(Identity(r));
      std::sort(held.begin(), held.end());
      std::vector<std::string> missing, extra;
      std::set_difference(held.begin(), held.end(), mine.begin(), mine.end(),
                          std::back_inserter(missing));
      std::set_difference(mine.begin(), mine.end(), held.begin(), held.end(),
                          std::back_inserter(extra));
      lost += missing.size();
      doubled += extra.size();
    }
    std::printf("%-9s stored %llu, lost %llu, stored twice or never held %llu\n", c.name,
                static_cast<unsigned long long>(kept), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(doubled));
    lost_total += lost;
    doubled_total += doubled;
  }
  return lost_total == 0 && doubled_total == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  auto set = [&](const std::string& name, const std::string& v) {
    for (auto [flag, text] : {std::pair{"full-dir", &opt.full_dir},
                              {"database-url", &opt.database_url},
                              {"pg-restart", &opt.pg_restart}}) {
      if (name == flag) {
        *text = v;
        return true;
      }
    }
    const std::optional<int64_t> n = common::ParseInt64(v);
    if (!n || *n <= 0 || *n > 24 * 60) return false;
    for (auto [flag, number] : {std::pair{"minutes", &opt.minutes},
                                {"full-seconds", &opt.full_seconds},
                                {"interval", &opt.interval},
                                {"backlog", &opt.backlog}}) {
      if (name == flag) {
        *number = static_cast<int>(*n);
        return true;
      }
    }
    return false;
  };
  if (!bench::ParseFlags(argc, argv, &opt.fleet, set)) {
    std::fputs(
        "usage: soak_bench [--terminals N] [--minutes M] [--interval S] [--backlog B] "
        "[--dir DIR] [--full-dir FULL [--full-seconds F]] [--database-url URL [--pg-restart "
        "CMD]]\n",
        stderr);
    return 2;
  }
  bench::PrepareFleetRun(opt.fleet.dir);
  return Run(opt);
}
