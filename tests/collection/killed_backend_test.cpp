// Collection into PostgreSQL while the backends serving scostat are killed
// (as a database restart or an operator's pg_terminate_backend does): the
// groups in flight fail, their calls end, the terminals reconnect and are
// asked again from their newest stored records, and in the end every record
// the fleet holds is stored exactly once, without restarting scostat.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/time.h"
#include "db/testing/backend_storage.h"
#include "fleet.h"
#include "history.h"
#include "register.h"
#include "server_process.h"

namespace {

using std::chrono::milliseconds;
using testsupport::ServerOptions;
using testsupport::ServerProcess;

constexpr size_t kTerminals = 8;
constexpr uint64_t kSeed = 13;
constexpr milliseconds kDeadline{120000};
constexpr const char* kTables[sim::kKinds] = {"ad", "document", "intervention", "position",
                                              "session"};

TEST(KilledBackend, EveryHeldRecordIsStoredOnceAfterTheBackendsAreKilled) {
  db::testing::TempPgDatabase db;
  ASSERT_FALSE(db.url().empty());
  // Short cycles with few records per request: ingestion spans many groups.
  // One connection, so that the group commit is what finds it killed.
  ServerProcess server(ServerOptions{.env = {{"DATABASE_URL", db.url()},
                                             {"DATABASE_POOL", "1"},
                                             {"UPDATE_REQUEST_INTERVAL", "1"},
                                             {"UPDATE_REQUEST_LIMIT", "40"}}});
  ASSERT_TRUE(server.WaitForLog("Запуск gRPC сервера")) << server.Log();
  std::vector<std::string> addresses;
  ASSERT_FALSE(sim::FleetAddresses("127.0.10.1", kTerminals, &addresses));
  sim::RegisterTotals registered;
  ASSERT_FALSE(sim::RegisterTerminals(server.http_address(), addresses, 2, &registered));

  const int64_t now = common::Time::Now().UnixNanos();
  const common::Time start =
      common::Time::FromUnixNanos(now - now % common::kMinute - 4 * common::kHour);
  const common::Time until = common::Time::FromUnixNanos(start.UnixNanos() + 3 * common::kHour);
  std::array<int64_t, sim::kKinds> held{};
  for (size_t i = 0; i < kTerminals; ++i) {
    sim::History history(kSeed, i, start);
    for (int k = 0; k < sim::kKinds; ++k) {
      held[k] += std::ssize(history.Through(static_cast<sim::Kind>(k), until));
    }
  }
  int64_t total = 0;
  for (int64_t n : held) total += n;

  sim::FleetOptions options;
  options.terminal.server = server.grpc_address();
  options.terminal.seed = kSeed;
  options.terminal.start = start;
  options.terminal.until = until;
  options.reconnect_delay = milliseconds(200);
  sim::Fleet fleet(options, addresses);

  db::testing::PgRawSql raw(db.url());
  auto stored = [&] {
    int64_t n = 0;
    for (const char* table : kTables) {
      n += raw.Int(std::string("SELECT COUNT(*) FROM ") + table);
    }
    return n;
  };
  auto await = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      fleet.Tick();
      std::this_thread::sleep_for(milliseconds(20));
    }
    return done();
  };
  for (double share : {0.15, 0.3, 0.45, 0.6, 0.75}) {
    const int64_t due = static_cast<int64_t>(share * static_cast<double>(total));
    ASSERT_TRUE(await([&] { return stored() >= due; })) << server.Log();
    ASSERT_LT(stored(), total) << "ingestion ended before the backends were killed";
    EXPECT_GT(raw.Int("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                      "datname = current_database() AND pid <> pg_backend_pid()"),
              0);
  }
  const bool settled = await([&] { return stored() == total; });
  // Two more cycles: nothing may arrive late or twice.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  await([&] { return std::chrono::steady_clock::now() >= settle; });
  fleet.Stop(milliseconds(5000));
  EXPECT_TRUE(settled) << stored() << " of " << total;
  for (int k = 0; k < sim::kKinds; ++k) {
    EXPECT_EQ(raw.Int(std::string("SELECT COUNT(*) FROM ") + kTables[k]), held[k]) << kTables[k];
  }
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM document_payment WHERE docid NOT IN (SELECT id FROM "
                    "document)"),
            0);
  EXPECT_TRUE(server.Running());
}

}  // namespace
