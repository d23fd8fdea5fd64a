// The overall statistics restricted to one store: on random data sets, each
// store's answer is the oracle's answer over a data set that holds only the
// records of that store's terminals, through the plain statements and the
// summaries alike; an unknown store is ErrStoreNotFound.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "db/stats/stats_test_support.h"

namespace db::stats_test {
namespace {

// The records of the given terminals only; the catalogue stays whole.
Dataset OnlyOf(const Dataset& d, const std::set<int64_t>& cashids) {
  // With an empty set every record list comes out empty and only the catalogue remains; the third
  // store of the random data, whose terminal is never drawn, is that case.
  auto keep = [&](int64_t cashid) { return cashids.count(cashid) > 0; };
  Dataset out;
  // The oracle takes a terminal's id from its position in the catalogue. Dropping the entries of
  // other stores would turn terminal 3 into terminal 1 and renumber the stores too.
  out.catalogue = d.catalogue;
  for (const Ad& a : d.ads) {
    if (keep(a.Cashid)) out.ads.push_back(a);
  }
  for (const Document& x : d.documents) {
    if (keep(x.Cashid)) out.documents.push_back(x);
  }
  for (const InterventionRow& x : d.interventions) {
    if (keep(x.record.Cashid)) out.interventions.push_back(x);
  }
  for (const Position& x : d.positions) {
    if (keep(x.Cashid)) out.positions.push_back(x);
  }
  for (const Session& x : d.sessions) {
    if (keep(x.Cashid)) out.sessions.push_back(x);
  }
  return out;
}

// The parameter is the seed given to MakeRandomData.
class StatsStoreTest : public ::testing::TestWithParam<uint64_t> {};

// Two oracles take part: the one over the store's own records gives the wanted figures, and the
// one over all records tells whether an item asked for by name exists in the fleet at all.
TEST_P(StatsStoreTest, EachStoreCountsItsTerminalsAlone) {
  const RandomData r = MakeRandomData(GetParam());
  testing::TempStorage db;
  ASSERT_NE(db.storage(), nullptr);
  StoreDataset(r.data, &db);
  // An ASSERT inside StoreDataset leaves only that function, so the test has to ask here whether
  // to go on.
  ASSERT_FALSE(HasFatalFailure());
  SqliteStorage& s = *db.storage();
  const Oracle everywhere(r.data);
  // Stores and their terminals are read back from the storage, so the ids used below are the ones
  // it really gave out.
  std::vector<CashWithStore> cashs;
  ASSERT_FALSE(s.CashWithStoreList(&cashs));
  std::vector<Store> stores;
  ASSERT_FALSE(s.StoreList(&stores));
  ASSERT_EQ(stores.size(), 3u);  // the last one's terminal has no records

  for (const Store& store : stores) {
    // The catalogue gives store 1 terminals {1, 2}, store 2 {3, 4} and store 3 {5}. Records of the
    // unregistered terminal belong to no store and so drop out of every restricted set.
    std::set<int64_t> terminals;
    for (const CashWithStore& c : cashs) {
      if (c.StoreId == store.Id) terminals.insert(c.Id);
    }
    const Dataset only = OnlyOf(r.data, terminals);
    const Oracle oracle(only);
    // Both modes are held to the same oracle, so they must also agree with each other.
    for (bool summaries : {false, true}) {
      s.UseSummaries(summaries);
      for (const Window& w : r.windows) {
        SCOPED_TRACE(store.Name + (summaries ? ", summaries" : ", plain") + ", window " + w.label);
        const Time& from = w.from;
        const Time& to = w.to;
        const std::optional<int64_t> id = store.Id;
        // Runs the call and compares with want.
        auto check = [&]<class Result>(const Result& want, auto call, const std::string& what) {
          // The type of the answer follows from the wanted value, which lets one lambda serve
          // every operation below.
          Result got;
          const Error err = call(&got);
          // ASSERT leaves only this lambda: a failed call skips its own comparison and the
          // remaining operations still run.
          ASSERT_FALSE(err) << what << ": " << err.Message();
          ExpectSame(want, got, what);
        };
        // A drill-down item unknown to the store is still known to the
        // fleet: its figures in the store are zero, not an error.
        auto checkItem = [&]<class Result>(const std::optional<Result>& want,
                                           const std::optional<Result>& anywhere, auto call,
                                           const std::string& what) {
          // Example: an ad shown only at terminal 3 is wanted with its figures for store 2, and as
          // an all-zero result with empty breakdowns for store 1. An item no record has must make
          // the call fail.
          if (want) return check(*want, call, what);
          if (anywhere) return check(Result{}, call, what);
          Result got;
          EXPECT_TRUE(call(&got)) << what << " of an item never seen";
        };
        // The empty terminal argument means all terminals, and the restricted data set holds only
        // those of this store.
        check(
            oracle.Stats({}, w), [&](auto* o) { return s.Stats(from, to, id, o); }, "Stats");
        check(
            oracle.AdStats({}, w), [&](auto* o) { return s.AdStats(from, to, id, o); }, "AdStats");
        check(
            oracle.DocumentStats(w), [&](auto* o) { return s.DocumentStats(from, to, id, o); },
            "DocumentStats");
        check(
            oracle.PositionStats(w), [&](auto* o) { return s.PositionStats(from, to, id, o); },
            "PositionStats");
        check(
            oracle.SessionStats(w), [&](auto* o) { return s.SessionStats(from, to, id, o); },
            "SessionStats");
        check(
            oracle.InterventionStats({}, w),
            [&](auto* o) { return s.InterventionStats(from, to, id, o); }, "InterventionStats");
        check(
            oracle.MessageStats({}, w), [&](auto* o) { return s.MessageStats(from, to, id, o); },
            "MessageStats");
        for (const std::string& name : r.ad_names) {
          // Whether the fleet knows the item depends on all its records, not on the window, so an
          // item outside the window still expects zeros.
          checkItem(
              oracle.AdStatsByName(name, w), everywhere.AdStatsByName(name, w),
              [&](AdStatsName* o) { return s.AdStatsByName(name, from, to, id, o); },
              "AdStatsByName(" + name + ")");
        }
        for (const std::string& playlist : r.playlists) {
          checkItem(
              oracle.AdStatsByPlaylist(playlist, w), everywhere.AdStatsByPlaylist(playlist, w),
              [&](AdStatsPlaylist* o) { return s.AdStatsByPlaylist(playlist, from, to, id, o); },
              "AdStatsByPlaylist(" + playlist + ")");
        }
        // A type has no unknown case: the oracle returns a plain value, so even 42, which no
        // record has, is expected to give zeros and no error.
        for (InterventionType type : r.types) {
          check(
              oracle.InterventionStatsByType(type, w),
              [&](auto* o) { return s.InterventionStatsByType(type, from, to, id, o); },
              "InterventionStatsByType(" + std::to_string(type) + ")");
        }
        for (const std::string& text : r.messages) {
          checkItem(
              oracle.MessageStatsByText(text, w), everywhere.MessageStatsByText(text, w),
              [&](MessageStatsText* o) { return s.MessageStatsByText(text, from, to, id, o); },
              "MessageStatsByText(" + text + ")");
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, StatsStoreTest, ::testing::Values(1, 2, 3));

using StatsStoreFixture = StatsFixture;

// An unknown store fails every operation with ErrStoreNotFound, logged.
TEST_F(StatsStoreFixture, UnknownStoreIsNotFound) {
  // These two records give the by-item calls below something to find: the name, the playlist, the
  // type and the text all exist at terminal 1, so a failure can only come from the store.
  AddAd(1, Plus(from_, common::kSecond), common::kSecond, "Реклама", "Утро");
  AddIntervention(1, Plus(from_, common::kSecond), common::kSecond, "Помощь", 1);
  const Time& from = from_;
  const Time& to = to_;
  // Each entry hides one operation behind the same signature. The results are thrown away, as only
  // the error matters.
  const std::pair<const char*, std::function<Error(int64_t)>> calls[] = {
      {"Stats",
       [&](int64_t id) {
         db::Stats o;
         return s().Stats(from, to, id, &o);
       }},
      {"AdStats",
       [&](int64_t id) {
         db::AdStats o;
         return s().AdStats(from, to, id, &o);
       }},
      {"DocumentStats",
       [&](int64_t id) {
         db::DocumentStats o;
         return s().DocumentStats(from, to, id, &o);
       }},
      {"PositionStats",
       [&](int64_t id) {
         db::PositionStats o;
         return s().PositionStats(from, to, id, &o);
       }},
      {"SessionStats",
       [&](int64_t id) {
         db::SessionStats o;
         return s().SessionStats(from, to, id, &o);
       }},
      {"InterventionStats",
       [&](int64_t id) {
         db::InterventionStats o;
         return s().InterventionStats(from, to, id, &o);
       }},
      {"MessageStats",
       [&](int64_t id) {
         db::MessageStats o;
         return s().MessageStats(from, to, id, &o);
       }},
      {"AdStatsByName",
       [&](int64_t id) {
         AdStatsName o;
         return s().AdStatsByName("Реклама", from, to, id, &o);
       }},
      {"AdStatsByPlaylist",
       [&](int64_t id) {
         AdStatsPlaylist o;
         return s().AdStatsByPlaylist("Утро", from, to, id, &o);
       }},
      {"InterventionStatsByType",
       [&](int64_t id) {
         InterventionTypeStats o;
         return s().InterventionStatsByType(1, from, to, id, &o);
       }},
      {"MessageStatsByText",
       [&](int64_t id) {
         MessageStatsText o;
         return s().MessageStatsByText("Помощь", from, to, id, &o);
       }},
  };
  for (const auto& [name, call] : calls) {
    // A new capture for each call keeps a line logged by an earlier operation from satisfying this
    // one.
    StderrCapture capture;
    // The fixture has two stores, so 99 names none.
    const Error err = call(99);
    const std::string log = capture.Finish();
    EXPECT_TRUE(err.Is(ErrStoreNotFound)) << name << ": " << err.Message();
    EXPECT_NE(log.find(ErrStoreNotFound.Message()), std::string::npos) << name << ": " << log;
    // The same call with an existing store must succeed, which shows that the store id alone
    // caused the error.
    EXPECT_FALSE(call(1)) << name;
  }
}

}  // namespace
}  // namespace db::stats_test
