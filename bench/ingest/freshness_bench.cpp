// Freshness of collected data: the real server executable (log at debug)
// and a fleet of simulated terminals that connects at once (100, 1,000 and
// 10,000 by default) and answers the server's requests, each terminal with
// a backlog of history. The fleet runs for a number of request intervals.
// Prints, per fleet size:
//   - request cycles run (the server's "Запрос новых данных с кассы" lines,
//     and the requests the terminals received divided by the five kinds)
//     against those due: terminals x (floor(run / interval) + 1), where run
//     counts from the end of the connecting pass; as a percentage;
//   - per terminal, at the end: the age of its newest stored record (end
//     minus the newest date over its tables), and the wait of its oldest
//     record not yet stored (end minus that record's date; 0 when the
//     terminal has nothing left to send): p50, p99 and max.
// Figures only: nothing is asserted.
//
// Usage: collection_freshness_bench [--terminals 100,1000,10000] [--interval S]
//                                   [--intervals N] [--backlog MIN] [--dir DIR]
//   S    UPDATE_REQUEST_INTERVAL of the server (default 60)
//   N    how many intervals the fleet runs (default 3); 5 seconds more (at
//        most half an interval) are given for the last cycle due
//   MIN  how far back the terminals' histories start, in minutes (default
//        30)
//   DIR  where the working directories go (default bench-work/ in the
//        build tree: on disk, as in production)
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/time.h"
#include "fleet.h"
#include "fleet_bench.h"
#include "history.h"
#include "register.h"
#include "stats/wire.h"

namespace {

using bench::Check;
using Clock = std::chrono::steady_clock;

struct Options {
  bench::FleetFlags fleet;
  int interval = 60;
  int intervals = 3;
  int backlog_minutes = 30;
};

constexpr uint64_t kSeed = 1;
// Per kind, the table and its date column.
constexpr const char* kNewest[sim::kKinds] = {
    "SELECT cashid, MAX(date) FROM ad GROUP BY cashid",
    "SELECT cashid, MAX(date) FROM document GROUP BY cashid",
    "SELECT cashid, MAX(date) FROM intervention GROUP BY cashid",
    "SELECT cashid, MAX(date) FROM position GROUP BY cashid",
    "SELECT cashid, MAX(begin) FROM session GROUP BY cashid",
};

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

double Seconds(common::Duration d) { return static_cast<double>(d) / common::kSecond; }

void RunOne(const Options& opt, size_t terminals) {
  testsupport::TempDir work_root;
  const std::string work = work_root.path();
  std::unique_ptr<testsupport::ServerProcess> server = bench::StartServer(
      work, {{"LOG_LEVEL", "debug"}, {"UPDATE_REQUEST_INTERVAL", std::to_string(opt.interval)}});

  std::vector<std::string> addresses;
  Check(sim::FleetAddresses("127.0.1.1", terminals, &addresses), "addresses");
  const auto registering = Clock::now();
  sim::RegisterTotals registered;
  Check(sim::RegisterTerminals(server->http_address(), addresses, 10, &registered), "register");
  const double register_seconds = std::chrono::duration<double>(Clock::now() - registering).count();
  bench::Probe probe({server->pid()}, {.path = work + "/store.db"});

  const sim::FleetOptions options = bench::AnsweringFleet(server->grpc_address(), kSeed,
                                                         opt.backlog_minutes);
  sim::Fleet fleet(options, addresses);

  const auto connecting = Clock::now();
  fleet.Tick();
  const auto connected = Clock::now();
  // The last cycle due falls at intervals x interval: a little more time
  // lets it arrive, less than half an interval, so no further one is due.
  const auto until = connected + std::chrono::seconds(opt.interval * opt.intervals) +
                     std::chrono::milliseconds(std::min(5000, opt.interval * 500));
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fleet.Tick();
  }
  const common::Time end = common::Time::Now();
  const double run = std::chrono::duration<double>(Clock::now() - connected).count();
  const sim::FleetTotals totals = fleet.Totals();
  const size_t logged = Occurrences(server->Log(), "Запрос новых данных с кассы (");
  fleet.Stop(std::chrono::seconds(10));
  probe.Stop();
  server->Signal(SIGTERM);
  server->Wait(std::chrono::milliseconds(60000));

  // Per terminal (by cashid), the newest stored date of each kind.
  const std::string db = work + "/store.db";
  std::map<std::string, int64_t> cashids;
  for (const auto& row : bench::Query(db, "SELECT address, cashid FROM cash")) {
    cashids[row[0]] = std::stoll(row[1]);
  }
  std::map<int64_t, std::array<common::Time, sim::kKinds>> newest;
  for (int k = 0; k < sim::kKinds; ++k) {
    for (const auto& row : bench::Query(db, kNewest[k])) {
      auto [it, fresh] = newest.try_emplace(std::stoll(row[0]));
      if (fresh) it->second.fill(common::Time::Zero());
      it->second[k] = common::ParseDb(row[1]);
    }
  }
  std::vector<double> ages, waits;
  size_t empty = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    std::array<common::Time, sim::kKinds> stored;
    stored.fill(common::Time::Zero());
    if (auto it = newest.find(cashids[addresses[i]]); it != newest.end()) stored = it->second;
    const common::Time latest = *std::max_element(stored.begin(), stored.end());
    if (latest.IsZero()) {
      ++empty;
    } else {
      ages.push_back(Seconds(common::Sub(end, latest)));
    }
    // Records are stored in date order per kind: the first one after the
    // newest stored is the oldest still waiting.
    sim::History history(kSeed, i, options.terminal.start);
    common::Duration wait = 0;
    for (int k = 0; k < sim::kKinds; ++k) {
      if (auto next = history.After(static_cast<sim::Kind>(k), stored[k], end)) {
        wait = std::max(wait, common::Sub(end, next->time));
      }
    }
    waits.push_back(Seconds(wait));
  }

  const uint64_t due = terminals * (static_cast<uint64_t>(run / opt.interval) + 1);
  const bench::Spread age = bench::SpreadOf(ages);
  const bench::Spread wait = bench::SpreadOf(waits);
  uint64_t sent = 0;
  for (uint64_t n : totals.sent) sent += n;
  std::printf(
      "terminals %6zu | registered in %.1f s, connected %llu in %.1f s | run %.1f s | cycles due "
      "%llu: logged %zu (%.1f %%), asked of terminals %.1f (%.1f %%) | %llu records sent | "
      "newest stored age p50 %.1f s, p99 %.1f s, max %.1f s (%zu terminals with nothing stored) | "
      "oldest unstored wait p50 %.1f s, p99 %.1f s, max %.1f s | server peak threads %d, peak "
      "RSS %.1f MiB\n",
      terminals, register_seconds, static_cast<unsigned long long>(totals.connects),
      std::chrono::duration<double>(connected - connecting).count(), run,
      static_cast<unsigned long long>(due), logged, 100.0 * static_cast<double>(logged) / due,
      static_cast<double>(totals.requests) / sim::kKinds,
      100.0 * static_cast<double>(totals.requests) / sim::kKinds / due,
      static_cast<unsigned long long>(sent), age.p50, age.p99, age.max, empty, wait.p50, wait.p99,
      wait.max, probe.peak_threads(), static_cast<double>(probe.peak_rss_kib()) / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  stats::SkipMutexCycleChecks();  // the fleet streams from this process
  Options opt;
  auto set = [&](const std::string& name, const std::string& value) {
    if (name == "interval") {
      opt.interval = std::stoi(value);
    } else if (name == "intervals") {
      opt.intervals = std::stoi(value);
    } else if (name == "backlog") {
      opt.backlog_minutes = std::stoi(value);
    } else {
      return false;
    }
    return true;
  };
  const bool parsed = bench::ParseFlags(argc, argv, &opt.fleet, set);
  if (!parsed || opt.interval <= 0 || opt.intervals <= 0 || opt.backlog_minutes < 0) {
    std::fprintf(stderr,
                 "usage: %s [--terminals 100,1000,10000] [--interval S > 0] [--intervals N > 0] "
                 "[--backlog MIN] [--dir DIR]\n",
                 argv[0]);
    return 2;
  }
  bench::PrepareFleetRun(opt.fleet.dir);
  std::printf(
      "freshness: a fleet of answering terminals with %d minutes of backlog connects at once; "
      "UPDATE_REQUEST_INTERVAL=%d, %d intervals (goals: cycles >= 99 %% of due, oldest unstored "
      "wait p99 < interval + 10 s)\n",
      opt.backlog_minutes, opt.interval, opt.intervals);
  for (size_t n : opt.fleet.terminals) RunOne(opt, n);
  return 0;
}
