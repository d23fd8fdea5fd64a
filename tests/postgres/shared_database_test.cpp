// Two scostat processes sharing one PostgreSQL database, as collectors on
// different machines would: each stores the records of its own terminals,
// either answers the statistics of all, and the catalogue's rules hold
// when both are asked at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "db/testing/backend_storage.h"
#include "fleet.h"
#include "history.h"
#include "server_process.h"
#include "terminal.h"

namespace {

using apitest::Json;
using apitest::Post;
using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

constexpr milliseconds kWait{20000};

class SharedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db_.url().empty());
    for (auto& server : servers_) {
      server = std::make_unique<ServerProcess>(ServerOptions{.env = {{"DATABASE_URL", db_.url()}}});
    }
    // Both started together: the schema is made once, under its lock.
    for (auto& server : servers_) {
      ASSERT_TRUE(server->WaitForLog("Запуск gRPC сервера")) << server->Log();
    }
  }

  db::testing::TempPgDatabase db_;
  std::unique_ptr<ServerProcess> servers_[2];
};

// Terminals of one fleet split between the two processes: every record is
// stored once, the statistics from either process are the same, and a
// record re-sent to the other process is rejected as a repeat.
TEST_F(SharedDatabase, EachProcessStoresItsTerminalsAndBothAnswerTheSame) {
  const common::Time start = common::ParseDb("2024-05-01 08:00:00+00:00");
  const common::Time until = common::ParseDb("2024-05-01 12:00:00+00:00");
  const std::string addresses[] = {"127.0.6.1", "127.0.6.2", "127.0.6.3", "127.0.6.4"};
  for (size_t i = 0; i < std::size(addresses); ++i) {
    apitest::Answer a =
        Post(*servers_[i % 2], "/api/cash/add",
             R"({"name":"Касса )" + std::to_string(i + 1) + R"(","store":"Магазин )" +
                 std::to_string(i % 2 + 1) + R"(","address":")" + addresses[i] + R"("})");
    ASSERT_EQ(a.status, 200) << a.body;
  }

  const std::string grpc[] = {servers_[0]->grpc_address(), servers_[1]->grpc_address()};
  pgtest::Fleet fleet = pgtest::ConnectFleet(grpc, addresses, 7, start, until);
  ASSERT_FALSE(HasFailure());
  const pgtest::KindCounts& want = fleet.held;

  db::testing::PgRawSql raw(db_.url());
  pgtest::ExpectStored(raw, want, kWait);
  EXPECT_EQ(raw.Int("SELECT COUNT(DISTINCT cashid) FROM document"), 4);

  const std::string day = R"({"from":"2024-05-01T00:00:00Z","to":"2024-05-02T00:00:00Z"})";
  for (const char* target : {"/api/stats", "/api/ad", "/api/document", "/api/intervention",
                             "/api/cash/3/stats", "/api/cash/3/session"}) {
    SCOPED_TRACE(target);
    apitest::Answer a = Post(*servers_[0], target, day);
    apitest::Answer b = Post(*servers_[1], target, day);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, b.body);
  }
  apitest::Answer stats = Post(*servers_[1], "/api/stats", day);
  EXPECT_EQ(stats.json["ad"]["count"], want[0]) << stats.body;

  // Terminal 1 (collected by the first process) re-sends its oldest advert
  // through the second: the repeat is refused there and stored nowhere.
  fleet.terminals.clear();
  sim::History history(7, 0, start);
  sim::Terminal again(sim::Silent(servers_[1]->grpc_address(), addresses[0]));
  ASSERT_FALSE(again.Connect());
  ASSERT_TRUE(again.WaitRequests(sim::kKinds, kWait)) << servers_[1]->Log();
  again.Send(history.Through(sim::Kind::kAd, until).front().stat);
  again.CloseSend();
  ASSERT_TRUE(again.WaitDone(kWait));
  EXPECT_TRUE(servers_[1]->WaitForLog("ERROR - Postgres - duplicate key value"))
      << servers_[1]->Log();
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM ad"), want[0]);
}

// Many requests at once, half to each process, add a terminal of the same
// name to one store (a store neither process has seen yet): one terminal
// is made, every other request gets the name-taken error.
TEST_F(SharedDatabase, ConcurrentAddsMakeOneTerminalPerNameInAStore) {
  constexpr int kRequests = 24;
  std::vector<apitest::Answer> answers(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      answers[i] = Post(*servers_[i % 2], "/api/cash/add",
                        R"({"name":"Касса 1","store":"Новый магазин","address":"10.1.0.)" +
                            std::to_string(i + 1) + R"("})");
    });
  }
  for (std::thread& t : threads) t.join();

  int added = 0;
  for (const apitest::Answer& a : answers) {
    if (a.status == 200) {
      ++added;
      continue;
    }
    EXPECT_EQ(a.status, 409) << a.body;
    EXPECT_EQ(a.json.value("code", ""), "error.cash.exists.name") << a.body;
  }
  EXPECT_EQ(added, 1);
  db::testing::PgRawSql raw(db_.url());
  EXPECT_EQ(raw.Texts("SELECT cash.name || ' ' || store.name FROM cash JOIN store USING "
                      "(storeid)"),
            (std::vector<std::string>{"Касса 1 Новый магазин"}));
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM store"), 1);
}

}  // namespace
