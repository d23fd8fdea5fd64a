// One scostat process on PostgreSQL runs up to DATABASE_POOL storage tasks
// at once, each on a connection of its own: a request stuck on a lock
// holds one connection while the others go on answering, and never more
// requests wait in the database than the pool has connections.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "db/testing/backend_storage.h"
#include "server_process.h"

namespace {

using apitest::Post;
using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

const std::string kDay = R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"})";

// The server's connections to the database: every one but the test's own.
class Backends {
 public:
  explicit Backends(const std::string& url) : raw_(url) {}
  // Server connections waiting for a lock now.
  int64_t WaitingForLock() { return raw_.Int(server_ + " AND wait_event_type = 'Lock'"); }
  int64_t All() { return raw_.Int(server_); }
  // Waits until `want` server connections wait for a lock; the last count.
  int64_t WaitingForLockWhen(int64_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int64_t n = 0;
    while ((n = WaitingForLock()) != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return n;
  }
  void Exclude(int64_t pid) { server_ += " AND pid <> " + std::to_string(pid); }

 private:
  db::testing::PgRawSql raw_;
  std::string server_ =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "backend_type = 'client backend' AND pid <> pg_backend_pid()";
};

TEST(ConnectionPool, StuckRequestsHoldAtMostThePoolAndTheRestGoOn) {
  const struct {
    const char* pool;  // DATABASE_POOL
    int64_t size;      // the connections it means
    const char* warning;
  } cases[] = {
      {"1", 1, nullptr},
      {"3", 3, nullptr},
      {"0", 4,
       "Неверное значение DATABASE_POOL=0: нужно положительное целое число, "
       "используется 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pool);
    db::testing::TempPgDatabase db;
    ServerProcess server(
        ServerOptions{.env = {{"DATABASE_URL", db.url()}, {"DATABASE_POOL", c.pool}}});
    ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
    if (c.warning != nullptr) {
      EXPECT_NE(server.Log().find(c.warning), std::string::npos) << server.Log();
    }
    ASSERT_EQ(Post(server, "/api/cash/add",
                   R"({"name":"Касса 1","store":"Магазин","address":"127.0.7.1"})")
                  .status,
              200);
    const std::string unlocked = Post(server, "/api/document", kDay).body;

    // A transaction of the test's own locks the documents: every document
    // statistics request waits for it inside the database.
    db::testing::PgRawSql locker(db.url());
    Backends backends(db.url());
    backends.Exclude(locker.Int("SELECT pg_backend_pid()"));
    locker.Exec("BEGIN; LOCK TABLE document IN ACCESS EXCLUSIVE MODE");
    std::vector<std::future<apitest::Answer>> stuck;
    auto stick = [&] {
      stuck.push_back(
          std::async(std::launch::async, [&] { return Post(server, "/api/document", kDay); }));
    };
    stick();
    ASSERT_EQ(backends.WaitingForLockWhen(1), 1);

    // One connection is stuck: with more, the catalogue still answers.
    auto list = std::async(std::launch::async, [&] { return Post(server, "/api/cash/list"); });
    const bool answered =
        list.wait_for(std::chrono::seconds(c.size > 1 ? 10 : 1)) == std::future_status::ready;
    EXPECT_EQ(answered, c.size > 1);

    // Five more: as many wait as there are connections, the rest queue in
    // the scheduler.
    for (int i = 0; i < 5; ++i) stick();
    EXPECT_EQ(backends.WaitingForLockWhen(c.size), c.size);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(backends.WaitingForLock(), c.size);
    EXPECT_EQ(backends.All(), c.size);

    locker.Exec("COMMIT");
    for (auto& f : stuck) {
      const apitest::Answer a = f.get();
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(a.body, unlocked);
    }
    const apitest::Answer a = list.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.json["list"].size(), 1u) << a.body;
    EXPECT_EQ(backends.All(), c.size);
  }
}

}  // namespace
