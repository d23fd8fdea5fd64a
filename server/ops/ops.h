// Operations: the metrics of the running server in the Prometheus text
// format, and the health endpoints that a supervisor or a load balancer
// asks.
//
//   GET /metrics  every metric of the registry (see README, "Operations")
//   GET /healthz  liveness: 200 "ok" from the I/O thread, nothing else asked
//   GET /readyz   readiness: 200 "ok" when a high-priority task on the
//                 scheduler's worker finds the storage sound
//                 (Storage::Health) within kReadyBound, else 503 with the
//                 reason (the storage is open once HTTP serves)
//
// The components keep their own counts and expose them through narrow
// reads (stats::Server, scheduler::Scheduler::Waiting) or a hook
// (Scheduler::WatchTasks); this component turns them into metric families.
//
// Thread safety: set up during start-up, before serving; the middleware
// and the routes then run on any number of threads.
#pragma once

#include <string>

#include "common/time.h"
#include "db/storage.h"
#include "http/http.h"
#include "metrics/metrics.h"
#include "scheduler/scheduler.h"
#include "stats/server.h"

namespace ops {

constexpr common::Duration kReadyBound = 2 * common::kSecond;

// Counts every request that reaches the handlers by route pattern and
// status (scostat_http_requests_total) and times it by route pattern
// (scostat_http_request_duration_seconds). Requests that no route took
// (the console's files and its entry page) count under the route
// "static". Added first, so that it sees the final status and the whole
// time.
http::Middleware CountRequests(metrics::Registry& registry);

// The families read from the components at every scrape (connected
// terminals, records stored and queued, request cycles, the scheduler's
// queue depths, the sizes of database_file and its write-ahead log) and
// the scheduler's task times. Called before s starts; s and collection
// must outlive the registry's use.
void WatchComponents(metrics::Registry& registry, scheduler::Scheduler& s,
                     const stats::Server& collection, std::string database_file);

// Registers GET /metrics, /healthz and /readyz on server; storage must
// outlive the server.
void Routes(http::Server& server, const metrics::Registry& registry, scheduler::Scheduler& s,
            db::Storage* storage);

}  // namespace ops
