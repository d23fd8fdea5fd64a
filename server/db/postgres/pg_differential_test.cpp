// The PostgreSQL storage against the SQLite storage: the same random data
// set stored through both, every statistics operation over every window
// must answer the same. The server is the test run's private one
// (SCOSTAT_TEST_PG_URL, started by the ctest fixture); each test gets a fresh
// database of its own.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "db/postgres/pq.h"
#include "db/stats/stats_test_support.h"
#include "db/storage.h"
#include "db/testing/temp_storage.h"

namespace db::stats_test {
namespace {

// A fresh database on the test server, dropped afterwards.
class TempPgDatabase {
 public:
  TempPgDatabase() {
    admin_url_ = SCOSTAT_TEST_PG_URL;
    EXPECT_FALSE(pg::Connection::Open(admin_url_, &admin_));
    if (admin_ == nullptr) return;
    std::random_device rd;
    name_ = "t" + std::to_string(rd()) + std::to_string(rd());
    EXPECT_FALSE(admin_->Exec("CREATE DATABASE " + name_));
    // The URL of the test server names its database last ("/postgres?...").
    url_ = admin_url_;
    url_.replace(url_.rfind("/postgres"), 9, "/" + name_);
  }
  ~TempPgDatabase() {
    if (admin_ != nullptr) admin_->Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  const std::string& url() const { return url_; }

 private:
  std::string admin_url_, url_, name_;
  std::unique_ptr<pg::Connection> admin_;
};

class PgDifferential : public ::testing::TestWithParam<uint64_t> {};

TEST_P(PgDifferential, StatisticsAnswerAsSqlite) {
  RandomData r = MakeRandomData(GetParam());
  testing::TempStorage lite;
  // The NULL messages are set through SQL: the storages both keep empty
  // ones here.
  for (InterventionRow& row : r.data.interventions) row.null_message = false;
  StoreDataset(r.data, &lite);
  TempPgDatabase db;
  std::unique_ptr<Storage> pgs;
  ASSERT_FALSE(NewPostgres(db.url(), &pgs));
  Storage& pg = *pgs;
  for (size_t i = 0; i < r.data.catalogue.size(); ++i) {
    const CatalogueEntry& e = r.data.catalogue[i];
    CashWithStore cash;
    ASSERT_FALSE(pg.CashWithStoreAdd(e.name, e.store, e.address, &cash));
  }
  for (Ad a : r.data.ads) ASSERT_FALSE(pg.AdAdd(&a));
  for (Document d : r.data.documents) ASSERT_FALSE(pg.DocumentAdd(&d));
  for (const InterventionRow& row : r.data.interventions) {
    Intervention in = row.record;
    ASSERT_FALSE(pg.InterventionAdd(&in));
  }
  for (Position p : r.data.positions) ASSERT_FALSE(pg.PositionAdd(&p));
  for (Session s : r.data.sessions) ASSERT_FALSE(pg.SessionAdd(&s));

  Storage& sq = *lite.storage();
  auto same = [](auto call, std::string_view what) {
    auto [e1, v1] = call(0);
    auto [e2, v2] = call(1);
    ASSERT_EQ(static_cast<bool>(e1), static_cast<bool>(e2)) << what << e1.Message()
                                                              << e2.Message();
    if (!e1) ExpectSame(v1, v2, what);
  };
  Storage* both[] = {&sq, &pg};
  for (const Window& w : r.windows) {
    for (std::optional<int64_t> store : {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
      const std::string at = w.label + (store ? " store 1" : "");
      same([&](int i) { db::Stats v; Error e = both[i]->Stats(w.from, w.to, store, &v); return std::pair{e, v}; }, "Stats " + at);
      same([&](int i) { db::AdStats v; Error e = both[i]->AdStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "AdStats " + at);
      same([&](int i) { db::DocumentStats v; Error e = both[i]->DocumentStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "DocumentStats " + at);
      same([&](int i) { db::PositionStats v; Error e = both[i]->PositionStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "PositionStats " + at);
      same([&](int i) { db::SessionStats v; Error e = both[i]->SessionStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "SessionStats " + at);
      same([&](int i) { db::InterventionStats v; Error e = both[i]->InterventionStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "InterventionStats " + at);
      same([&](int i) { db::MessageStats v; Error e = both[i]->MessageStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "MessageStats " + at);
      for (const std::string& name : r.ad_names) {
        same([&](int i) { AdStatsName v; Error e = both[i]->AdStatsByName(name, w.from, w.to, store, &v); return std::pair{e, v}; }, "AdStatsByName " + name + " " + at);
      }
      for (const std::string& p : r.playlists) {
        same([&](int i) { AdStatsPlaylist v; Error e = both[i]->AdStatsByPlaylist(p, w.from, w.to, store, &v); return std::pair{e, v}; }, "AdStatsByPlaylist " + p + " " + at);
      }
      for (InterventionType t : r.types) {
        same([&](int i) { InterventionTypeStats v; Error e = both[i]->InterventionStatsByType(t, w.from, w.to, store, &v); return std::pair{e, v}; }, "InterventionStatsByType " + at);
      }
      for (const std::string& m : r.messages) {
        same([&](int i) { MessageStatsText v; Error e = both[i]->MessageStatsByText(m, w.from, w.to, store, &v); return std::pair{e, v}; }, "MessageStatsByText " + m + " " + at);
      }
    }
    for (int64_t cashid : {int64_t{1}, int64_t{2}, kUnregistered}) {
      const std::string at = w.label + " cash " + std::to_string(cashid);
      same([&](int i) { db::Stats v; Error e = both[i]->CashStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashStats " + at);
      same([&](int i) { db::AdStats v; Error e = both[i]->CashAdStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashAdStats " + at);
      same([&](int i) { BaseDocumentStats v; Error e = both[i]->CashDocumentStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashDocumentStats " + at);
      same([&](int i) { BasePositionStats v; Error e = both[i]->CashPositionStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashPositionStats " + at);
      same([&](int i) { db::CashSessionList v; Error e = both[i]->CashSessionList(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashSessionList " + at);
      same([&](int i) { db::InterventionStats v; Error e = both[i]->CashInterventionStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashInterventionStats " + at);
      same([&](int i) { db::MessageStats v; Error e = both[i]->CashMessageStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashMessageStats " + at);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PgDifferential, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace db::stats_test
