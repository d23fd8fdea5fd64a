// Readiness against a real scheduler and a real store.db: ready once its
// worker finds the storage sound, 503 when the worker does not answer
// within the bound or the storage is not sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>

#include "db/sqlite/open.h"
#include "db/storage.h"
#include "http/testing/test_server.h"
#include "ops/ops.h"
#include "server_process.h"

namespace ops {
namespace {

using http::testing::Client;
using http::testing::TestServer;

TEST(ReadinessTest, ReadyOnlyWhileTheWorkerAnswers) {
  testsupport::TempDir dir;
  std::unique_ptr<db::Storage> storage;
  ASSERT_FALSE(db::NewSqlite3(dir.File("store.db"), &storage));
  metrics::Registry registry;
  std::unique_ptr<scheduler::Scheduler> s = scheduler::NewDefault();
  TestServer server([&](http::Server& srv) { Routes(srv, registry, *s, storage.get()); });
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

  // The file the storage writes into is gone.
  ASSERT_EQ(::unlink(dir.File("store.db").c_str()), 0);
  r = client.Send("GET", "/readyz");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Сервер не готов: файл " + dir.File("store.db") + " удалён\n");
}

}  // namespace
}  // namespace ops
