/*
 * Publishes the state of the collection server, the scheduler and the database files as metric
 * families. Most families are pulled: a callback registered here reads the component's own
 * counters when the registry asks for samples, so nothing is counted twice. Task times are pushed
 * instead, through a hook that the scheduler calls after each task function and that feeds two
 * histograms. The callbacks keep references to the components, which must therefore outlive them.
 */
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ops/ops.h"

namespace ops {
namespace {

using metrics::Sample;
using metrics::Type;

// The label of each kind, in the order of db::Record's alternatives.
constexpr std::array<const char*, std::variant_size_v<db::Record>> kKinds = {
    "ad", "document", "intervention", "position", "session"};

// Bucket bounds in seconds, ascending from 0.1 ms to 10 s and shared by the wait and run
// histograms. A 3 ms wait falls between 0.0025 and 0.005.
const std::vector<double> kTaskBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                         0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};

// The size of a file; 0 when it does not exist.
double FileSize(const std::string& path) {
  struct stat st {};
  // Any failure of stat gives 0, not just a missing file, so an unreadable path looks like an
  // empty one.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

void WatchCollection(metrics::Registry& r, const stats::Server& c) {
  r.AddPulled("scostat_terminals_connected", "Terminals with an identified stream open.",
              Type::kGauge, {}, [&c] {
                return std::vector<Sample>{{{}, static_cast<double>(c.Connected())}};
              });
  r.AddPulled("scostat_records_stored_total", "Collected records committed, by kind.",
              Type::kCounter, {"kind"}, [&c] {
                // One copy serves the whole loop. Its slots follow the alternatives of db::Record,
                // so kKinds must be reordered whenever they are, or counts appear under the wrong
                // kind.
                const stats::GroupWriter::StoredCounts stored = c.StoredRecords();
                std::vector<Sample> samples;
                for (size_t i = 0; i < kKinds.size(); ++i) {
                  samples.push_back({{kKinds[i]}, static_cast<double>(stored[i])});
                }
                return samples;
              });
  r.AddPulled("scostat_records_refused_total",
              "Received records refused as outside the accepted bounds, by kind, the first field "
              "outside them and why.",
              Type::kCounter, {"kind", "field", "reason"}, [&c] {
                std::vector<Sample> samples;
                // Only the combinations that RefusedCounts lists give a sample, unlike the stored
                // records, where each kind is shown even at 0. The kind in the key is an index
                // into kKinds and must lie within it.
                for (const auto& [key, n] : c.connections().RefusedCounts()) {
                  const auto& [kind, field, reason] = key;
                  samples.push_back({{kKinds[kind], field, reason}, static_cast<double>(n)});
                }
                return samples;
              });
  r.AddPulled("scostat_terminals_clock_ahead",
              "Terminals whose records wait because their clock runs ahead of the server's.",
              Type::kGauge, {}, [&c] {
                return std::vector<Sample>{{{}, static_cast<double>(c.connections().ClockAhead())}};
              });
  r.AddPulled("scostat_records_queued", "Received records waiting for their group's commit.",
              Type::kGauge, {}, [&c] {
                return std::vector<Sample>{{{}, static_cast<double>(c.QueuedRecords())}};
              });
  using Counts = stats::CycleGate::Counts;
  // Pairs each name with the counter it reads, so one loop can register the families: "run"
  // becomes scostat_request_cycles_run_total and reads Counts::run.
  const std::pair<const char*, uint64_t Counts::*> cycles[] = {
      {"due", &Counts::due}, {"run", &Counts::run}, {"deferred", &Counts::deferred}};
  for (const auto& [name, member] : cycles) {
    r.AddPulled(std::string("scostat_request_cycles_") + name + "_total",
                std::string("Request cycles ") + name +
                    " (due: admitted; run: started; deferred: waited for a free place).",
                Type::kCounter, {}, [&c, member] {
                  // member is captured by value because the table is gone when the callback runs.
                  // Each family calls Cycles() for itself, so the figures of one scrape may come
                  // from slightly different moments.
                  return std::vector<Sample>{{{}, static_cast<double>(c.Cycles().*member)}};
                });
  }
}

void WatchScheduler(metrics::Registry& r, scheduler::Scheduler& s) {
  r.AddPulled("scostat_scheduler_queue_depth", "Storage tasks waiting to start, by priority.",
              Type::kGauge, {"priority"}, [&s] {
                // The default scheduler reports only priorities that have tasks waiting. The
                // try_emplace calls below add the absent ones and leave a real depth, say 3,
                // untouched.
                std::map<int, size_t> depths = s.Waiting();
                // The two priorities in use are always shown, 0 when idle.
                depths.try_emplace(scheduler::kPriorityHigh, 0);
                depths.try_emplace(scheduler::kPriorityLow, 0);
                std::vector<Sample> samples;
                // Walks the ascending map backwards, so the highest priority comes first.
                for (auto it = depths.rbegin(); it != depths.rend(); ++it) {
                  samples.push_back({{std::to_string(it->first)}, static_cast<double>(it->second)});
                }
                return samples;
              });
  // The hook below keeps these pointers, so the histograms must stay at their addresses for as
  // long as the scheduler runs tasks.
  auto* waited = &r.AddHistogram("scostat_scheduler_task_wait_seconds",
                                 "Time storage tasks waited to start, by priority.", {"priority"},
                                 kTaskBounds);
  auto* ran = &r.AddHistogram("scostat_scheduler_task_run_seconds",
                              "Time storage tasks ran, by priority.", {"priority"}, kTaskBounds);
  // Must be set before the scheduler starts, since its workers read the hook without a lock. They
  // call it on their own threads, possibly several at once, before the task's result is delivered,
  // so slow work here would delay whoever waits for it. Tasks cancelled before starting never get
  // here.
  s.WatchTasks([waited, ran](const scheduler::TaskTimes& t) {
    const metrics::Labels priority = {std::to_string(t.priority)};
    // duration<double> counts in seconds with a fraction, matching the bounds: 1.5 ms is observed
    // as 0.0015.
    waited->With(priority).Observe(std::chrono::duration<double>(t.waited).count());
    ran->With(priority).Observe(std::chrono::duration<double>(t.ran).count());
  });
}

}  // namespace

void WatchComponents(metrics::Registry& registry, scheduler::Scheduler& s,
                     const stats::Server& collection, std::string database_file) {
  WatchCollection(registry, collection);
  WatchScheduler(registry, s);
  registry.AddPulled("scostat_store_file_bytes",
                     "Size of the database file and of its write-ahead log.", Type::kGauge,
                     {"file"}, [database_file = std::move(database_file)] {
                       // SQLite names the write-ahead log by appending "-wal" to the database
                       // path. The log may be absent, and then shows as 0.
                       const std::string wal = database_file + "-wal";
                       return std::vector<Sample>{{{database_file}, FileSize(database_file)},
                                                  {{wal}, FileSize(wal)}};
                     });
}

}  // namespace ops
