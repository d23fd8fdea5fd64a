// The PostgreSQL storage against the SQLite storage: the same random data
// set stored through both, or stored into the SQLite file and copied from
// it (scostat --copy-to-postgres), every statistics operation over every
// window must answer the same, NULL messages included, whether PostgreSQL's
// summaries hold none of the records (all in the tails), a part of them
// (folded in chunks of 40 rows) or all. Each test gets a fresh database on
// the test run's private server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "db/stats/stats_test_support.h"
#include "db/postgres/pg_copy.h"
#include "db/postgres/pg_storage.h"
#include "db/storage.h"
#include "db/testing/backend_storage.h"
#include "db/trend/trend.h"

namespace db::stats_test {
namespace {

// How the data set reaches PostgreSQL.
enum class Fill { kStored, kCopied };
std::string FillName(Fill f) { return f == Fill::kStored ? "Stored" : "Copied"; }
void PrintTo(Fill f, std::ostream* os) { *os << FillName(f); }

// How much of the data set PostgreSQL's summaries hold.
enum class Folded { kNone, kPart, kAll };
std::string FoldedName(Folded f) {
  return f == Folded::kNone ? "Tails" : f == Folded::kPart ? "PartFolded" : "Folded";
}
void PrintTo(Folded f, std::ostream* os) { *os << FoldedName(f); }

// The same random data set in both storages.
class PgDifferential : public ::testing::TestWithParam<std::tuple<uint64_t, Fill, Folded>> {
 protected:
  void SetUp() override {
    ASSERT_NE(pg_.storage(), nullptr);
    StoreDataset(r_.data, lite_.storage(), &lite_.raw());
    if (std::get<1>(GetParam()) == Fill::kStored) {
      StoreDataset(r_.data, pg_.storage(), &pg_.raw());
    } else {
      // Small batches: every table takes several.
      pg::CopyOptions options;
      options.batch_rows = 7;
      const Error err = pg::CopyFromSqlite(lite_.location(), pg_.location(), options, nullptr);
      ASSERT_FALSE(err) << err.Message();
    }
    auto* pg = static_cast<pgStorage*>(pg_.storage());
    const Folded folded = std::get<2>(GetParam());
    if (folded == Folded::kNone) return;
    if (folded == Folded::kPart) pg->SetSummaryChunk(40);
    bool done = false;
    for (int step = 0; !done && (folded == Folded::kAll || step < 4); ++step) {
      const Error err = pg->SummarizeStep(&done);
      ASSERT_FALSE(err) << err.Message();
    }
  }

  RandomData r_ = MakeRandomData(std::get<0>(GetParam()));
  testing::BackendStorage lite_{testing::Backend::kSqlite};
  testing::BackendStorage pg_{testing::Backend::kPostgres};
  Storage* both_[2] = {lite_.storage(), pg_.storage()};
};

TEST_P(PgDifferential, StatisticsAnswerAsSqlite) {
  const RandomData& r = r_;
  auto same = [](auto call, std::string_view what) {
    auto [e1, v1] = call(0);
    auto [e2, v2] = call(1);
    ASSERT_EQ(static_cast<bool>(e1), static_cast<bool>(e2)) << what << e1.Message()
                                                              << e2.Message();
    if (!e1) ExpectSame(v1, v2, what);
  };
  for (const Window& w : r.windows) {
    for (std::optional<int64_t> store : {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
      const std::string at = w.label + (store ? " store 1" : "");
      same([&](int i) { db::Stats v; Error e = both_[i]->Stats(w.from, w.to, store, &v); return std::pair{e, v}; }, "Stats " + at);
      same([&](int i) { db::AdStats v; Error e = both_[i]->AdStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "AdStats " + at);
      same([&](int i) { db::DocumentStats v; Error e = both_[i]->DocumentStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "DocumentStats " + at);
      same([&](int i) { db::PositionStats v; Error e = both_[i]->PositionStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "PositionStats " + at);
      same([&](int i) { db::SessionStats v; Error e = both_[i]->SessionStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "SessionStats " + at);
      same([&](int i) { db::InterventionStats v; Error e = both_[i]->InterventionStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "InterventionStats " + at);
      same([&](int i) { db::MessageStats v; Error e = both_[i]->MessageStats(w.from, w.to, store, &v); return std::pair{e, v}; }, "MessageStats " + at);
      for (const std::string& name : r.ad_names) {
        same([&](int i) { AdStatsName v; Error e = both_[i]->AdStatsByName(name, w.from, w.to, store, &v); return std::pair{e, v}; }, "AdStatsByName " + name + " " + at);
      }
      for (const std::string& p : r.playlists) {
        same([&](int i) { AdStatsPlaylist v; Error e = both_[i]->AdStatsByPlaylist(p, w.from, w.to, store, &v); return std::pair{e, v}; }, "AdStatsByPlaylist " + p + " " + at);
      }
      for (InterventionType t : r.types) {
        same([&](int i) { InterventionTypeStats v; Error e = both_[i]->InterventionStatsByType(t, w.from, w.to, store, &v); return std::pair{e, v}; }, "InterventionStatsByType " + at);
      }
      for (const std::string& m : r.messages) {
        same([&](int i) { MessageStatsText v; Error e = both_[i]->MessageStatsByText(m, w.from, w.to, store, &v); return std::pair{e, v}; }, "MessageStatsByText " + m + " " + at);
      }
    }
    for (int64_t cashid : {int64_t{1}, int64_t{2}, kUnregistered}) {
      const std::string at = w.label + " cash " + std::to_string(cashid);
      same([&](int i) { db::Stats v; Error e = both_[i]->CashStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashStats " + at);
      same([&](int i) { db::AdStats v; Error e = both_[i]->CashAdStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashAdStats " + at);
      same([&](int i) { BaseDocumentStats v; Error e = both_[i]->CashDocumentStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashDocumentStats " + at);
      same([&](int i) { BasePositionStats v; Error e = both_[i]->CashPositionStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashPositionStats " + at);
      same([&](int i) { db::CashSessionList v; Error e = both_[i]->CashSessionList(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashSessionList " + at);
      same([&](int i) { db::InterventionStats v; Error e = both_[i]->CashInterventionStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashInterventionStats " + at);
      same([&](int i) { db::MessageStats v; Error e = both_[i]->CashMessageStats(cashid, w.from, w.to, &v); return std::pair{e, v}; }, "CashMessageStats " + at);
    }
  }
}

// Trends of every scope over every window, in each bucket size the window
// allows; unknown stores and terminals fail alike.
TEST_P(PgDifferential, TrendsAnswerAsSqlite) {
  const RandomData& r = r_;
  const std::pair<TrendScope, int64_t> scopes[] = {
      {TrendScope::kAll, 0},  {TrendScope::kStore, 1}, {TrendScope::kStore, 2},
      {TrendScope::kStore, 99}, {TrendScope::kCash, 1}, {TrendScope::kCash, 2},
      {TrendScope::kCash, kUnregistered}};
  for (const Window& w : r.windows) {
    for (TrendBucket bucket : {TrendBucket::kHour, TrendBucket::kDay, TrendBucket::kWeek}) {
      TrendPeriod period;
      if (PlanTrend(w.from, w.to, bucket, &period)) continue;
      for (const auto& [scope, id] : scopes) {
        SCOPED_TRACE(w.label + " " + std::string(TrendBucketName(bucket)) + " scope " +
                     std::to_string(static_cast<int>(scope)) + " id " + std::to_string(id));
        std::string json[2];
        Error errs[2];
        for (int i = 0; i < 2; ++i) {
          db::Trend t;
          errs[i] = both_[i]->Trend(scope, id, period, &t);
          if (!errs[i]) {
            ASSERT_FALSE(WriteJson(t, &json[i]));
          }
        }
        EXPECT_EQ(errs[0].Message(), errs[1].Message());
        EXPECT_EQ(json[0], json[1]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, PgDifferential,
    ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(Fill::kStored),
                       ::testing::Values(Folded::kNone, Folded::kPart, Folded::kAll)),
    [](const auto& info) {
      return FillName(std::get<1>(info.param)) + FoldedName(std::get<2>(info.param)) +
             std::to_string(std::get<0>(info.param));
    });
INSTANTIATE_TEST_SUITE_P(
    Copies, PgDifferential,
    ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(Fill::kCopied),
                       ::testing::Values(Folded::kAll)),
    [](const auto& info) {
      return FillName(std::get<1>(info.param)) + FoldedName(std::get<2>(info.param)) +
             std::to_string(std::get<0>(info.param));
    });

}  // namespace
}  // namespace db::stats_test
