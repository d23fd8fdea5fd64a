// One PostgreSQL storage called from more threads than it has connections:
// every catalogue add, record add and statistics call succeeds with the
// right result, threads beyond the pool wait for a connection, and the
// database never sees more connections than the pool holds.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/postgres/open.h"
#include "db/storage.h"
#include "db/testing/backend_storage.h"

namespace db {
namespace {

using common::kSecond;

constexpr size_t kConnections = 3;
constexpr int kThreads = 8;
constexpr int kDocuments = 40;

const common::Time kFrom = common::ParseDb("2024-05-01 00:00:00+00:00");
const common::Time kTo = common::ParseDb("2024-05-02 00:00:00+00:00");

// The database's connections other than the observer's own.
int64_t Connections(testing::PgRawSql& raw) {
  return raw.Int(
      "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "backend_type = 'client backend' AND pid <> pg_backend_pid()");
}

// Thread t adds terminal t (in one of two stores, made by whichever thread
// comes first), its documents and one session, then reads them back.
void Terminal(Storage* s, int t, std::atomic<int64_t>* most_connections, testing::PgRawSql* raw,
              std::mutex* raw_mu) {
  CashWithStore cash;
  ASSERT_FALSE(s->CashWithStoreAdd("Касса " + std::to_string(t), "Магазин " + std::to_string(t % 2),
                                   "10.0.0." + std::to_string(t + 1), &cash));
  std::vector<Record> group;
  for (int i = 0; i < kDocuments; ++i) {
    Document d;
    d.Cashid = cash.Id;
    d.Date = common::ParseDb("2024-05-01 10:00:" + std::string(i < 10 ? "0" : "") +
                             std::to_string(i) + "+00:00");
    d.Duration = (t + 1) * kSecond;
    group.emplace_back(std::move(d));
  }
  std::vector<Error> errs;
  s->RecordsAdd(group, &errs);
  ASSERT_EQ(errs.size(), group.size());
  for (const Error& e : errs) ASSERT_FALSE(e) << e.Message();
  Session session;
  session.Cashid = cash.Id;
  session.Begin = common::ParseDb("2024-05-01 09:00:00+00:00");
  session.End = common::ParseDb("2024-05-01 09:0" + std::to_string(t + 1) + ":00+00:00");
  ASSERT_FALSE(s->SessionAdd(&session));

  db::Stats stats;
  ASSERT_FALSE(s->CashStats(cash.Id, kFrom, kTo, &stats));
  EXPECT_EQ(stats.Document.Sum, common::Int128(kDocuments * (t + 1) * kSecond));
  EXPECT_EQ(stats.Session.Sum, common::Int128((t + 1) * 60 * kSecond));
  std::lock_guard lock(*raw_mu);
  const int64_t now = Connections(*raw);
  for (int64_t seen = most_connections->load(); now > seen;) {
    most_connections->compare_exchange_weak(seen, now);
  }
}

TEST(PgPool, MoreThreadsThanConnectionsAllSucceed) {
  testing::TempPgDatabase db;
  std::unique_ptr<Storage> s;
  ASSERT_FALSE(NewPostgres(db.url(), &s, kConnections));
  testing::PgRawSql raw(db.url());
  std::mutex raw_mu;
  std::atomic<int64_t> most_connections{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(Terminal, s.get(), t, &most_connections, &raw, &raw_mu);
  }
  for (std::thread& th : threads) th.join();

  // Every thread's connection went back as it ended.
  EXPECT_LE(most_connections.load(), static_cast<int64_t>(kConnections));
  EXPECT_GE(most_connections.load(), 1);
  std::vector<CashWithStore> terminals;
  ASSERT_FALSE(s->CashWithStoreList(&terminals));
  EXPECT_EQ(terminals.size(), static_cast<size_t>(kThreads));
  std::vector<Store> stores;
  ASSERT_FALSE(s->StoreList(&stores));
  EXPECT_EQ(stores.size(), 2u);
  DocumentStats all;
  ASSERT_FALSE(s->DocumentStats(kFrom, kTo, &all));
  EXPECT_EQ(all.Document.Sum, common::Int128(kDocuments * kSecond * kThreads * (kThreads + 1) / 2));
  EXPECT_EQ(all.Cashs.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace db
