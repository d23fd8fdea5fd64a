/*
 * Wraps a handler so that each request is counted and timed when its completion callback runs, not
 * when the handler returns, because an answer may come later and from another thread.
 */
#include <chrono>
#include <string>
#include <utility>

#include "ops/ops.h"

namespace ops {
namespace {

const std::vector<double> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                            0.25,  0.5,    1,     2.5,  5,     10};
const std::string kStatic = "static";

}  // namespace

http::Middleware CountRequests(metrics::Registry& registry) {
  auto* requests = &registry.AddCounter(
      "scostat_http_requests_total",
      "HTTP requests answered, by route pattern (\"static\": console files) and status.",
      {"route", "status"});
  auto* latency = &registry.AddHistogram(
      "scostat_http_request_duration_seconds",
      "Time from a request's arrival at the handlers to its answer, by route pattern.", {"route"},
      kLatencyBounds);
  return [requests, latency](http::Handler next) -> http::Handler {
    return [requests, latency, next = std::move(next)](http::ContextPtr ctx, http::Done done) {
      const auto start = std::chrono::steady_clock::now();
      // A second reference to the context: ctx itself is moved into next, while the callback still
      // needs the route and status.
      http::ContextPtr seen = ctx;
      next(std::move(ctx), [requests, latency, start, seen = std::move(seen),
                            done = std::move(done)](common::Error err) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const std::string& route = seen->Route().empty() ? kStatic : seen->Route();
        // A request that ends in an error counts under the status its error maps to, whatever the
        // context holds.
        const int status = err ? http::ErrorStatus(err) : seen->Status();
        requests->With({route, std::to_string(status)}).Add();
        latency->With({route}).Observe(took.count());
        // Last, because err is read above and moved away here.
        done(std::move(err));
      });
    };
  };
}

}  // namespace ops
