// One terminal's stream on the gRPC callback API, and the state all streams
// share.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "db/storage.h"
#include "stats/settings.h"
#include "statsapi.grpc.pb.h"

namespace stats {

// What every stream of one service shares. Thread-safe.
class Collector {
 public:
  Collector(db::Storage* storage, Settings settings) : storage_(storage), settings_(settings) {}

  db::Storage* storage() const { return storage_; }
  const Settings& settings() const { return settings_; }

  // Claims a request cycle: false when any stream started a cycle, or
  // finished handling a received message, less than a second ago;
  // otherwise marks now and returns true.
  bool ClaimCycle();
  // Marks now as the end of handling a received message.
  void Touch();

 private:
  static constexpr int64_t kNever = INT64_MIN;

  db::Storage* const storage_;
  const Settings settings_;
  // Monotonic clock, nanoseconds; one stamp for all streams.
  std::atomic<int64_t> last_response_or_request_{kNever};
};

// The reactor serving one call of stats.Stats/stats. It identifies the
// terminal, runs the request cycles on a repeating timer and stores what the
// terminal sends, one message at a time. It never blocks a gRPC thread:
// storage work is submitted with scheduler::Low and continued in
// Future::Then. It deletes itself after OnDone once no task or timer refers
// to it. collector is shared by the reactor's pending tasks.
grpc::ServerBidiReactor<Stat, StatsRequest>* NewStream(std::shared_ptr<Collector> collector,
                                                       grpc::CallbackServerContext* context);

}  // namespace stats
