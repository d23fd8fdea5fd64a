// Every statistics operation, on random data sets full of edge cases,
// against the plain C++ oracle: every field of every result.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "db/stats/stats_test_support.h"

namespace db::stats_test {
namespace {

// Runs the call twice into the same out-parameter (the second run must
// replace the first result, not add to it) and compares with want.
template <class Result, class Call>
void Check(const Result& want, Call call, const std::string& what) {
  // Declared outside the loop on purpose: the second run receives the record already filled by the
  // first. An operation that appended to a list or added to a sum would then show doubled figures.
  Result got;
  for (int run = 0; run < 2; ++run) {
    const Error err = call(&got);
    // A fatal failure returns from this helper only, so the test goes on with the next operation
    // and one run can report several broken ones.
    ASSERT_FALSE(err) << what << ": " << err.Message();
  }
  // The comparison comes after both runs, so it judges what the second one left behind.
  ExpectSame(want, got, what);
}

// A drill-down whose item may never have occurred: the oracle's empty
// answer stands for the not-found error.
template <class Result, class Call>
void CheckOrNotFound(const std::optional<Result>& want, const Error& not_found, Call call,
                     const std::string& what) {
  // An item that occurs in the window is compared field by field, twice, through Check. The same
  // item may be present in one window and absent in another, so the choice is made anew for each
  // call.
  if (want) {
    Check(*want, call, what);
    return;
  }
  Result got;
  const Error err = call(&got);
  // The exact error matters: any other failure, such as one from the statement itself, must not
  // pass for a missing item.
  EXPECT_TRUE(err.Is(not_found)) << what << ": " << err.Message();
}

// The parameter is the seed of the random data set, so a failing case can be repeated from its
// number alone.
class StatsOracleTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(StatsOracleTest, EveryOperationMatchesTheOracle) {
  const RandomData r = MakeRandomData(GetParam());
  testing::TempStorage db;
  ASSERT_NE(db.storage(), nullptr);
  StoreDataset(r.data, &db);
  // A fatal failure inside StoreDataset ends only that function. Without this check the test would
  // go on to compare the oracle with a half-filled database.
  ASSERT_FALSE(HasFatalFailure());
  const Oracle oracle(r.data);
  Storage& s = *db.storage();
  // Registered terminals: 5 has no records at all.
  const int64_t terminals[] = {1, 2, 3, 4, 5};

  for (const Window& w : r.windows) {
    SCOPED_TRACE("window " + w.label + ": " + FormatRfc3339(w.from) + " .. " + FormatRfc3339(w.to));
    const Time& from = w.from;
    const Time& to = w.to;
    // The empty first argument means no terminal filter; further down the same oracle methods get
    // a terminal's id instead.
    Check(
        oracle.Stats({}, w), [&](db::Stats* o) { return s.Stats(from, to, o); }, "Stats");
    Check(
        oracle.AdStats({}, w), [&](db::AdStats* o) { return s.AdStats(from, to, o); }, "AdStats");
    Check(
        oracle.DocumentStats(w), [&](db::DocumentStats* o) { return s.DocumentStats(from, to, o); },
        "DocumentStats");
    Check(
        oracle.PositionStats(w), [&](db::PositionStats* o) { return s.PositionStats(from, to, o); },
        "PositionStats");
    Check(
        oracle.SessionStats(w), [&](db::SessionStats* o) { return s.SessionStats(from, to, o); },
        "SessionStats");
    Check(
        oracle.InterventionStats({}, w),
        [&](db::InterventionStats* o) { return s.InterventionStats(from, to, o); },
        "InterventionStats");
    Check(
        oracle.MessageStats({}, w),
        [&](db::MessageStats* o) { return s.MessageStats(from, to, o); }, "MessageStats");

    // The idle terminal 5 is asked like the others: being registered, it must give the oracle's
    // zero answer and not an error.
    for (int64_t id : terminals) {
      const std::string t = " of terminal " + std::to_string(id);
      Check(
          oracle.Stats(id, w), [&](db::Stats* o) { return s.CashStats(id, from, to, o); },
          "CashStats" + t);
      Check(
          oracle.AdStats(id, w), [&](db::AdStats* o) { return s.CashAdStats(id, from, to, o); },
          "CashAdStats" + t);
      // The document and position answers for one terminal are bare blocks, without the
      // per-terminal list that the overall answers carry.
      Check(
          oracle.CashDocumentStats(id, w),
          [&](BaseDocumentStats* o) { return s.CashDocumentStats(id, from, to, o); },
          "CashDocumentStats" + t);
      Check(
          oracle.CashPositionStats(id, w),
          [&](BasePositionStats* o) { return s.CashPositionStats(id, from, to, o); },
          "CashPositionStats" + t);
      Check(
          oracle.CashSessionList(id, w),
          [&](db::CashSessionList* o) { return s.CashSessionList(id, from, to, o); },
          "CashSessionList" + t);
      Check(
          oracle.InterventionStats(id, w),
          [&](db::InterventionStats* o) { return s.CashInterventionStats(id, from, to, o); },
          "CashInterventionStats" + t);
      Check(
          oracle.MessageStats(id, w),
          [&](db::MessageStats* o) { return s.CashMessageStats(id, from, to, o); },
          "CashMessageStats" + t);
    }

    // The names come from the data set as a whole and not from the window, so both branches of
    // CheckOrNotFound can be taken.
    for (const std::string& name : r.ad_names) {
      CheckOrNotFound(
          oracle.AdStatsByName(name, w), ErrAdNotFound,
          [&](AdStatsName* o) { return s.AdStatsByName(name, from, to, o); },
          "AdStatsByName(" + name + ")");
    }
    for (const std::string& playlist : r.playlists) {
      CheckOrNotFound(
          oracle.AdStatsByPlaylist(playlist, w), ErrAdPlaylistNotFound,
          [&](AdStatsPlaylist* o) { return s.AdStatsByPlaylist(playlist, from, to, o); },
          "AdStatsByPlaylist(" + playlist + ")");
    }
    // Types have no not-found error, unlike names, playlists and texts. A type without records in
    // the window must give a result equal to the oracle's, hence the plain Check.
    for (InterventionType type : r.types) {
      Check(
          oracle.InterventionStatsByType(type, w),
          [&](InterventionTypeStats* o) { return s.InterventionStatsByType(type, from, to, o); },
          "InterventionStatsByType(" + std::to_string(type) + ")");
    }
    for (const std::string& text : r.messages) {
      CheckOrNotFound(
          oracle.MessageStatsByText(text, w), ErrMessageNotFound,
          [&](MessageStatsText* o) { return s.MessageStatsByText(text, from, to, o); },
          "MessageStatsByText(" + text + ")");
    }
  }
}

// The data test below goes through the same seeds. A seed added here should be added there as
// well, or its data set goes unchecked for the awkward cases.
INSTANTIATE_TEST_SUITE_P(Seeds, StatsOracleTest, ::testing::Values(1, 2, 3));

// The oracle's own footing: the random data really holds the cases it is
// meant to exercise, so a lucky seed cannot hollow the comparison out.
TEST(StatsOracleDataTest, DataSetsHoldTheAwkwardCases) {
  for (uint64_t seed : {1, 2, 3}) {
    const RandomData r = MakeRandomData(seed);
    const Dataset& d = r.data;
    // Exact equality with one of the anchor times is wanted, since a record merely close to one
    // would not exercise a boundary comparison.
    auto on_anchor = [&](const Time& t) {
      return std::find(r.anchors.begin(), r.anchors.end(), t) != r.anchors.end();
    };
    auto count = [](const auto& v, auto pred) { return std::count_if(v.begin(), v.end(), pred); };
    EXPECT_GT(count(d.ads, [&](const Ad& a) { return on_anchor(a.Date); }), 0) << seed;
    // A negative ad length is stored as zero, so the oracle has to apply the same rule before it
    // sums.
    EXPECT_GT(count(d.ads, [](const Ad& a) { return a.Duration < 0; }), 0) << seed;
    EXPECT_GT(count(d.ads, [](const Ad& a) { return a.PlaylistName.empty(); }), 0) << seed;
    // Such ads count in the totals but have no catalogue row to appear under.
    EXPECT_GT(count(d.ads, [](const Ad& a) { return a.Cashid == kUnregistered; }), 0) << seed;
    // A NULL message and an empty one are different column values that must both stay out of the
    // message breakdown, so each needs its own rows. The next check counts the empty ones that are
    // not NULL.
    EXPECT_GT(count(d.interventions, [](const InterventionRow& i) { return i.null_message; }), 0)
        << seed;
    EXPECT_GT(
        count(d.interventions,
              [](const InterventionRow& i) { return !i.null_message && i.record.Message.empty(); }),
        0)
        << seed;
    // A session may end before it begins. Its negative length is kept, unlike an ad's.
    EXPECT_GT(count(d.sessions, [](const Session& x) { return x.End < x.Begin; }), 0) << seed;
    EXPECT_GT(count(d.sessions, [&](const Session& x) { return on_anchor(x.End); }), 0) << seed;
    EXPECT_GT(count(d.positions, [&](const Position& p) { return on_anchor(p.Date); }), 0) << seed;
  }
}

}  // namespace
}  // namespace db::stats_test
