// /readyz of the real server on PostgreSQL: 503 with the reason while the
// database cannot be reached (its connections cut and new ones refused),
// 200 again once it can; a backend killed under the server is brought
// back by the next statement.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "api_client.h"
#include "db/testing/backend_storage.h"
#include "server_process.h"

namespace {

using apitest::Post;
using testsupport::HttpCall;
using testsupport::HttpResponse;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

HttpResponse Ready(const ServerProcess& server) {
  return HttpCall(server.http_address(), "GET", "/readyz");
}

// Ends every connection to the database `name` (the server's).
std::string TerminateAll(const std::string& name) {
  return "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" + name +
         "'";
}

TEST(PostgresReadiness, UnreachableThenBack) {
  db::testing::TempPgDatabase db;
  ServerProcess server(ServerOptions{.env = {{"DATABASE_URL", db.url()}, {"LOG_LEVEL", "info"}}});
  ASSERT_EQ(Ready(server).status, 200) << server.Log();
  const std::string name = db::testing::PgRawSql(db.url()).Texts("SELECT current_database()").at(0);
  // On the test server's own database, so that it stays connected.
  db::testing::PgRawSql admin(SCOSTAT_TEST_PG_URL);

  // Killed backends alone: every connection of the pool finds its session
  // ended before its next statement and connects again, so no request
  // fails for it (once the server has closed the sessions' sockets).
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Post(server, "/api/cash/list").status, 200);
  EXPECT_GT(admin.Int(TerminateAll(name)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Post(server, "/api/cash/list").status, 200) << i;
  HttpResponse r = Ready(server);
  EXPECT_EQ(r.status, 200) << r.body;

  // New connections refused as well: the database is out of reach.
  admin.Exec("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
  admin.Int(TerminateAll(name));
  EXPECT_EQ(
      Post(server, "/api/cash/add", R"({"name":"Касса 1","store":"Магазин","address":"127.0.7.1"})")
          .status,
      500);
  for (int i = 0; i < 3; ++i) {
    r = Ready(server);
    EXPECT_EQ(r.status, 503);
    EXPECT_TRUE(r.body.starts_with("Сервер не готов: база данных недоступна: ")) << r.body;
  }

  admin.Exec("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true");
  r = Ready(server);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      Post(server, "/api/cash/add", R"({"name":"Касса 1","store":"Магазин","address":"127.0.7.1"})")
          .status,
      200);
}

}  // namespace
