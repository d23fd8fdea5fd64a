// The collection service in process: the real gRPC server, scheduler,
// timers and SQLite storage, with simulated terminals as clients.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "db/storage.h"
#include "scheduler/scheduler.h"
#include "server_process.h"
#include "stats/server.h"
#include "stats/wire.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kWait{10000};

// A storage call from the test, serialised with the service's own.
template <class F>
void OnScheduler(F f) {
  scheduler::Low([&f]() -> scheduler::Value {
    f();
    return {};
  })->Await();
}

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag started;
    std::call_once(started, [] { scheduler::Start(); });
  }

  void SetUp() override { ASSERT_FALSE(db::NewSqlite3(dir_.File("store.db"), &storage_)); }

  void TearDown() override {
    if (server_) server_->Stop();
    // Let tasks still queued for the stopped streams finish before the
    // storage goes.
    OnScheduler([] {});
  }

  int64_t Register(const std::string& address) {
    db::CashWithStore cash;
    EXPECT_FALSE(storage_->CashWithStoreAdd("Касса " + address, "Магазин", address, &cash));
    return cash.Id;
  }

  void StartServer(stats::Settings settings) {
    ASSERT_FALSE(stats::Server::Start(storage_.get(), settings, "127.0.0.1:0", &server_));
  }

  std::unique_ptr<sim::Terminal> Terminal(const std::string& address, bool answer = false) {
    sim::TerminalOptions options;
    options.server = "127.0.0.1:" + std::to_string(server_->port());
    options.address = address;
    options.answer = answer;
    return std::make_unique<sim::Terminal>(options);
  }

  // Rows of a table (and condition) in store.db, read over a connection of
  // the test's own.
  uint64_t CountRows(const std::string& table) {
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open_v2(dir_.File("store.db").c_str(), &conn, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    uint64_t n = 0;
    std::string sql = "SELECT COUNT(*) FROM " + table;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return n;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<db::Storage> storage_;
  std::unique_ptr<stats::Server> server_;
};

stats::Stat AdAt(int64_t seconds, int32_t nanos) {
  stats::Stat stat;
  stats::TimeToProto(common::Time{seconds, nanos, 0}, stat.mutable_ad()->mutable_date());
  stat.mutable_ad()->set_name("Реклама");
  return stat;
}

stats::Stat PositionAt(int64_t seconds, int32_t nanos) {
  stats::Stat stat;
  stats::TimeToProto(common::Time{seconds, nanos, 0}, stat.mutable_position()->mutable_date());
  return stat;
}

TEST_F(ServiceTest, AddressThatCannotBeListenedOnIsAnError) {
  StartServer({});
  const std::string taken = "127.0.0.1:" + std::to_string(server_->port());
  // A second server on a port gRPC already listens on must not share it.
  std::unique_ptr<stats::Server> second;
  common::Error err = stats::Server::Start(storage_.get(), {}, taken, &second);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Невозможно открыть адрес gRPC сервера " + taken + ": Address already in use");
  EXPECT_EQ(second, nullptr);

  for (const char* bad : {"nonsense", "127.0.0.1:notaport", "10.255.255.1:0"}) {
    EXPECT_TRUE(stats::Server::Start(storage_.get(), {}, bad, &second)) << bad;
  }

  // An empty host is every IPv4 interface.
  ASSERT_FALSE(stats::Server::Start(storage_.get(), {}, ":0", &second));
  EXPECT_GT(second->port(), 0);
  second->Stop();
}

TEST_F(ServiceTest, UnknownAddressEndsWithOk) {
  StartServer({});
  auto terminal = Terminal("127.0.1.9");
  ASSERT_FALSE(terminal->Connect());
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error_code(), grpc::StatusCode::OK) << status->error_message();
  EXPECT_TRUE(terminal->Requests().empty());
}

TEST_F(ServiceTest, FirstCycleAsksForEverythingSinceTheEpoch) {
  Register("127.0.1.10");
  StartServer({.request_interval = 3600 * common::kSecond, .request_limit = 4294967295u});
  auto terminal = Terminal("127.0.1.10");
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  std::vector<sim::Request> requests = terminal->Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (int k = 0; k < sim::kKinds; ++k) {
    EXPECT_EQ(requests[k].kind, static_cast<sim::Kind>(k));
    EXPECT_EQ(requests[k].after, common::Time::Epoch());
    EXPECT_EQ(requests[k].max_count, 4294967295u);
  }
  EXPECT_TRUE(terminal->Active());
}

TEST_F(ServiceTest, StoresInOrderSurvivesARejectedRecordAndAsksAfterTheNewest) {
  const int64_t cashid = Register("127.0.1.11");
  StartServer({.request_interval = 1 * common::kSecond});
  auto terminal = Terminal("127.0.1.11");
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));

  terminal->Send(AdAt(1714557600, 1));
  terminal->Send(AdAt(1714557600, 1));  // rejected by the storage; the call goes on
  terminal->Send(AdAt(1714557601, 500));
  for (int i = 0; i < 50; ++i) terminal->Send(PositionAt(1714557000 + i, i));
  terminal->Send(stats::Stat());  // nothing to store

  // A second of silence lets the next cycle through.
  ASSERT_TRUE(terminal->WaitRequests(10, kWait));
  std::vector<sim::Request> requests = terminal->Requests();
  EXPECT_EQ(requests[5].kind, sim::Kind::kAd);
  EXPECT_EQ(requests[5].after, (common::Time{1714557601, 500, 0}));
  EXPECT_EQ(requests[8].kind, sim::Kind::kPosition);
  EXPECT_EQ(requests[8].after, (common::Time{1714557049, 49, 0}));
  EXPECT_EQ(requests[9].after, common::Time::Epoch());
  EXPECT_TRUE(terminal->Active());

  OnScheduler([&] {
    db::Ad ad;
    ASSERT_FALSE(storage_->AdLast(cashid, &ad));
    EXPECT_EQ(ad.Date, (common::Time{1714557601, 500, 0}));
  });
}

TEST_F(ServiceTest, EndOfSendingSideEndsTheCallWithUnknown) {
  Register("127.0.1.12");
  StartServer({});
  auto terminal = Terminal("127.0.1.12");
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  terminal->Send(AdAt(1714557600, 0));
  terminal->CloseSend();
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status->error_message(), "Касса завершила передачу данных");
  EXPECT_EQ(terminal->Sent()[static_cast<int>(sim::Kind::kAd)], 1u);
}

TEST_F(ServiceTest, ChangedAddressEndsTheCallAtTheNextCycle) {
  const int64_t cashid = Register("127.0.1.13");
  StartServer({.request_interval = 1 * common::kSecond});
  auto terminal = Terminal("127.0.1.13");
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  OnScheduler([&] {
    db::CashWithStore edited;
    ASSERT_FALSE(storage_->CashEdit(cashid, "Касса", "Магазин", "127.0.1.14", &edited));
  });
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status->error_message(), "Данные кассы изменились");
  EXPECT_EQ(terminal->Requests().size(), 5u);
}

TEST_F(ServiceTest, ActivityWithinASecondPostponesAnotherStreamsFirstCycle) {
  Register("127.0.1.15");
  Register("127.0.1.16");
  StartServer({.request_interval = 3600 * common::kSecond});
  auto first = Terminal("127.0.1.15");
  auto second = Terminal("127.0.1.16");
  ASSERT_FALSE(first->Connect());
  ASSERT_TRUE(first->WaitRequests(5, kWait));
  ASSERT_FALSE(second->Connect());
  // Its first cycle ran within the second after the first one's: skipped
  // until the next interval.
  EXPECT_FALSE(second->WaitRequests(1, milliseconds(1500)));
  EXPECT_TRUE(second->Active());
}

TEST_F(ServiceTest, StopCutsOpenCallsOff) {
  Register("127.0.1.17");
  StartServer({});
  auto terminal = Terminal("127.0.1.17");
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready);
  server_->Wait();
  std::optional<grpc::Status> status = terminal->WaitDone(kWait);
  ASSERT_TRUE(status);
  EXPECT_NE(status->error_code(), grpc::StatusCode::OK);
  server_.reset();
}

TEST_F(ServiceTest, TerminalAnswersAtMostMaxCountAndThenContinuesAfterTheStored) {
  Register("127.0.1.18");
  StartServer({.request_interval = 1 * common::kSecond, .request_limit = 3});
  sim::TerminalOptions options;
  options.server = "127.0.0.1:" + std::to_string(server_->port());
  options.address = "127.0.1.18";
  options.start = common::Time::FromUnixNanos(common::Time::Now().UnixNanos() - 24 * common::kHour);
  sim::Terminal terminal(options);
  ASSERT_FALSE(terminal.Connect());
  ASSERT_TRUE(terminal.WaitRequests(10, kWait));
  terminal.CloseSend();
  ASSERT_TRUE(terminal.WaitDone(kWait));
  // Two cycles of three records of each kind, the second after the first.
  for (const char* table : {"ad", "document", "intervention", "position", "session"}) {
    EXPECT_EQ(CountRows(table), 6u) << table;
  }
  EXPECT_EQ(CountRows("(SELECT DISTINCT cashid, date FROM position)"), 6u);
  std::vector<sim::Request> requests = terminal.Requests();
  for (int k = 0; k < sim::kKinds; ++k) {
    EXPECT_EQ(requests[k].max_count, 3u);
    EXPECT_TRUE(requests[k].after < requests[5 + k].after);
  }
}

TEST_F(ServiceTest, EveryRecordOfManyTerminalsIsStoredOnce) {
  const int kTerminals = 10;
  StartServer({.request_interval = 3600 * common::kSecond});
  std::vector<std::unique_ptr<sim::Terminal>> terminals;
  for (int i = 0; i < kTerminals; ++i) {
    sim::TerminalOptions options;
    options.server = "127.0.0.1:" + std::to_string(server_->port());
    options.address = "127.0.2." + std::to_string(i + 1);
    options.index = i;
    options.start = common::Time{1714521600, 0, 0};
    options.records_per_request = 10;
    options.push = 20;
    options.close_after_push = true;
    OnScheduler([&] { Register(options.address); });
    terminals.push_back(std::make_unique<sim::Terminal>(options));
    ASSERT_FALSE(terminals.back()->Connect());
  }
  sim::Counts sent{};
  for (auto& t : terminals) {
    std::optional<grpc::Status> status = t->WaitDone(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->error_message(), "Касса завершила передачу данных");
    for (int k = 0; k < sim::kKinds; ++k) sent[k] += t->Sent()[k];
  }
  // The stream reads the end of the terminal's sending side only after the
  // last record before it is stored.
  const char* tables[] = {"ad", "document", "intervention", "position", "session"};
  uint64_t total = 0;
  for (int k = 0; k < sim::kKinds; ++k) {
    EXPECT_EQ(CountRows(tables[k]), sent[k]) << tables[k];
    total += sent[k];
  }
  EXPECT_GE(total, uint64_t{kTerminals} * 20);
  // Closed receipts carry their payments.
  EXPECT_GE(CountRows("document_payment"), CountRows("document WHERE closed = 1"));
  EXPECT_GT(CountRows("document WHERE closed = 1"), 0u);
}

}  // namespace
