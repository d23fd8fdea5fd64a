// The PostgreSQL storage against the SQLite storage: the same random data
// set stored through both, or stored into the SQLite file and copied from
// it (scostat --copy-to-postgres), every statistics operation over every
// window must answer the same, NULL messages included, whether PostgreSQL's
// summaries hold none of the records (all in the tails), a part of them
// (folded in chunks of 40 rows) or all. Each test gets a fresh database on
// the test run's private server.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/copy/copy_to_postgres.h"
#include "db/postgres/storage.h"
#include "db/stats/stats_test_support.h"
#include "db/storage.h"
#include "db/summary/sources.h"
#include "db/testing/backend_storage.h"
#include "db/trend/trend.h"

namespace db::stats_test {
namespace {

// Every statistics operation over every window of r answers alike in both
// storages (both[0] SQLite, both[1] PostgreSQL).
void ExpectSameStatistics(const RandomData& r, Storage* const both[2]) {
  auto same = [](auto call, std::string_view what) {
    auto [e1, v1] = call(0);
    auto [e2, v2] = call(1);
    ASSERT_EQ(static_cast<bool>(e1), static_cast<bool>(e2)) << what << e1.Message() << e2.Message();
    if (!e1) ExpectSame(v1, v2, what);
  };
  for (const Window& w : r.windows) {
    for (std::optional<int64_t> store : {std::optional<int64_t>(), std::optional<int64_t>(1)}) {
      const std::string at = w.label + (store ? " store 1" : "");
      same(
          [&](int i) {
            db::Stats v;
            Error e = both[i]->Stats(w.from, w.to, store, &v);
            return std::pair{e, v};
          },
          "Stats " + at);
      same(
          [&](int i) {
            db::AdStats v;
            Error e = both[i]->AdStats(w.from, w.to, store, &v);
            return std::pair{e, v};
          },
          "AdStats " + at);
      same(
          [&](int i) {
            db::DocumentStats v;
            Error e = both[i]->DocumentStats(w.from, w.to, store, &v);
            return std::pair{e, v};
          },
          "DocumentStats " + at);
      same(
          [&](int i) {
            db::PositionStats v;
            Error e = both[i]->PositionStats(w.from, w.to, store, &v);
            return std::pair{e, v};
          },
          "PositionStats " + at);
      same(
          [&](int i) {
            db::SessionStats v;
            Error e = both[i]->SessionStats(w.from, w.to, store, &v);
            return std::pair{e, v};
          },
          "SessionStats " + at);
      same(
          [&](int i) {
            db::InterventionStats v;
            Error e = both[i]->InterventionStats(w.from, w.to, store, &v);
            return std::pair{e, v};
          },
          "InterventionStats " + at);
      same(
          [&](int i) {
            db::MessageStats v;
            Error e = both[i]->MessageStats(w.from, w.to, store, &v);
            return std::pair{e, v};
          },
          "MessageStats " + at);
      for (const std::string& name : r.ad_names) {
        same(
            [&](int i) {
              AdStatsName v;
              Error e = both[i]->AdStatsByName(name, w.from, w.to, store, &v);
              return std::pair{e, v};
            },
            "AdStatsByName " + name + " " + at);
      }
      for (const std::string& p : r.playlists) {
        same(
            [&](int i) {
              AdStatsPlaylist v;
              Error e = both[i]->AdStatsByPlaylist(p, w.from, w.to, store, &v);
              return std::pair{e, v};
            },
            "AdStatsByPlaylist " + p + " " + at);
      }
      for (InterventionType t : r.types) {
        same(
            [&](int i) {
              InterventionTypeStats v;
              Error e = both[i]->InterventionStatsByType(t, w.from, w.to, store, &v);
              return std::pair{e, v};
            },
            "InterventionStatsByType " + at);
      }
      for (const std::string& m : r.messages) {
        same(
            [&](int i) {
              MessageStatsText v;
              Error e = both[i]->MessageStatsByText(m, w.from, w.to, store, &v);
              return std::pair{e, v};
            },
            "MessageStatsByText " + m + " " + at);
      }
    }
    for (int64_t cashid : {int64_t{1}, int64_t{2}, kUnregistered}) {
      const std::string at = w.label + " cash " + std::to_string(cashid);
      same(
          [&](int i) {
            db::Stats v;
            Error e = both[i]->CashStats(cashid, w.from, w.to, &v);
            return std::pair{e, v};
          },
          "CashStats " + at);
      same(
          [&](int i) {
            db::AdStats v;
            Error e = both[i]->CashAdStats(cashid, w.from, w.to, &v);
            return std::pair{e, v};
          },
          "CashAdStats " + at);
      same(
          [&](int i) {
            BaseDocumentStats v;
            Error e = both[i]->CashDocumentStats(cashid, w.from, w.to, &v);
            return std::pair{e, v};
          },
          "CashDocumentStats " + at);
      same(
          [&](int i) {
            BasePositionStats v;
            Error e = both[i]->CashPositionStats(cashid, w.from, w.to, &v);
            return std::pair{e, v};
          },
          "CashPositionStats " + at);
      same(
          [&](int i) {
            db::CashSessionList v;
            Error e = both[i]->CashSessionList(cashid, w.from, w.to, &v);
            return std::pair{e, v};
          },
          "CashSessionList " + at);
      same(
          [&](int i) {
            db::InterventionStats v;
            Error e = both[i]->CashInterventionStats(cashid, w.from, w.to, &v);
            return std::pair{e, v};
          },
          "CashInterventionStats " + at);
      same(
          [&](int i) {
            db::MessageStats v;
            Error e = both[i]->CashMessageStats(cashid, w.from, w.to, &v);
            return std::pair{e, v};
          },
          "CashMessageStats " + at);
    }
  }
}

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
    auto* pg = static_cast<PgStorage*>(pg_.storage());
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

TEST_P(PgDifferential, StatisticsAnswerAsSqlite) { ExpectSameStatistics(r_, both_); }

// Trends of every scope over every window, in each bucket size the window
// allows; unknown stores and terminals fail alike.
TEST_P(PgDifferential, TrendsAnswerAsSqlite) {
  const RandomData& r = r_;
  const std::pair<TrendScope, int64_t> scopes[] = {{TrendScope::kAll, 0},
                                                   {TrendScope::kStore, 1},
                                                   {TrendScope::kStore, 2},
                                                   {TrendScope::kStore, 99},
                                                   {TrendScope::kCash, 1},
                                                   {TrendScope::kCash, 2},
                                                   {TrendScope::kCash, kUnregistered}};
  // In UTC, in a zone of whole hours (hour rows serve) and in one of a
  // half hour (raw rows only).
  const common::Zone zones[] = {common::Zone::Fixed(0), *common::Zone::Load("Europe/Moscow"),
                                *common::Zone::Load("Asia/Kolkata")};
  for (const common::Zone& zone : zones) {
    for (const Window& w : r.windows) {
      for (TrendBucket bucket : {TrendBucket::kHour, TrendBucket::kDay, TrendBucket::kWeek}) {
        TrendPeriod period;
        if (PlanTrend(w.from.Utc(), w.to.Utc(), bucket, zone, &period)) {
          continue;
        }
        for (const auto& [scope, id] : scopes) {
          SCOPED_TRACE(w.label + " " + std::string(TrendBucketName(bucket)) + " scope " +
                       std::to_string(static_cast<int>(scope)) + " id " + std::to_string(id) +
                       " offset now " + std::to_string(zone.OffsetAt(w.from.seconds)));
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
  // The first stored record of every scope.
  for (const auto& [scope, id] : scopes) {
    SCOPED_TRACE("first record, scope " + std::to_string(static_cast<int>(scope)) + " id " +
                 std::to_string(id));
    std::optional<Time> first[2];
    Error errs[2];
    for (int i = 0; i < 2; ++i) errs[i] = both_[i]->FirstRecord(scope, id, &first[i]);
    EXPECT_EQ(errs[0].Message(), errs[1].Message());
    EXPECT_EQ(first[0].has_value(), first[1].has_value());
    if (first[0] && first[1]) {
      EXPECT_EQ(common::FormatDb(*first[0]), common::FormatDb(*first[1]));
    }
  }
}

// Several processes on one database: two collectors store the records of
// different terminals at once, so rows commit out of id order across their
// connections, while two other storages fold in chunks of 25 rows. No
// chunk may skip a row committed late or fold one twice.
TEST(PgSummaries, FoldWhileOthersWrite) {
  RandomData r = MakeRandomData(4);
  // Messages made NULL after the insert would change folded rows.
  for (InterventionRow& row : r.data.interventions) row.null_message = false;
  testing::BackendStorage lite(testing::Backend::kSqlite), pg(testing::Backend::kPostgres);
  ASSERT_NE(pg.storage(), nullptr);
  StoreDataset(r.data, lite.storage(), &lite.raw());
  StoreDataset(Dataset{.catalogue = r.data.catalogue}, pg.storage(), &pg.raw());
  Dataset halves[2];
  auto half = [&](int64_t cashid) { return &halves[cashid % 2]; };
  for (const Ad& x : r.data.ads) half(x.Cashid)->ads.push_back(x);
  for (const Document& x : r.data.documents) half(x.Cashid)->documents.push_back(x);
  for (const InterventionRow& x : r.data.interventions)
    half(x.record.Cashid)->interventions.push_back(x);
  for (const Position& x : r.data.positions) half(x.Cashid)->positions.push_back(x);
  for (const Session& x : r.data.sessions) half(x.Cashid)->sessions.push_back(x);

  std::unique_ptr<PgStorage> writers[2], folders[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(PgStorage::Open(pg.location(), 1, &writers[i]));
    ASSERT_FALSE(PgStorage::Open(pg.location(), 1, &folders[i]));
    folders[i]->SetSummaryChunk(25);
  }
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      bool done = false;
      while (writing) EXPECT_FALSE(folders[i]->SummarizeStep(&done));
    });
  }
  std::thread collectors[2];
  for (int i = 0; i < 2; ++i) {
    collectors[i] = std::thread([&, i] { StoreDataset(halves[i], writers[i].get(), nullptr); });
  }
  for (std::thread& t : collectors) t.join();
  writing = false;
  for (std::thread& t : threads) t.join();
  Storage* const both[2] = {lite.storage(), pg.storage()};
  ExpectSameStatistics(r, both);
  for (bool done = false; !done;) ASSERT_FALSE(folders[0]->SummarizeStep(&done));
  ExpectSameStatistics(r, both);
}

// A removed terminal's folded records leave the summaries: the answers stay
// alike right after the removal and once the tables are folded on.
TEST(PgSummaries, RemovalAnswersAlike) {
  const RandomData r = MakeRandomData(5);
  testing::BackendStorage lite(testing::Backend::kSqlite), pg(testing::Backend::kPostgres);
  ASSERT_NE(pg.storage(), nullptr);
  StoreDataset(r.data, lite.storage(), &lite.raw());
  StoreDataset(r.data, pg.storage(), &pg.raw());
  Storage* const both[2] = {lite.storage(), pg.storage()};
  for (bool done = false; !done;) ASSERT_FALSE(pg->SummarizeStep(&done));
  for (Storage* s : both) ASSERT_FALSE(s->CashRemove(2));
  ExpectSameStatistics(r, both);
  for (bool done = false; !done;) ASSERT_FALSE(pg->SummarizeStep(&done));
  ExpectSameStatistics(r, both);
}

// A removal while two other processes fold the same tables in chunks of 25
// rows: no chunk interleaves with the repair (the bookkeeping is locked
// for it), and once all is folded the bookkeeping matches the rows and
// every answer is store.db's.
TEST(PgSummaries, RemovalWhileOthersFold) {
  const RandomData r = MakeRandomData(6);
  testing::BackendStorage lite(testing::Backend::kSqlite), pg(testing::Backend::kPostgres);
  ASSERT_NE(pg.storage(), nullptr);
  StoreDataset(r.data, lite.storage(), &lite.raw());
  StoreDataset(r.data, pg.storage(), &pg.raw());
  std::unique_ptr<PgStorage> folders[2];
  for (auto& folder : folders) {
    ASSERT_FALSE(PgStorage::Open(pg.location(), 1, &folder));
    folder->SetSummaryChunk(25);
  }
  // Partly folded before (a storage's connection stays with the thread
  // that took it: the folding threads get storages of their own).
  auto* main = static_cast<PgStorage*>(pg.storage());
  main->SetSummaryChunk(25);
  bool done = false;
  for (int step = 0; step < 3; ++step) ASSERT_FALSE(main->SummarizeStep(&done));
  std::atomic<bool> folding{true};
  std::vector<std::thread> threads;
  for (PgStorage* folder : {folders[0].get(), folders[1].get()}) {
    threads.emplace_back([&folding, folder] {
      bool done = false;
      while (folding) EXPECT_FALSE(folder->SummarizeStep(&done));
    });
  }
  Storage* const both[2] = {lite.storage(), pg.storage()};
  for (Storage* s : both) ASSERT_FALSE(s->CashRemove(3));
  folding = false;
  for (std::thread& t : threads) t.join();
  for (done = false; !done;) ASSERT_FALSE(main->SummarizeStep(&done));
  for (const summary::SourceDef& d : summary::Sources()) {
    auto state = [&](std::string_view column) {
      return pg.raw().Int("SELECT " + std::string(column) + " FROM " + summary::StateTable() +
                          " WHERE source = '" + std::string(d.table) + "'");
    };
    EXPECT_EQ(state("folded_id"), pg.raw().Int("SELECT MAX(id) FROM " + std::string(d.table)));
    EXPECT_EQ(state("folded_rows"), pg.raw().Int("SELECT COUNT(*) FROM " + std::string(d.table)))
        << d.table;
    EXPECT_EQ(state("folded_cashids"),
              pg.raw().Int("SELECT SUM(cashid) FROM " + std::string(d.table)))
        << d.table;
  }
  ExpectSameStatistics(r, both);
}

// A removed terminal's share leaves PostgreSQL's summaries without any
// table starting over: the watermark stays (ids are never given twice),
// the bookkeeping matches the rows up to it, none of the terminal's
// summary rows is left, and the answers stay those of store.db, before and
// after records stored later are folded.
TEST(PgSummaries, RemovalTakesOutTheTerminalsShareOnly) {
  for (const RemovalCase& c : RemovalCases()) {
    SCOPED_TRACE(c.name);
    testing::BackendStorage lite(testing::Backend::kSqlite), pg(testing::Backend::kPostgres);
    ASSERT_NE(pg.storage(), nullptr);
    StoreDataset(c.r.data, lite.storage(), &lite.raw());
    StoreDataset(c.r.data, pg.storage(), &pg.raw());
    Storage* const both[2] = {lite.storage(), pg.storage()};
    auto fold = [&] {
      for (bool done = false; !done;) ASSERT_FALSE(pg->SummarizeStep(&done));
    };
    auto state = [&](const summary::SourceDef& d, std::string_view column) {
      return pg.raw().Int("SELECT " + std::string(column) + " FROM " + summary::StateTable() +
                          " WHERE source = '" + std::string(d.table) + "'");
    };
    auto expect_booked = [&](const summary::SourceDef& d) {
      const std::string upto =
          " FROM " + std::string(d.table) + " WHERE id <= " + std::to_string(state(d, "folded_id"));
      EXPECT_EQ(state(d, "folded_rows"), pg.raw().Int("SELECT COUNT(*)" + upto)) << d.table;
      EXPECT_EQ(state(d, "folded_cashids"), pg.raw().Int("SELECT COALESCE(SUM(cashid), 0)" + upto))
          << d.table;
    };
    fold();
    std::vector<int64_t> watermarks, rows;
    for (const summary::SourceDef& d : summary::Sources()) {
      watermarks.push_back(state(d, "folded_id"));
      rows.push_back(state(d, "folded_rows"));
    }
    for (Storage* s : both) ASSERT_FALSE(s->CashRemove(c.removed));
    for (const summary::SourceDef& d : summary::Sources()) {
      SCOPED_TRACE(d.table);
      const size_t i = static_cast<size_t>(d.source);
      EXPECT_EQ(state(d, "folded_id"),
                pg.raw().Int("SELECT COALESCE(MAX(id), 0) FROM " + std::string(d.table) +
                             " WHERE id <= " + std::to_string(watermarks[i])));
      EXPECT_GT(state(d, "folded_id"), 0);
      EXPECT_LT(state(d, "folded_rows"), rows[i]) << "the terminal had folded records";
      expect_booked(d);
      EXPECT_GT(pg.raw().Int("SELECT COUNT(*) FROM " + d.SummaryTable()), 0);
      EXPECT_EQ(pg.raw().Int("SELECT COUNT(*) FROM " + d.SummaryTable() +
                             " WHERE cashid = " + std::to_string(c.removed)),
                0);
    }
    ExpectSameStatistics(c.r, both);
    StoreDataset(c.later, lite.storage(), &lite.raw());
    StoreDataset(c.later, pg.storage(), &pg.raw());
    fold();
    for (const summary::SourceDef& d : summary::Sources()) expect_booked(d);
    ExpectSameStatistics(c.r, both);
  }
}

// A row that takes its id before a larger one but commits after it is
// folded all the same: while its transaction is open the folding of its
// table waits (and gives up for the step), and the watermark never passes it.
TEST(PgSummaries, RowCommittedLateIsFolded) {
  testing::BackendStorage pg(testing::Backend::kPostgres);
  ASSERT_NE(pg.storage(), nullptr);
  CashWithStore cash;
  ASSERT_FALSE(pg->CashWithStoreAdd("Касса 1", "Магазин 1", "10.0.0.1", &cash));
  auto ads = [&] {
    db::AdStats v;
    const Error err = pg->AdStats(common::ParseDb("2024-01-01 00:00:00+00:00"),
                                  common::ParseDb("2025-01-01 00:00:00+00:00"), std::nullopt, &v);
    EXPECT_FALSE(err) << err.Message();
    return v.Ad.Count;
  };
  auto fold = [&] {
    for (bool done = false; !done;) ASSERT_FALSE(pg->SummarizeStep(&done));
  };
  // The late row takes its id first, in a transaction left open.
  testing::PgRawSql late(pg.location());
  late.Exec(
      "BEGIN; INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
      "screen_index, playlist_name) VALUES (1, '2024-05-01 10:00:00+00:00', 5000, 'Реклама', "
      "'/a.mp4', 1, 5000, 0, 'Утро')");
  Ad ad;
  ad.Cashid = cash.Id;
  ad.Date = common::ParseDb("2024-05-01 11:00:00+00:00");
  ad.Duration = 7000;
  ad.Name = "Реклама";
  ad.PlaylistName = "Утро";
  ASSERT_FALSE(pg->AdAdd(&ad));
  fold();
  EXPECT_EQ(ads(), 1u);
  late.Exec("COMMIT");
  EXPECT_EQ(ads(), 2u);
  fold();
  EXPECT_EQ(ads(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, PgDifferential,
    ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Values(Fill::kStored),
                       ::testing::Values(Folded::kNone, Folded::kPart, Folded::kAll)),
    [](const auto& info) {
      return FillName(std::get<1>(info.param)) + FoldedName(std::get<2>(info.param)) +
             std::to_string(std::get<0>(info.param));
    });
INSTANTIATE_TEST_SUITE_P(Copies, PgDifferential,
                         ::testing::Combine(::testing::Values(1, 2, 3),
                                            ::testing::Values(Fill::kCopied),
                                            ::testing::Values(Folded::kAll)),
                         [](const auto& info) {
                           return FillName(std::get<1>(info.param)) +
                                  FoldedName(std::get<2>(info.param)) +
                                  std::to_string(std::get<0>(info.param));
                         });

}  // namespace
}  // namespace db::stats_test
