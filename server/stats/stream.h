// One terminal's stream on the gRPC callback API, and the state all streams
// share.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "db/storage.h"
#include "scheduler/scheduler.h"
#include "stats/connections.h"
#include "stats/cycle_gate.h"
#include "stats/group_writer.h"
#include "stats/log_throttle.h"
#include "stats/settings.h"
#include "statsapi.grpc.pb.h"

namespace stats {

// What every stream of one service shares. Thread-safe.
class Collector {
 public:
  Collector(scheduler::Scheduler& scheduler, db::Storage* storage, Settings settings)
      : scheduler_(scheduler),
        storage_(storage),
        settings_(settings),
        writer_(std::make_shared<GroupWriter>(scheduler, storage)),
        gate_(settings.cycles_in_flight) {}

  scheduler::Scheduler& scheduler() const { return scheduler_; }
  db::Storage* storage() const { return storage_; }
  const Settings& settings() const { return settings_; }
  GroupWriter& writer() const { return *writer_; }
  CycleGate& gate() { return gate_; }
  Connections& connections() { return connections_; }
  // A call ends because its record was not stored: the returned count of
  // such ends to report when a log line is due (at most once per
  // kStoreFailureLogEvery), else 0.
  uint64_t StoreFailed();

  static constexpr std::chrono::steady_clock::duration kStoreFailureLogEvery =
      std::chrono::seconds(10);

 private:
  scheduler::Scheduler& scheduler_;
  db::Storage* const storage_;
  const Settings settings_;
  const std::shared_ptr<GroupWriter> writer_;
  CycleGate gate_;
  Connections connections_;
  std::mutex store_failures_mu_;
  LogThrottle store_failures_;  // guarded by store_failures_mu_
};

// The reactor serving one call of stats.Stats/stats. It identifies the
// terminal, runs the request cycles on a repeating timer (each admitted
// through the collector's CycleGate) and hands what the terminal sends to
// the collector's GroupWriter, one message at a time: the next message is
// read once the previous one is committed. A record that is not stored (a
// repeat aside, which is stored already) ends the call, so nothing after it
// is read: the terminal reconnects and is asked for everything after its
// newest stored record. It reports its life to the collector's
// Connections, through which a newer call of its terminal replaces it (the
// newer one starts once this one has nothing left to store) and a removal
// ends it. It never blocks a gRPC thread:
// storage work is submitted at low priority and continued in its
// completion. It deletes itself after OnDone once no task or timer refers
// to it. collector is shared by the reactor's pending tasks.
grpc::ServerBidiReactor<Stat, StatsRequest>* NewStream(std::shared_ptr<Collector> collector,
                                                       grpc::CallbackServerContext* context);

}  // namespace stats
