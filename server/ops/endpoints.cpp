#include <any>
#include <atomic>
#include <memory>

#include "ops/ops.h"
#include "timer/timer.h"

namespace ops {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
// The version of the text format that /metrics speaks.
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// Answers once a high-priority task has asked the storage's health: 200
// when it is sound, 503 with the reason when not; or 503 after kReadyBound.
// Whichever comes first answers, and a task still waiting then is
// cancelled.
http::Handler Ready(scheduler::Scheduler& s, db::Storage* storage) {
  return [&s, storage](http::ContextPtr ctx, http::Done done) {
    struct Probe {
      Probe(http::ContextPtr c, http::Done d) : ctx(std::move(c)), done(std::move(d)) {}
      // True for the one caller that answers.
      bool Claim() { return !answered.exchange(true); }
      const http::ContextPtr ctx;
      const http::Done done;
      std::atomic<bool> answered{false};
    };
    auto probe = std::make_shared<Probe>(std::move(ctx), std::move(done));
    std::shared_ptr<scheduler::Future> task = s.RunWithPriority(
        scheduler::kPriorityHigh, [storage] { return scheduler::Value(storage->Health()); });
    timer::StopFunc stop = timer::Once(kReadyBound, [probe, task] {
      if (!probe->Claim()) return;
      task->Cancel();
      probe->ctx->Send(503, kText, "Сервер не готов: хранилище не ответило за 2 с\n");
      probe->done({});
    });
    task->Then([probe, stop](scheduler::FutureStatus status, const scheduler::Value& health) {
      if (status != scheduler::FutureDone || !probe->Claim()) return;
      stop();
      if (const common::Error err = std::any_cast<common::Error>(health)) {
        probe->ctx->Send(503, kText, "Сервер не готов: " + err.Message() + "\n");
      } else {
        probe->ctx->Send(200, kText, "ok\n");
      }
      probe->done({});
    });
  };
}

}  // namespace

void Routes(http::Server& server, const metrics::Registry& registry, scheduler::Scheduler& s,
            db::Storage* storage) {
  http::Group& root = server.NewGroup("");
  root.Get("/metrics", http::Sync([&registry](http::Context& c) {
             c.Send(200, kMetricsType, registry.Text());
             return common::Error();
           }));
  root.Get("/healthz", http::Sync([](http::Context& c) {
             c.Send(200, kText, "ok\n");
             return common::Error();
           }));
  root.Get("/readyz", Ready(s, storage));
}

}  // namespace ops
