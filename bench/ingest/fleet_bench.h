// What the collection benchmarks share: the real server executable started
// for a fleet in a working directory on the chosen file system, a probe of
// its threads, memory and stored records, and the spread of a sample.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/postgres/pq.h"
#include "fleet.h"
#include "server_process.h"

struct sqlite3;

namespace bench {

[[noreturn]] void Fail(const std::string& what);
void Check(const common::Error& err, const char* what);

// The flags every fleet benchmark takes.
struct FleetFlags {
  // --terminals 100,1000,10000: the fleet sizes, one run each.
  std::vector<size_t> terminals = {100, 1000, 10000};
  // --dir DIR: where the working directories go (DefaultWorkRoot when not
  // given).
  std::string dir;
};

// Reads the "--name value" pairs of a command line into fleet, passing the
// others to set, which returns false for a name it does not know. False
// when a name is unknown or lacks its value.
bool ParseFlags(int argc, char** argv, FleetFlags* fleet,
                const std::function<bool(const std::string& name, const std::string& value)>& set);

// The directory of the running executable (build/bin).
std::string ExecutableDir();

// Prepares the process for a fleet and its server: the open-file limit
// raised to the hard one (the server and the simulator inherit it: a socket
// per terminal), the build's executables found beside this one, and
// temporary working directories made under root (created when missing).
// Prints which file system root lies on.
void PrepareFleetRun(const std::string& root);

// root's default: bench-work/ in the build tree, on the disk the build is
// on (never the system's temporary directory, which may be memory).
std::string DefaultWorkRoot();

// The server in a fresh working directory under the root, on free loopback
// ports, with env on top of the bench's defaults (log at info, not written
// to a file); returns once gRPC serves.
std::unique_ptr<testsupport::ServerProcess> StartServer(
    const std::string& workdir, std::map<std::string, std::string> env = {});

// Where the servers store: the SQLite file at path, or, when url is not
// empty, the PostgreSQL database of that URL (DATABASE_URL).
struct Database {
  std::string path;
  std::string url;
};

// A connection of its own to a Database (read-only for SQLite) that answers
// queries of one integer; the SQL is the same for both (COALESCE, subqueries
// named).
class Counter {
 public:
  explicit Counter(const Database& db);
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
  // The integer in the first column of the first row; false on a failure.
  bool Count(const std::string& sql, int64_t* out);

 private:
  sqlite3* sqlite_ = nullptr;
  std::unique_ptr<db::pg::Connection> pg_;
};

// Samples, every 50 ms until stopped: the servers' thread counts and peak
// resident memory (/proc/<pid>/status), and the number of records stored
// in their database (the largest row id of each collected table, read over
// a Counter of its own).
class Probe {
 public:
  Probe(std::vector<pid_t> pids, Database db);
  ~Probe();
  void Stop();
  // The largest of any one server.
  int peak_threads() const { return peak_threads_; }
  // VmHWM, the kernel's own peak of the resident set: the largest of any
  // one server.
  long peak_rss_kib() const { return peak_rss_kib_; }
  // Records per second from when the stored count reached 10 % of total
  // to when it reached 90 % (or to its last rise, when it never did): the
  // steady rate, without the start and the tail. Read after Stop.
  double SteadyRate(int64_t total) const;

 private:
  void Loop();
  void SampleProcesses();

  std::vector<pid_t> pids_;
  Database db_;
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_threads_{0};
  std::atomic<long> peak_rss_kib_{0};
  // (seconds since start, records stored); read after Stop.
  std::vector<std::pair<double, int64_t>> stored_;
  std::thread thread_;
};

// Options of a fleet of answering terminals for the server's gRPC address,
// whose histories began backlog_minutes before the current minute: a
// backlog first, then records as the clock goes on.
sim::FleetOptions AnsweringFleet(const std::string& grpc_address, uint64_t seed,
                                 int64_t backlog_minutes);

// The rows of a query on the SQLite file at path, as texts (NULL as "").
std::vector<std::vector<std::string>> Query(const std::string& path, const std::string& sql);

// The 50th and 99th percentiles and the maximum of a sample (all 0 when
// it is empty).
struct Spread {
  double p50 = 0, p99 = 0, max = 0;
};
Spread SpreadOf(std::vector<double> sample);

}  // namespace bench
