// Readiness against a real scheduler: ready once its worker runs a task,
// 503 when the worker does not answer within the bound.
#include <gtest/gtest.h>

#include <latch>

#include "http/testing/test_server.h"
#include "ops/ops.h"

namespace ops {
namespace {

using http::testing::Client;
using http::testing::TestServer;

TEST(ReadinessTest, ReadyOnlyWhileTheWorkerAnswers) {
  metrics::Registry registry;
  std::unique_ptr<scheduler::Scheduler> s = scheduler::NewDefault();
  TestServer server([&](http::Server& srv) { Routes(srv, registry, *s); });
  Client client(server.port());

  // Never started: nothing runs the probe.
  http::testing::Response r = client.Send("GET", "/readyz");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Сервер не готов: хранилище не ответило за 2 с\n");

  s->Start();
  r = client.Send("GET", "/readyz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok\n");

  // A task that holds the worker beyond the bound.
  std::latch release(1);
  s->RunWithPriority(scheduler::kPriorityLow, [&release] {
    release.wait();
    return scheduler::Value();
  });
  EXPECT_EQ(client.Send("GET", "/readyz").status, 503);
  release.count_down();
  EXPECT_EQ(client.Send("GET", "/readyz").status, 200);
}

}  // namespace
}  // namespace ops
