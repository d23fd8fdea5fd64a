// The collection service in process: the real gRPC server, scheduler,
// timers and SQLite storage, with simulated terminals as clients.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "db/sqlite/open.h"
#include "db/storage.h"
#include "scheduler/scheduler.h"
#include "scheduler/typed.h"
#include "server_process.h"
#include "stats/server.h"
#include "stats/stream.h"
#include "stats/wire.h"
#include "terminal.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kWait{10000};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db::NewSqlite3(dir_.File("store.db"), &storage_));
    sched_->Start();
  }

  void TearDown() override {
    if (server_) server_->Stop();
    // Let tasks still queued for the stopped streams finish before the
    // storage goes.
    OnScheduler([] {});
  }

  // A storage call from the test, serialised with the service's own.
  template <class F>
  void OnScheduler(F f) {
    scheduler::Submit(*sched_, scheduler::kPriorityLow, [&f] { f(); }).Await();
  }

  // Holds the storage worker with a task of its own until the returned
  // function is called; returns once the worker is held.
  std::function<void()> HoldWorker() {
    auto release = std::make_shared<std::promise<void>>();
    std::promise<void> held;
    std::future<void> held_future = held.get_future();
    scheduler::Submit(*sched_, scheduler::kPriorityHigh,
                      [&held, wait = release->get_future().share()] {
                        held.set_value();
                        wait.wait();
                      });
    held_future.wait();
    return [release] { release->set_value(); };
  }

  int64_t Register(const std::string& address) {
    db::CashWithStore cash;
    EXPECT_FALSE(storage_->CashWithStoreAdd("Касса " + address, "Магазин", address, &cash));
    return cash.Id;
  }

  void StartServer(stats::Settings settings) {
    ASSERT_FALSE(stats::Server::Start(storage_.get(), *sched_, settings, "127.0.0.1:0", &server_));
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

  // Destroyed in reverse: the server, then the scheduler (cancelling what
  // is still queued), then the storage its tasks use.
  // Waits until the table holds at least n rows.
  bool WaitRows(const std::string& table, uint64_t n) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (CountRows(table) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  // Waits until the service holds n received records for the next group.
  bool WaitQueued(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (server_->QueuedRecords() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  // Runs a statement on store.db over a connection of the test's own.
  void Sql(const std::string& sql) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.File("store.db").c_str(), &conn), SQLITE_OK);
    sqlite3_busy_timeout(conn, 5000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(conn);
  }

  testsupport::TempDir dir_;
  std::unique_ptr<db::Storage> storage_;
  std::unique_ptr<scheduler::Scheduler> sched_ = scheduler::NewDefault();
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
  common::Error err = stats::Server::Start(storage_.get(), *sched_, {}, taken, &second);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Невозможно открыть адрес gRPC сервера " + taken + ": Address already in use");
  EXPECT_EQ(second, nullptr);

  for (const char* bad : {"nonsense", "127.0.0.1:notaport", "10.255.255.1:0"}) {
    EXPECT_TRUE(stats::Server::Start(storage_.get(), *sched_, {}, bad, &second)) << bad;
  }

  // An empty host is every IPv4 interface.
  ASSERT_FALSE(stats::Server::Start(storage_.get(), *sched_, {}, ":0", &second));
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

stats::Stat SessionAt(int64_t begin, int64_t end) {
  stats::Stat stat;
  stats::TimeToProto(common::Time{begin, 0, 0}, stat.mutable_session()->mutable_begin());
  stats::TimeToProto(common::Time{end, 0, 0}, stat.mutable_session()->mutable_end());
  return stat;
}

TEST_F(ServiceTest, RecordsFromABrokenClockAreDroppedAndTheRealOnesAreStillAskedFor) {
  Register("127.0.1.12");
  StartServer({.request_interval = 1 * common::kSecond});
  auto terminal = Terminal("127.0.1.12");
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));

  const int64_t now = common::Time::Now().seconds;
  constexpr int64_t kYear2100 = 4102444800;
  constexpr int64_t kYear10000 = 253402300800;
  constexpr int64_t kBeforeYear1 = common::Time::kZeroSeconds - 1;
  const int64_t twoDaysAhead = now + 2 * 24 * 3600;
  const int64_t anHourAhead = now + 3600;
  const int64_t fiveMinutesAhead = now + 300;
  for (const stats::Stat& dropped :
       {PositionAt(kYear2100, 0), AdAt(kYear10000, 0), AdAt(kBeforeYear1, 0),
        PositionAt(twoDaysAhead, 0), PositionAt(anHourAhead, 0),
        SessionAt(kYear2100, kYear2100 + 60), SessionAt(1714557000, twoDaysAhead)}) {
    terminal->Send(dropped);
  }
  terminal->Send(AdAt(1714557600, 0));
  terminal->Send(PositionAt(fiveMinutesAhead, 0));  // within the tolerance
  terminal->Send(SessionAt(1714557000, 1714557060));

  ASSERT_TRUE(terminal->WaitRequests(10, kWait));
  std::vector<sim::Request> requests = terminal->Requests();
  EXPECT_EQ(requests[5].kind, sim::Kind::kAd);
  EXPECT_EQ(requests[5].after, (common::Time{1714557600, 0, 0}));
  EXPECT_EQ(requests[8].kind, sim::Kind::kPosition);
  EXPECT_EQ(requests[8].after, (common::Time{fiveMinutesAhead, 0, 0}));
  EXPECT_EQ(requests[9].kind, sim::Kind::kSession);
  EXPECT_EQ(requests[9].after, (common::Time{1714557000, 0, 0}));
  EXPECT_TRUE(terminal->Active()) << "the call goes on reading";
  EXPECT_EQ(CountRows("ad"), 1u);
  EXPECT_EQ(CountRows("position"), 1u);
  EXPECT_EQ(CountRows("session"), 1u);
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

// A fleet that connects at once is asked at once, every terminal of it.
TEST_F(ServiceTest, TwentyTerminalsConnectingTogetherAreAllAskedAtOnce) {
  StartServer({.request_interval = 3600 * common::kSecond});
  std::vector<std::unique_ptr<sim::Terminal>> terminals;
  for (int i = 1; i <= 20; ++i) {
    const std::string address = "127.0.3." + std::to_string(i);
    OnScheduler([&] { Register(address); });
    terminals.push_back(Terminal(address));
  }
  for (auto& t : terminals) ASSERT_FALSE(t->Connect());
  for (auto& t : terminals) {
    ASSERT_TRUE(t->WaitRequests(5, kWait)) << t->options().address;
    EXPECT_EQ(t->Requests().size(), 5u);
  }
}

// Cycles that come due while the bound of cycles in flight is reached wait
// for a place and run as soon as one is free, not an interval later.
TEST_F(ServiceTest, CyclesHeldBackAreAskedSoonAfterwards) {
  const size_t kInFlight = 16;
  const size_t kTerminals = kInFlight + 4;
  StartServer({.request_interval = 1 * common::kSecond, .cycles_in_flight = kInFlight});
  std::vector<std::unique_ptr<sim::Terminal>> terminals;
  for (size_t i = 1; i <= kTerminals; ++i) {
    const std::string address = "127.0.4." + std::to_string(i);
    OnScheduler([&] { Register(address); });
    terminals.push_back(Terminal(address));
    ASSERT_FALSE(terminals.back()->Connect());
  }
  for (auto& t : terminals) ASSERT_TRUE(t->WaitRequests(5, kWait));
  // While the worker is held every timer comes due at least twice: the
  // first cycles fill the places, the rest wait, and the second runs of
  // each timer add nothing to a cycle already pending.
  std::function<void()> release = HoldWorker();
  std::this_thread::sleep_for(milliseconds(2500));
  const stats::CycleGate::Counts held = server_->Cycles();
  release();
  EXPECT_GE(held.deferred, 4u);
  for (auto& t : terminals) EXPECT_TRUE(t->WaitRequests(10, milliseconds(5000)));
}

// Records of several terminals queued while the worker is held are
// committed as one group; a repeated ad among them is dropped alone.
TEST_F(ServiceTest, RepeatedRecordInAGroupIsDroppedAlone) {
  StartServer({.request_interval = 3600 * common::kSecond});
  std::vector<std::unique_ptr<sim::Terminal>> terminals;
  for (int i = 1; i <= 5; ++i) {
    const std::string address = "127.0.5." + std::to_string(i);
    OnScheduler([&] { Register(address); });
    terminals.push_back(Terminal(address));
    ASSERT_FALSE(terminals.back()->Connect());
    ASSERT_TRUE(terminals.back()->WaitRequests(5, kWait));
  }
  terminals[2]->Send(AdAt(1714557600, 7));
  ASSERT_TRUE(WaitRows("ad", 1));

  std::function<void()> release = HoldWorker();
  for (int i = 0; i < 5; ++i) {
    // The third terminal repeats its stored ad; the others send new ones.
    terminals[i]->Send(AdAt(1714557600 + (i == 2 ? 0 : 100 + i), 7));
    terminals[i]->Send(PositionAt(1714557700 + i, 0));
  }
  // Each stream has handed over its first record: they make one group.
  ASSERT_TRUE(WaitQueued(5));
  release();
  ASSERT_TRUE(WaitRows("position", 5));
  EXPECT_EQ(CountRows("ad"), 5u);
  for (auto& t : terminals) EXPECT_TRUE(t->Active());
}

// A failure that ends the whole transaction fails the records of that
// group only, and ends the calls that sent them, before they read on: a
// call that had nothing in the group goes on, and a terminal that
// reconnects is asked again for what the group held.
TEST_F(ServiceTest, FailedGroupEndsOnlyTheCallsOfItsRecords) {
  StartServer({.request_interval = 3600 * common::kSecond});
  std::vector<std::unique_ptr<sim::Terminal>> terminals;
  for (int i = 1; i <= 5; ++i) {
    const std::string address = "127.0.6." + std::to_string(i);
    OnScheduler([&] { Register(address); });
    terminals.push_back(Terminal(address));
    ASSERT_FALSE(terminals.back()->Connect());
    ASSERT_TRUE(terminals.back()->WaitRequests(5, kWait));
  }
  Sql("CREATE TRIGGER fail_group BEFORE INSERT ON position WHEN NEW.barcode = 'boom' "
      "BEGIN SELECT RAISE(ROLLBACK, 'disk gone'); END");

  std::function<void()> release = HoldWorker();
  for (int i = 0; i < 4; ++i) {
    stats::Stat stat = PositionAt(1714557700 + i, 0);
    if (i == 1) stat.mutable_position()->set_barcode("boom");
    terminals[i]->Send(stat);
    // Read only if the call went on after the failure.
    terminals[i]->Send(AdAt(1714557800 + i, 0));
  }
  ASSERT_TRUE(WaitQueued(4));
  release();
  for (int i = 0; i < 4; ++i) {
    std::optional<grpc::Status> status = terminals[i]->WaitDone(kWait);
    ASSERT_TRUE(status) << i;
    EXPECT_EQ(status->error_message(), "disk gone");
  }
  EXPECT_EQ(CountRows("position"), 0u);
  EXPECT_EQ(CountRows("ad"), 0u);
  EXPECT_TRUE(terminals[4]->Active());
  terminals[4]->Send(AdAt(1714557900, 0));
  ASSERT_TRUE(WaitRows("ad", 1));

  Sql("DROP TRIGGER fail_group");
  auto again = Terminal("127.0.6.1");
  ASSERT_FALSE(again->Connect());
  ASSERT_TRUE(again->WaitRequests(5, kWait));
  EXPECT_EQ(again->Requests()[3].after, common::Time::Epoch());
}

TEST_F(ServiceTest, StopCutsOpenCallsOff) {
  Register("127.0.1.17");
  StartServer({});
  auto terminal = Terminal("127.0.1.17");
  ASSERT_FALSE(terminal->Connect());
  ASSERT_TRUE(terminal->WaitRequests(5, kWait));
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready);
  server_->Serve();  // returns at once: serving has ended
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
