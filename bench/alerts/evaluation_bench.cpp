// evaluation_bench: what one alert evaluation costs the storage worker on
// a big fleet.
//
//   evaluation_bench --db FILE [--reps N]
//
// FILE is a database made by scostat-dbgen (for example --terminals 10000
// --stores 1000); it is opened by the storage. The evaluation runs N times
// (default 10) on the process's scheduler with one worker, as with
// store.db, no terminal connected (the fleet's state is what is stored),
// the interventions rule on (its five hours of activity read each time).
// Printed, p50 and p99 nearest-rank: the evaluation's time on the worker
// (its tasks' run times added up), its longest task (how long a REST
// request may wait behind it) and its wall time; then the alerts it left.
// The machine's load average is printed too: on a shared machine every
// figure includes someone else's work.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alerts/alerts.h"
#include "common/parse.h"
#include "db/sqlite/open.h"
#include "db/storage.h"
#include "newest/newest.h"
#include "scheduler/scheduler.h"
#include "support/figures.h"

namespace {

using Clock = std::chrono::steady_clock;

void Print(const char* name, const std::vector<double>& ms) {
  std::printf("%-12s p50 %8.2f ms  p99 %8.2f ms\n", name, bench::Percentile(ms, 0.5),
              bench::Percentile(ms, 0.99));
}

// The tasks of the alerts' priority as the scheduler reports them.
struct Tasks {
  std::mutex mu;
  double total_ms = 0, longest_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int reps = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--db") {
      path = argv[i + 1];
    } else if (arg == "--reps") {
      reps = static_cast<int>(common::ParseInt64(argv[i + 1]).value_or(10));
    }
  }
  if (path.empty() || reps < 1) {
    std::fprintf(stderr, "usage: evaluation_bench --db FILE [--reps N]\n");
    return 2;
  }
  std::unique_ptr<db::Storage> storage;
  if (common::Error err = db::NewSqlite3(path, &storage)) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), err.Message().c_str());
    return 1;
  }
  std::vector<db::CashWithStore> cashes;
  std::vector<db::Store> stores;
  if (storage->CashWithStoreList(&cashes) || storage->StoreList(&stores)) return 1;
  std::printf("%s: %zu terminals in %zu stores; %s\n", path.c_str(), cashes.size(), stores.size(),
              bench::LoadAverage().c_str());

  auto tasks = std::make_shared<Tasks>();
  scheduler::Global().WatchTasks([tasks](const scheduler::TaskTimes& t) {
    if (t.priority != alerts::kPriority) return;
    const double ms = std::chrono::duration<double, std::milli>(t.ran).count();
    std::lock_guard lock(tasks->mu);
    tasks->total_ms += ms;
    tasks->longest_ms = std::max(tasks->longest_ms, ms);
  });
  scheduler::Start(1);

  stats::Connections connections;
  alerts::Options options;
  options.database_folder = ".";
  // The fleet's newest times are read once, as the server reads them at its
  // start, before the evaluations are timed.
  newest::Times newest(storage.get());
  if (common::Error err = newest.Load()) {
    std::fprintf(stderr, "newest: %s\n", err.Message().c_str());
    return 1;
  }
  alerts::Alerts evaluation(storage.get(), scheduler::Global(), connections, &newest, nullptr,
                            options);
  std::vector<double> worker, longest, wall;
  for (int i = 0; i < reps; ++i) {
    {
      std::lock_guard lock(tasks->mu);
      tasks->total_ms = tasks->longest_ms = 0;
    }
    std::promise<void> done;
    const auto t0 = Clock::now();
    evaluation.Evaluate([&done] { done.set_value(); });
    done.get_future().wait();
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // The last task's report may follow its completion by a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(tasks->mu);
    worker.push_back(tasks->total_ms);
    longest.push_back(tasks->longest_ms);
  }
  Print("on worker", worker);
  Print("longest task", longest);
  Print("wall", wall);
  std::vector<db::AlertRow> rows;
  if (!storage->AlertList(&rows)) {
    size_t open = 0;
    for (const db::AlertRow& row : rows) open += row.State != "resolved";
    std::printf("alerts left: %zu (%zu not resolved)\n", rows.size(), open);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
