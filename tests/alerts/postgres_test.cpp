// Two server processes on one PostgreSQL database: the evaluation's lease
// lets only one of them evaluate, so each notification is produced once,
// and both show the same alerts.
#include <gtest/gtest.h>

#include "alert_fleet.h"
#include "db/testing/backend_storage.h"

namespace alerttest {
namespace {

TEST(AlertsOnPostgres, TwoProcessesProduceEachNotificationOnce) {
  db::testing::TempPgDatabase db;
  ASSERT_FALSE(db.url().empty());
  std::map<std::string, std::string> env = FastEnv();
  env["DATABASE_URL"] = db.url();
  RecordingWebhook webhook;
  env.merge(webhook.Env());
  ServerProcess first(testsupport::ServerOptions{.env = env});
  ASSERT_TRUE(first.WaitForLog("Запуск gRPC сервера")) << first.Log();
  // Same settings as the first, so the two share the database and the webhook and differ only in
  // their addresses and logs.
  ServerProcess second(testsupport::ServerOptions{.env = env});
  ASSERT_TRUE(second.WaitForLog("Запуск gRPC сервера")) << second.Log();

  FastRules(first);
  const int64_t store = AddStore(first, "Общий");
  const int64_t quiet = Register(first, "О-1", "Общий", "127.0.7.1");
  Register(first, "О-2", "Общий", "127.0.7.2");
  // Rules and terminals were set up through the first process, but the terminals connect to the
  // second. Whichever one evaluates has to learn the other's part from the database.
  Heartbeat alive(second, "127.0.7.2");
  FallSilent(second, quiet, "127.0.7.1");

  const Json alerts = AlertsWhen(first, "{}", [](const Json& a) { return !a.empty(); });
  ASSERT_EQ(alerts.size(), 1u) << alerts;
  EXPECT_EQ(alerts[0]["rule"], "cash_silent");
  EXPECT_EQ(Post(second, "/api/alert/list").json["alerts"], alerts);
  // About ten evaluation intervals, time for the other process to send a duplicate.
  std::this_thread::sleep_for(milliseconds(2000));
  const std::string group = "store:" + std::to_string(store);
  // Either process may hold the lease, so only the sum is fixed: 1 + 0 or 0 + 1.
  EXPECT_EQ(Notifications(first, group) + Notifications(second, group), 1u)
      << first.Log() << second.Log();
  ASSERT_EQ(webhook.Bodies().size(), 1u) << "both processes send to the one webhook";
  EXPECT_EQ(webhook.Bodies()[0]["resolved"], false);
}

}  // namespace
}  // namespace alerttest
