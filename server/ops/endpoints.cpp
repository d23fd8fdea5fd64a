#include <atomic>
#include <memory>

#include "ops/ops.h"
#include "timer/timer.h"

namespace ops {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
// The version of the text format that /metrics speaks.
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// Answers 200 once a trivial high-priority task has run, or 503 after
// kReadyBound; whichever comes first answers, and a task still waiting
// then is cancelled.
http::Handler Ready(scheduler::Scheduler& s) {
  return [&s](http::ContextPtr ctx, http::Done done) {
    struct Probe {
      Probe(http::ContextPtr c, http::Done d) : ctx(std::move(c)), done(std::move(d)) {}
      // True for the one caller that answers.
      bool Claim() { return !answered.exchange(true); }
      const http::ContextPtr ctx;
      const http::Done done;
      std::atomic<bool> answered{false};
    };
    auto probe = std::make_shared<Probe>(std::move(ctx), std::move(done));
    std::shared_ptr<scheduler::Future> task =
        s.RunWithPriority(scheduler::kPriorityHigh, [] { return scheduler::Value(); });
    timer::StopFunc stop = timer::Once(kReadyBound, [probe, task] {
      if (!probe->Claim()) return;
      task->Cancel();
      probe->ctx->Send(503, kText, "Сервер не готов: хранилище не ответило за 2 с\n");
      probe->done({});
    });
    task->Then([probe, stop](scheduler::FutureStatus status, const scheduler::Value&) {
      if (status != scheduler::FutureDone || !probe->Claim()) return;
      stop();
      probe->ctx->Send(200, kText, "ok\n");
      probe->done({});
    });
  };
}

}  // namespace

void Routes(http::Server& server, const metrics::Registry& registry, scheduler::Scheduler& s) {
  http::Group& root = server.NewGroup("");
  root.Get("/metrics", http::Sync([&registry](http::Context& c) {
             c.Send(200, kMetricsType, registry.Text());
             return common::Error();
           }));
  root.Get("/healthz", http::Sync([](http::Context& c) {
             c.Send(200, kText, "ok\n");
             return common::Error();
           }));
  root.Get("/readyz", Ready(s));
}

}  // namespace ops
