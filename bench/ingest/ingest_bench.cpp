// Ingestion over gRPC: the real server executable fed by scostat-sim with
// N terminals at once (100, 1,000 and 10,000 by default), each pushing its
// share of records and then ending its sending side. Prints, per N, the
// records stored per second, the server's peak thread count and peak
// resident memory, two bare SQLite insert rates measured in the same
// directory just before and after (same statements and connection settings,
// write-ahead log: one record per transaction, and 1,000 per transaction)
// with the ratio to each, and whether every record sent was stored exactly
// once. The stored rate is the steady one: the store.db row count sampled
// while it rose from 10 % to 90 % of the records sent. During the run of
// REST terminals, a client asks POST /api/cash/list every 20 ms over one
// keep-alive connection and the latency of its answers is printed.
// Figures only: nothing is asserted.
//
// With --database-url the servers store in that PostgreSQL database
// (DATABASE_URL) instead of store.db, and the stored records are read back
// from it; the bare loops stay SQLite's, so only the records to push are
// sized by them and no ratio is printed. With --processes 2 two servers
// share that database, each fed by a simulator of its own with half the
// fleet, both at once; the stored rate is that of the database, the sum of
// both servers'. --pool N gives each server N connections (DATABASE_POOL;
// the server's default when not given).
//
// Usage: collection_ingest_bench [--terminals 100,1000,10000] [--seconds S] [--dir DIR]
//                                [--rest-during REST] [--database-url URL]
//                                [--processes 1|2] [--pool N]
//   S     the wanted length of each run (default 20): each terminal pushes
//         about S seconds' worth of the bare one-per-transaction rate
//         divided among the terminals (at least one record); a run is cut
//         off after 10 S + 60 seconds. Each bare rate is measured for S/8
//         seconds before and after.
//   DIR   where the working directories go (default bench-work/ in the
//         build tree: on disk, as in production).
//   REST  the fleet size during whose run REST latency is measured
//         (default 1000; 0: never), asked of the first server.
//   URL   a PostgreSQL database that is empty (no scostat schema yet): one
//         fleet size per run, the terminals are registered in it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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
#include "db/postgres/open.h"
#include "db/sqlite/open.h"
#include "db/storage.h"
#include "fleet.h"
#include "fleet_bench.h"
#include "server_process.h"

namespace {

using bench::Check;
using bench::Fail;

struct Options {
  bench::FleetFlags fleet;
  double seconds = 20;
  size_t rest_during = 1000;
  std::string database_url;
  int processes = 1;
  std::string pool;  // DATABASE_POOL; empty: the server's default
};

// Asks POST /api/cash/list (body {}) of the server every 20 ms over one
// keep-alive connection until stopped, timing each answer; a failed
// exchange is counted and the connection made anew.
class RestLatency {
 public:
  explicit RestLatency(std::string address)
      : address_(std::move(address)), thread_([this] { Loop(); }) {}
  ~RestLatency() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Read after Stop.
  const std::vector<double>& millis() const { return millis_; }
  uint64_t failures() const { return failures_; }

 private:
  void Loop() {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    namespace http = beast::http;
    using Clock = std::chrono::steady_clock;
    asio::io_context ioc;
    const size_t colon = address_.rfind(':');
    const auto endpoints =
        asio::ip::tcp::resolver(ioc).resolve(address_.substr(0, colon), address_.substr(colon + 1));
    std::unique_ptr<beast::tcp_stream> stream;
    http::request<http::string_body> request{http::verb::post, "/api/cash/list", 11};
    request.set(http::field::host, address_);
    request.set(http::field::content_type, "application/json");
    request.body() = "{}";
    request.prepare_payload();
    beast::flat_buffer buffer;
    for (auto next = Clock::now(); !stop_; next += std::chrono::milliseconds(20)) {
      std::this_thread::sleep_until(next);
      try {
        if (!stream) {
          stream = std::make_unique<beast::tcp_stream>(ioc);
          stream->connect(endpoints);
        }
        stream->expires_after(std::chrono::seconds(30));
        const auto sent = Clock::now();
        http::write(*stream, request);
        http::response<http::string_body> response;
        http::read(*stream, buffer, response);
        if (response.result() != http::status::ok) ++failures_;
        millis_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (!response.keep_alive()) stream.reset();
      } catch (const std::exception&) {
        ++failures_;
        stream.reset();
        buffer.clear();
      }
    }
  }

  const std::string address_;
  std::atomic<bool> stop_{false};
  std::vector<double> millis_;
  uint64_t failures_ = 0;
  std::thread thread_;
};

// Registers the terminals through the storage the servers will open, which
// makes its schema.
void RegisterTerminals(const bench::Database& where, const std::vector<std::string>& addresses) {
  std::unique_ptr<db::Storage> storage;
  Check(where.url.empty() ? db::NewSqlite3(where.path, &storage)
                          : db::NewPostgres(where.url, &storage),
        "open the storage");
  for (size_t i = 0; i < addresses.size(); ++i) {
    db::CashWithStore cash;
    Check(
        storage->CashWithStoreAdd("Касса " + std::to_string(i + 1), "Магазин", addresses[i], &cash),
        "register a terminal");
  }
}

// Runs scostat-sim to its end; its stdout.
std::string RunSimulator(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
  std::string bin = bench::ExecutableDir() + "/scostat-sim";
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

// The simulators' summaries together: counts summed, connect_seconds and
// seconds the longest.
std::map<std::string, std::string> Merged(
    const std::vector<std::map<std::string, std::string>>& all) {
  std::map<std::string, double> values;
  for (const auto& one : all) {
    for (const auto& [key, value] : one) {
      const double v = std::stod(value);
      values[key] =
          key.find("seconds") == std::string::npos ? values[key] + v : std::max(values[key], v);
    }
  }
  std::map<std::string, std::string> merged;
  for (const auto& [key, v] : values) {
    char text[32];
    std::snprintf(text, sizeof text, key.find("seconds") == std::string::npos ? "%.0f" : "%.3f", v);
    merged[key] = text;
  }
  return merged;
}

// The bare loops: one record per transaction, and 1,000 per transaction.
constexpr uint64_t kBarePerTransaction[] = {1, 1000};

// The bare rate of each loop, measured for seconds in the directory.
std::vector<double> BareRates(const std::string& dir, const char* name, double seconds) {
  std::vector<double> rates;
  for (uint64_t per : kBarePerTransaction) {
    bench::Rate rate;
    Check(bench::BareInsertRate(dir + "/" + name + std::to_string(per) + ".db", per, 100000000,
                                seconds, &rate),
          "bare");
    rates.push_back(rate.PerSecond());
  }
  return rates;
}

void RunOne(const Options& opt, size_t terminals) {
  testsupport::TempDir work_root;
  const std::string work = work_root.path();
  const bool sqlite = opt.database_url.empty();
  const bench::Database where{.path = work + "/store.db", .url = opt.database_url};

  // The bare rates before and after the run, averaged: the disk is shared.
  const std::vector<double> bare_before = BareRates(work, "bare-before-", opt.seconds / 8);

  std::vector<std::string> addresses;
  Check(sim::FleetAddresses("127.0.1.1", terminals, &addresses), "addresses");
  RegisterTerminals(where, addresses);

  const uint64_t push = std::max<uint64_t>(
      1, static_cast<uint64_t>(std::llround(bare_before[0] * opt.seconds / terminals)));
  const int cutoff = static_cast<int>(opt.seconds * 10 + 60);

  // One server a process, each in a working directory of its own (the
  // first in work itself, where store.db is), fed by a simulator with its
  // share of the fleet from its first address on.
  std::vector<std::unique_ptr<testsupport::ServerProcess>> servers;
  std::vector<pid_t> pids;
  std::map<std::string, std::string> env;
  if (!sqlite) env["DATABASE_URL"] = opt.database_url;
  if (!opt.pool.empty()) env["DATABASE_POOL"] = opt.pool;
  for (int i = 0; i < opt.processes; ++i) {
    std::string dir = work;
    if (i > 0) {
      dir += "/server" + std::to_string(i + 1);
      std::filesystem::create_directory(dir);
    }
    servers.push_back(bench::StartServer(dir, env));
    pids.push_back(servers.back()->pid());
  }
  bench::Probe probe(pids, where);
  std::unique_ptr<RestLatency> rest;
  if (terminals == opt.rest_during)
    rest = std::make_unique<RestLatency>(servers[0]->http_address());

  std::vector<std::string> outputs(servers.size());
  std::vector<std::thread> simulators;
  for (size_t i = 0; i < servers.size(); ++i) {
    const size_t first = terminals * i / servers.size();
    const size_t count = terminals * (i + 1) / servers.size() - first;
    simulators.emplace_back([&, i, first, count] {
      outputs[i] = RunSimulator({"--server", servers[i]->grpc_address(), "--terminals",
                                 std::to_string(count), "--first-address", addresses[first],
                                 "--start", "2024-01-01T00:00:00Z", "--push", std::to_string(push),
                                 "--close-after-push", "--no-answer", "--reconnect", "0",
                                 "--duration", std::to_string(cutoff)});
    });
  }
  for (std::thread& t : simulators) t.join();
  if (rest) rest->Stop();
  probe.Stop();
  for (auto& server : servers) server->Signal(SIGTERM);
  for (auto& server : servers) server->Wait(std::chrono::milliseconds(60000));
  const std::vector<double> bare_after =
      sqlite ? BareRates(work, "bare-after-", opt.seconds / 8) : std::vector<double>{};

  std::vector<std::map<std::string, std::string>> summaries;
  for (const std::string& output : outputs) summaries.push_back(Summary(output));
  std::map<std::string, std::string> sum = Merged(summaries);
  const uint64_t sent = std::stoull(sum["sent"]);
  const double seconds = std::stod(sum["seconds"]);
  struct Table {
    const char* kind;
    const char* table;
    const char* key;
  } tables[] = {{"ads", "ad", "cashid, date"},
                {"documents", "document", "cashid, date"},
                {"interventions", "intervention", "cashid, date"},
                {"positions", "position", "cashid, date"},
                {"sessions", "session", "cashid, begin"}};
  bench::Counter counter(where);
  auto count = [&counter](const std::string& sql) {
    int64_t n = 0;
    if (!counter.Count(sql, &n)) Fail("cannot read: " + sql);
    return n;
  };
  bool once = true;
  std::string mismatch;
  for (const Table& t : tables) {
    int64_t rows = count(std::string("SELECT COUNT(*) FROM ") + t.table);
    int64_t distinct = count(std::string("SELECT COUNT(*) FROM (SELECT DISTINCT ") + t.key +
                             " FROM " + t.table + ") AS keys");
    int64_t want = std::stoll(sum[t.kind]);
    if (rows != want || distinct != rows) {
      once = false;
      mismatch += std::string(" ") + t.table + ": sent " + std::to_string(want) + ", stored " +
                  std::to_string(rows) + " (" + std::to_string(distinct) + " distinct);";
    }
  }
  const double steady = probe.SteadyRate(static_cast<int64_t>(sent));
  std::printf(
      "%s%s, %d process%s | terminals %6zu | connected %6s in %6s s | %8llu records in %7.2f s | "
      "steady %8.1f stored/s | server peak threads %3d, peak RSS %6.1f MiB | each record "
      "stored once: %s%s\n",
      sqlite ? "SQLite" : "PostgreSQL", opt.pool.empty() ? "" : (" pool " + opt.pool).c_str(),
      opt.processes, opt.processes > 1 ? "es" : "", terminals, sum["connects"].c_str(),
      sum["connect_seconds"].c_str(), static_cast<unsigned long long>(sent), seconds, steady,
      probe.peak_threads(), static_cast<double>(probe.peak_rss_kib()) / 1024, once ? "yes" : "NO",
      mismatch.c_str());
  if (!sqlite) std::printf("    bare loops: SQLite only\n");
  for (size_t i = 0; i < bare_after.size(); ++i) {
    const double bare = (bare_before[i] + bare_after[i]) / 2;
    std::printf(
        "    bare WAL, %4llu per transaction: %9.1f rec/s (before %.1f, after %.1f) | "
        "ratio %.3f\n",
        static_cast<unsigned long long>(kBarePerTransaction[i]), bare, bare_before[i],
        bare_after[i], bare > 0 ? steady / bare : 0.0);
  }
  if (rest) {
    const bench::Spread ms = bench::SpreadOf(rest->millis());
    std::printf(
        "    POST /api/cash/list during the push: %zu answers, %llu failures | latency "
        "p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
        rest->millis().size(), static_cast<unsigned long long>(rest->failures()), ms.p50, ms.p99,
        ms.max);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  auto set = [&](const std::string& name, const std::string& value) {
    if (name == "seconds") {
      opt.seconds = std::stod(value);
    } else if (name == "rest-during") {
      opt.rest_during = std::stoul(value);
    } else if (name == "database-url") {
      opt.database_url = value;
    } else if (name == "processes") {
      opt.processes = std::stoi(value);
    } else if (name == "pool") {
      opt.pool = value;
    } else {
      return false;
    }
    return true;
  };
  // Two servers share only a PostgreSQL database, which has to be empty
  // for each fleet.
  const bool parsed = bench::ParseFlags(argc, argv, &opt.fleet, set) &&
                      (opt.processes == 1 || opt.processes == 2) &&
                      (opt.processes == 1 || !opt.database_url.empty()) &&
                      (opt.database_url.empty() || opt.fleet.terminals.size() == 1) &&
                      (opt.pool.empty() || !opt.database_url.empty());
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: %s [--terminals 100,1000,10000] [--seconds S] [--dir DIR] "
                 "[--rest-during N] [--database-url URL] [--processes 1|2] [--pool N]\n"
                 "  --database-url: an empty PostgreSQL database, one fleet size;\n"
                 "  --processes 2 and --pool need --database-url\n",
                 argv[0]);
    return 2;
  }
  bench::PrepareFleetRun(opt.fleet.dir);
  std::printf(
      "gRPC ingestion: scostat-sim terminals push records to the server, then end their "
      "sending side; bare = SQLite inserts of the same records with the same statements and "
      "connection settings in write-ahead-log mode, in the same directory just before and "
      "after\n");
  for (size_t n : opt.fleet.terminals) RunOne(opt, n);
  return 0;
}
