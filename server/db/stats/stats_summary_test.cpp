// The summary statistics operations on small hand-made data: the window
// rules, the aggregate rules, the breakdowns, the terminal check and the
// failures (logged or not, as each operation's contract says).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "db/stats/stats_test_support.h"

namespace db::stats_test {
namespace {

using common::kHour;
using common::kMillisecond;
using common::kMinute;
using common::kSecond;

using StatsSummaryTest = StatsFixture;

// Takes the figures in the order sum, average, minimum, maximum. All four share one type, so
// swapped arguments would compile.
DurationStat Dur(Duration sum, Duration avg, Duration min, Duration max) {
  return DurationStat{sum, avg, min, max};
}

TEST_F(StatsSummaryTest, EmptyDatabaseGivesZeroBlocksAndEmptyBreakdowns) {
  // The expected results are the records' zero values: every block zero,
  // every list and map empty; sessionStats yields its row of zeros.
  db::Stats stats;
  // Both window bounds come from the fixture: 10:00 to 10:30 UTC on 2024-05-01.
  ASSERT_FALSE(s().Stats(from_, to_, &stats));
  ExpectSame(db::Stats{}, stats, "Stats");
  db::AdStats ads;
  ASSERT_FALSE(s().AdStats(from_, to_, &ads));
  ExpectSame(db::AdStats{}, ads, "AdStats");
  db::DocumentStats docs;
  ASSERT_FALSE(s().DocumentStats(from_, to_, &docs));
  ExpectSame(db::DocumentStats{}, docs, "DocumentStats");
  db::PositionStats positions;
  ASSERT_FALSE(s().PositionStats(from_, to_, &positions));
  ExpectSame(db::PositionStats{}, positions, "PositionStats");
  db::SessionStats sessions;
  ASSERT_FALSE(s().SessionStats(from_, to_, &sessions));
  ExpectSame(db::SessionStats{}, sessions, "SessionStats");
  db::InterventionStats interventions;
  ASSERT_FALSE(s().InterventionStats(from_, to_, &interventions));
  ExpectSame(db::InterventionStats{}, interventions, "InterventionStats");
  db::MessageStats messages;
  ASSERT_FALSE(s().MessageStats(from_, to_, &messages));
  ExpectSame(db::MessageStats{}, messages, "MessageStats");
  db::CashSessionList list;
  // Terminal 1 is registered, so having no sessions gives an empty list and not ErrCashNotFound.
  ASSERT_FALSE(s().CashSessionList(1, from_, to_, &list));
  ExpectSame(db::CashSessionList{}, list, "CashSessionList");
  BaseDocumentStats cash_docs;
  ASSERT_FALSE(s().CashDocumentStats(2, from_, to_, &cash_docs));
  ExpectSame(BaseDocumentStats{}, cash_docs, "CashDocumentStats of a terminal without receipts");
}

TEST_F(StatsSummaryTest, WindowIsOpenAtBothEnds) {
  // One record of each kind exactly at from, exactly at to, a nanosecond
  // after from and a nanosecond before to; only the last two count.
  const Time at[] = {from_, to_, Plus(from_, 1), Plus(to_, -1)};
  // Powers of two make each wrong selection visible in the sum. The right answer is 4 + 8 = 12 s;
  // counting the record at from as well would give 13 s, the one at to 14 s, and both 15 s.
  const Duration length[] = {1 * kSecond, 2 * kSecond, 4 * kSecond, 8 * kSecond};
  for (int i = 0; i < 4; ++i) {
    // The four kinds are stored in separate tables, so the open bounds have to hold in each of
    // them.
    AddAd(1, at[i], length[i]);
    AddDocument(1, at[i], length[i]);
    AddIntervention(1, at[i], length[i], "Сообщение");
    AddPosition(1, at[i], length[i]);
  }
  db::Stats got;
  ASSERT_FALSE(s().Stats(from_, to_, &got));
  // Two records of 4 s and 8 s: sum 12 s, average 6 s.
  const DurationStat want = Dur(12 * kSecond, 6 * kSecond, 4 * kSecond, 8 * kSecond);
  EXPECT_EQ(got.Ad.Count, 2u);
  // One block from each kind of record, plus blocks fed by the same intervention through other
  // routes. A missing message falls back to a zero block, so the test reports wrong figures and
  // does not throw from the map.
  const std::pair<const char*, DurationStat> blocks[] = {
      {"ad", got.Ad},
      {"document", got.Document},
      {"document_attendant_mode", got.DocumentAttendantMode},
      {"access_test", got.AccessTest},
      {"position_placed", got.PositionPlaced},
      {"messages[Сообщение].attendant_mode", got.Messages.count("Сообщение")
                                                 ? got.Messages.at("Сообщение")->AttendantMode
                                                 : DurationStat{}},
  };
  // Only the four duration figures are compared, as the ad block's count has been checked above.
  for (const auto& [name, block] : blocks) {
    EXPECT_EQ(block.Sum, want.Sum) << name;
    EXPECT_EQ(block.Avg, want.Avg) << name;
    EXPECT_EQ(block.Min, want.Min) << name;
    EXPECT_EQ(block.Max, want.Max) << name;
  }
  EXPECT_EQ(got.Interventions, 2);
}

TEST_F(StatsSummaryTest, SessionsCountWholeWhenTheyOverlapTheWindow) {
  // Overlap decides whether a session counts, but its length is not clipped: this one adds its
  // full 2 h to a window of 30 min.
  AddSession(1, Utc("2024-05-01T09:00:00Z"), Utc("2024-05-01T11:00:00Z"));      // counted, 2 h
  // The bounds are open for sessions too, so one that only touches from or to is left out.
  AddSession(1, Utc("2024-05-01T08:00:00Z"), Utc("2024-05-01T10:00:00Z"));      // ends at from
  AddSession(2, Utc("2024-05-01T10:30:00Z"), Utc("2024-05-01T10:45:00Z"));      // begins at to
  // Begins 1 ms before the window closes, which is enough to count it. Its length is 60.001 s, the
  // value of minute below.
  AddSession(2, Utc("2024-05-01T10:29:59.999Z"), Utc("2024-05-01T10:31:00Z"));  // counted
  db::SessionStats got;
  ASSERT_FALSE(s().SessionStats(from_, to_, &got));
  const Duration minute = 60 * kSecond + kMillisecond;
  db::SessionStats want;
  // Sum 7260.001 s over two sessions, average 3630.0005 s. The half millisecond is kept because
  // durations are counted in nanoseconds.
  want.Session = Dur(2 * kHour + minute, (2 * kHour + minute) / 2, minute, 2 * kHour);
  // Each terminal has exactly one counted session, so its row shows the same length as sum,
  // average, minimum and maximum. The rows are expected in the order of the terminals' ids.
  for (int64_t id : {1, 2}) {
    auto row = std::make_shared<BaseSessionStatsWithCash>();
    const Duration d = id == 1 ? 2 * kHour : minute;
    row->Session = Dur(d, d, d, d);
    row->Cash.Id = id;
    row->Cash.Name = id == 1 ? "Касса 1" : "Касса 2";
    row->Cash.StoreId = id;
    row->Cash.Store = id == 1 ? "Магазин 1" : "Магазин 2";
    row->Cash.Address = id == 1 ? "10.0.0.1" : "10.0.0.2";
    want.Cashs.push_back(row);
  }
  ExpectSame(want, got, "SessionStats");
}

TEST_F(StatsSummaryTest, AveragesAndMinimaLeaveZerosOut) {
  // Four ads of 0, 2, 4 and -5 s. The last is stored as zero, so the sum is 6 s, and the average
  // is 6 / 2 = 3 s over the two non-zero lengths, not 6 / 4.
  AddAd(1, Plus(from_, 1 * kMinute), 0);
  AddAd(1, Plus(from_, 2 * kMinute), 2 * kSecond);
  AddAd(1, Plus(from_, 3 * kMinute), 4 * kSecond);
  AddAd(1, Plus(from_, 4 * kMinute), -5 * kSecond);  // stored as zero
  // The extra nanosecond keeps the first position off the open start of the window. One position
  // in four is marked fractional, hence the share of 0.25.
  for (int i = 0; i < 4; ++i) AddPosition(1, Plus(from_, i * kMinute + 1), 0, i == 2);
  db::AdStats ads;
  ASSERT_FALSE(s().AdStats(from_, to_, &ads));
  EXPECT_EQ(ads.Ad.Sum, 6 * kSecond);
  EXPECT_EQ(ads.Ad.Avg, 3 * kSecond);
  EXPECT_EQ(ads.Ad.Min, 2 * kSecond);
  EXPECT_EQ(ads.Ad.Max, 4 * kSecond);
  // The count, unlike the average and the minimum, includes the ads of zero length.
  EXPECT_EQ(ads.Ad.Count, 4u);
  BasePositionStats positions;
  ASSERT_FALSE(s().CashPositionStats(1, from_, to_, &positions));
  // Shares are taken over all the positions, those with zero durations included.
  EXPECT_DOUBLE_EQ(positions.PositionFractional, 0.25);
  EXPECT_DOUBLE_EQ(positions.PositionNotFound, 0.0);
  EXPECT_EQ(positions.PositionAdding.Avg, 0);  // only zeros: no average, no minimum
  EXPECT_EQ(positions.PositionAdding.Min, 0);
}

TEST_F(StatsSummaryTest, AverageIsCutTowardZero) {
  // 1 ns + 2 ns + 2 ns = 5 ns over three values: 1.67 ns, cut to 1 ns.
  AddAd(1, Plus(from_, 1), 1);
  AddAd(1, Plus(from_, 2), 2);
  // Rounding to the nearest would give 2 here, so the data tells cutting from rounding.
  AddAd(1, Plus(from_, 3), 2);
  db::AdStats got;
  // Uses the operation for one terminal; all three ads are that terminal's.
  ASSERT_FALSE(s().CashAdStats(1, from_, to_, &got));
  EXPECT_EQ(got.Ad.Avg, 1);
}

TEST_F(StatsSummaryTest, MessagesHoldOnlyNonEmptyTexts) {
  // Two terminals share one text, and terminal 1 also has an empty and a NULL message. The text
  // must become a single entry counting both terminals.
  AddIntervention(1, Plus(from_, 1 * kSecond), kSecond, "Проверьте вес");
  AddIntervention(2, Plus(from_, 2 * kSecond), kSecond, "Проверьте вес");
  AddIntervention(1, Plus(from_, 3 * kSecond), kSecond, "");
  const int64_t null_id = AddIntervention(1, Plus(from_, 4 * kSecond), kSecond, "");
  // The record's message is a plain string that cannot express NULL, so the column is set behind
  // the storage's back, using the id returned by the insert.
  db_.raw().Exec("UPDATE intervention SET message=NULL WHERE id=" + std::to_string(null_id));

  db::Stats stats;
  ASSERT_FALSE(s().Stats(from_, to_, &stats));
  // The overall total counts every intervention, with a text or without: 2 + 1 + 1 = 4. Only the
  // breakdown by message leaves out the two without a text.
  EXPECT_EQ(stats.Interventions, 4);
  ASSERT_EQ(stats.Messages.size(), 1u);
  ASSERT_EQ(stats.Messages.count("Проверьте вес"), 1u);
  EXPECT_EQ(stats.Messages.at("Проверьте вес")->Interventions, 2);

  db::MessageStats messages;
  ASSERT_FALSE(s().MessageStats(from_, to_, &messages));
  // Here the total itself covers only interventions with a text, so it is 2 where Stats gives 4
  // for the same rows.
  EXPECT_EQ(messages.Interventions, 2);
  EXPECT_EQ(messages.Messages.size(), 1u);

  db::Stats cash;
  ASSERT_FALSE(s().CashStats(1, from_, to_, &cash));
  // Terminal 1 has one intervention with the text, one empty and one NULL. The other use of the
  // text belongs to terminal 2, so the entry counts 1.
  EXPECT_EQ(cash.Interventions, 3);
  ASSERT_EQ(cash.Messages.size(), 1u);
  EXPECT_EQ(cash.Messages.at("Проверьте вес")->Interventions, 1);
}

TEST_F(StatsSummaryTest, TypesAreKeyedByTypeNumber) {
  // Type 0 is a key like any other and must not be dropped as if it were unset.
  AddIntervention(1, Plus(from_, 1), kSecond, "", 0);
  AddIntervention(1, Plus(from_, 2), 3 * kSecond, "", 3);
  AddIntervention(2, Plus(from_, 3), 5 * kSecond, "", 3);
  db::InterventionStats got;
  ASSERT_FALSE(s().InterventionStats(from_, to_, &got));
  ASSERT_EQ(got.Types.size(), 2u);
  EXPECT_EQ(got.Types.at(0)->Interventions, 1);
  EXPECT_EQ(got.Types.at(3)->Interventions, 2);
  // The two interventions of type 3 last 3 s and 5 s at different terminals, giving 8 s together.
  // Asked for terminal 2 alone, below, only the 5 s remain.
  EXPECT_EQ(got.Types.at(3)->AccessTest.Sum, 8 * kSecond);
  db::InterventionStats cash;
  ASSERT_FALSE(s().CashInterventionStats(2, from_, to_, &cash));
  ASSERT_EQ(cash.Types.size(), 1u);
  EXPECT_EQ(cash.Types.at(3)->AttendantMode.Max, 5 * kSecond);
}

TEST_F(StatsSummaryTest, RangeWithAnOffsetComparesClockReadings) {
  // Stored dates are UTC text; a +03:00 bound is compared by its clock
  // reading, so 11:00+03:00 .. 13:00+03:00 selects UTC readings between
  // 11:00 and 13:00, not the instants 08:00Z .. 10:00Z.
  const Time from = Utc("2024-05-01T11:00:00+03:00");
  const Time to = Utc("2024-05-01T13:00:00+03:00");
  AddAd(1, Utc("2024-05-01T09:00:00Z"), kSecond);  // inside the instants only
  // The only ad between the clock readings 11:00 and 13:00. The lengths 1, 2 and 4 s show from the
  // sum alone which ads were taken.
  AddAd(1, Utc("2024-05-01T12:00:00Z"), 2 * kSecond);
  AddAd(1, Utc("2024-05-01T14:00:00Z"), 4 * kSecond);
  // Sessions follow the same rule. This one of 1 h lies within the instants 08:00Z to 10:00Z and
  // must not count, while the next one, from 12:30 to 12:40, gives the expected 10 min.
  AddSession(1, Utc("2024-05-01T08:30:00Z"), Utc("2024-05-01T09:30:00Z"));
  AddSession(1, Utc("2024-05-01T12:30:00Z"), Utc("2024-05-01T12:40:00Z"));
  db::Stats got;
  ASSERT_FALSE(s().Stats(from, to, &got));
  EXPECT_EQ(got.Ad.Count, 1u);
  EXPECT_EQ(got.Ad.Sum, 2 * kSecond);
  EXPECT_EQ(got.Session.Sum, 10 * kMinute);
}

TEST_F(StatsSummaryTest, SessionListIsOrderedByBeginWithItsBlock) {
  // The worked lengths of the session view, added out of order.
  AddSession(1, Utc("2024-05-01T10:00:00.250Z"), Utc("2024-05-01T10:00:01Z"));  // 750 ms
  // Begins before midnight and ends after it, so the length has to be worked out across the change
  // of date.
  AddSession(1, Utc("2024-04-30T23:59:59Z"), Utc("2024-05-01T00:00:01Z"));      // 2 s
  AddSession(1, Utc("2024-05-01T12:00:05Z"), Utc("2024-05-01T12:00:00Z"));      // -5 s
  AddSession(1, Utc("2024-05-01T13:00:00Z"), Utc("2024-05-01T13:00:00Z"));      // 0
  // Lies in the window but belongs to terminal 2, so it must appear neither in the list nor in the
  // block.
  AddSession(2, Utc("2024-05-01T11:00:00Z"), Utc("2024-05-01T11:00:10Z"));      // other
  db::CashSessionList got;
  // The wider window takes in the session that begins on the previous day, which the fixture's
  // half hour would miss.
  ASSERT_FALSE(
      s().CashSessionList(1, Utc("2024-04-30T00:00:00Z"), Utc("2024-05-02T00:00:00Z"), &got));
  db::CashSessionList want;
  // The sum is 750 + 2000 - 5000 + 0 = -2250 ms. The zero length is left out of the average, so it
  // is -2250 / 3 = -750 ms. The negative length is not cut to zero and becomes the minimum.
  want.Session = Dur(-2250 * kMillisecond, -750 * kMillisecond, -5 * kSecond, 2 * kSecond);
  // The expected rows stand in order of their begin, which differs from the order of insertion.
  // The zero-length session is listed although the average ignores it.
  const std::tuple<const char*, const char*, Duration> rows[] = {
      {"2024-04-30T23:59:59Z", "2024-05-01T00:00:01Z", 2 * kSecond},
      {"2024-05-01T10:00:00.25Z", "2024-05-01T10:00:01Z", 750 * kMillisecond},
      {"2024-05-01T12:00:05Z", "2024-05-01T12:00:00Z", -5 * kSecond},
      {"2024-05-01T13:00:00Z", "2024-05-01T13:00:00Z", 0},
  };
  for (const auto& [begin, end, duration] : rows) {
    want.Sessions.push_back(
        std::make_shared<BaseSessionEntry>(BaseSessionEntry{Utc(begin), Utc(end), duration}));
  }
  ExpectSame(want, got, "CashSessionList");
}

TEST_F(StatsSummaryTest, PerTerminalListsHoldRegisteredTerminalsInIdOrder) {
  // Terminal 3 is added before terminal 1, so a list in insertion order would fail the checks
  // below.
  AddDocument(3, Plus(from_, 1), 3 * kSecond);
  AddDocument(1, Plus(from_, 2), 1 * kSecond);
  AddDocument(99, Plus(from_, 3), 9 * kSecond);  // not in the catalogue
  AddPosition(99, Plus(from_, 4), kSecond, true);
  db::DocumentStats docs;
  ASSERT_FALSE(s().DocumentStats(from_, to_, &docs));
  // The total includes the unregistered terminal: 3 + 1 + 9 = 13 s. The list has two rows, as 99
  // is not in the catalogue and terminal 2 has no receipts.
  EXPECT_EQ(docs.Document.Sum, 13 * kSecond);
  ASSERT_EQ(docs.Cashs.size(), 2u);
  EXPECT_EQ(docs.Cashs[0]->Cash.Id, 1);
  EXPECT_EQ(docs.Cashs[0]->Document.Sum, 1 * kSecond);
  EXPECT_EQ(docs.Cashs[1]->Cash.Id, 3);
  EXPECT_EQ(docs.Cashs[1]->Cash.Name, "Касса 3");
  EXPECT_EQ(docs.Cashs[1]->Cash.StoreId, 1);
  EXPECT_EQ(docs.Cashs[1]->Cash.Store, "Магазин 1");
  EXPECT_EQ(docs.Cashs[1]->Cash.Address, "10.0.0.3");
  EXPECT_EQ(docs.Cashs[1]->DocumentForming.Max, 3 * kSecond);
  db::PositionStats positions;
  ASSERT_FALSE(s().PositionStats(from_, to_, &positions));
  // The only position belongs to terminal 99 and is fractional. The overall share is therefore 1.0
  // while the list of terminals stays empty.
  EXPECT_DOUBLE_EQ(positions.PositionFractional, 1.0);
  EXPECT_TRUE(positions.Cashs.empty());
}

TEST_F(StatsSummaryTest, PerTerminalOperationsCheckTheTerminalFirst) {
  // Shows that the check looks at the catalogue and not at the records: terminal 99 has an ad in
  // the window and is still not found.
  AddAd(99, Plus(from_, 1), kSecond);  // records of an unknown terminal
  // Each entry leaves the terminal id open, so the same operation can be tried with unknown ids
  // and then with a registered one.
  const std::pair<const char*, std::function<Error(Storage&, int64_t)>> calls[] = {
      {"CashStats",
       [&](Storage& st, int64_t id) {
         db::Stats o;
         return st.CashStats(id, from_, to_, &o);
       }},
      {"CashAdStats",
       [&](Storage& st, int64_t id) {
         db::AdStats o;
         return st.CashAdStats(id, from_, to_, &o);
       }},
      {"CashDocumentStats",
       [&](Storage& st, int64_t id) {
         BaseDocumentStats o;
         return st.CashDocumentStats(id, from_, to_, &o);
       }},
      {"CashPositionStats",
       [&](Storage& st, int64_t id) {
         BasePositionStats o;
         return st.CashPositionStats(id, from_, to_, &o);
       }},
      {"CashSessionList",
       [&](Storage& st, int64_t id) {
         db::CashSessionList o;
         return st.CashSessionList(id, from_, to_, &o);
       }},
      {"CashInterventionStats",
       [&](Storage& st, int64_t id) {
         db::InterventionStats o;
         return st.CashInterventionStats(id, from_, to_, &o);
       }},
      {"CashMessageStats",
       [&](Storage& st, int64_t id) {
         db::MessageStats o;
         return st.CashMessageStats(id, from_, to_, &o);
       }},
  };
  for (const auto& [name, call] : calls) {
    // An id that was never given out, then zero and a negative number, which must fail in the same
    // way and not be read as "all terminals".
    for (int64_t id : {int64_t{99}, int64_t{0}, int64_t{-1}}) {
      // A new capture for each call, so a log line left by one id cannot satisfy the check for the
      // next.
      StderrCapture capture;
      const Error err = call(s(), id);
      const std::string log = capture.Finish();
      EXPECT_TRUE(err.Is(ErrCashNotFound)) << name << "(" << id << "): " << err.Message();
      // The look-up logs the failure at error level.
      EXPECT_NE(log.find("Sqlite"), std::string::npos) << name << ": " << log;
      EXPECT_NE(log.find(ErrCashNotFound.Message()), std::string::npos) << name << ": " << log;
    }
    // A registered terminal succeeds even though it has no records at all, so an empty answer is
    // kept apart from an unknown terminal.
    EXPECT_FALSE(call(s(), 1)) << name;
  }
}

// What an operation left in its out-parameter, and what a fresh one holds.
struct Outcome {
  Error err;
  // Both are flattened so that records of different types can be compared by one loop.
  Flat out, fresh;
};

template <class T, class Call>
Outcome Observe(Call call) {
  T out;
  Outcome o;
  // The call gets a new record, so any difference from the fresh one below was written by the
  // failing operation.
  o.err = call(&out);
  o.out = Flatten(out);
  o.fresh = Flatten(T{});
  return o;
}

// Failures of a statement or of reading a row end the operation with the
// error and leave the caller's record as it was; the operations whose
// contract says so log the error first.
TEST_F(StatsSummaryTest, FailuresAreReturnedAndLoggedWhereTheContractSaysSo) {
  // Rows every operation reads before it reaches the failing one.
  const std::string background =
      "INSERT INTO ad (cashid, date, duration, name, path) "
      "VALUES (1, '2024-05-01 10:00:09+00:00', 1000, 'A', 'p');"
      "INSERT INTO document (cashid, date, duration) "
      "VALUES (1, '2024-05-01 10:00:09+00:00', 1000);"
      "INSERT INTO intervention (cashid, date, type, duration_access_test, message) "
      "VALUES (1, '2024-05-01 10:00:09+00:00', 1, 1000, 'M');"
      "INSERT INTO session (cashid, begin, end) "
      "VALUES (1, '2024-05-01 10:00:09+00:00', '2024-05-01 10:00:10+00:00');";
  // One past the 64-bit range: stored as a REAL, whose maximum cannot be read
  // as a duration (the exact sums themselves never fail).
  constexpr const char* kHuge = "9223372036854775808";
  // Both rows have the name 'A' and no playlist, which are the items the two ad drill-downs below
  // ask for.
  const std::string ads =
      std::string("INSERT INTO ad (cashid, date, duration, name, path) VALUES ") +
      "(1, '2024-05-01 10:00:01+00:00', " + kHuge + ", 'A', 'p'), " +
      "(1, '2024-05-01 10:00:02+00:00', " + kHuge + ", 'A', 'p')";
  const std::string documents = std::string("INSERT INTO document (cashid, date, duration) ") +
                                "VALUES (1, '2024-05-01 10:00:01+00:00', " + kHuge + "), " +
                                "(1, '2024-05-01 10:00:02+00:00', " + kHuge + ")";
  // Type 1 and the text 'M' match the drill-downs by type and by text, so those reach the
  // unreadable maximum and do not stop at an item without records.
  const std::string interventions =
      std::string("INSERT INTO intervention (cashid, date, type, duration_access_test, message) ") +
      "VALUES (1, '2024-05-01 10:00:01+00:00', 1, " + kHuge + ", 'M'), " +
      "(1, '2024-05-01 10:00:02+00:00', 1, " + kHuge + ", 'M')";
  // The type is the key of a breakdown and is read as a number, so a NULL there makes the row
  // unreadable even though its duration is fine.
  const std::string null_type =
      "INSERT INTO intervention (cashid, date, type, duration_access_test, message) "
      "VALUES (1, '2024-05-01 10:00:01+00:00', NULL, 1, 'M')";
  const std::string positions = std::string(
                                    "INSERT INTO position (cashid, date, "
                                    "duration_weighting) VALUES ") +
                                "(1, '2024-05-01 10:00:01+00:00', " + kHuge + "), " +
                                "(1, '2024-05-01 10:00:02+00:00', " + kHuge + ")";
  // A session over the whole calendar: its length does not fit in 64 bits.
  const std::string sessions =
      "INSERT INTO session (cashid, begin, end) "
      "VALUES (1, '0001-01-01 00:00:00+00:00', '9999-12-31 23:59:59+00:00')";

  const Time from = from_;
  const Time to = to_;
  struct Case {
    const char* name;
    // Refers to one of the strings above, which live until the end of the test; several cases
    // share the same one.
    const std::string& setup;
    std::function<Outcome(Storage&)> call;
    // Whether the operation itself logs the error before returning it. The false entries are
    // checked as strictly as the true ones.
    bool logged;
  };
  const Case cases[] = {
      {"Stats", ads,
       [&](Storage& st) {
         return Observe<db::Stats>([&](db::Stats* o) { return st.Stats(from, to, o); });
       },
       true},
      {"CashStats", positions,
       [&](Storage& st) {
         // Fails in the position figures, whereas Stats above fails in the ad figures. Blocks
         // already read from the good background rows must not show up in the caller's record.
         return Observe<db::Stats>([&](db::Stats* o) { return st.CashStats(1, from, to, o); });
       },
       true},
      {"AdStats", ads,
       [&](Storage& st) {
         return Observe<db::AdStats>([&](db::AdStats* o) { return st.AdStats(from, to, o); });
       },
       true},
      {"CashAdStats", ads,
       [&](Storage& st) {
         return Observe<db::AdStats>(
             [&](db::AdStats* o) { return st.CashAdStats(1, from, to, o); });
       },
       true},
      {"DocumentStats", documents,
       [&](Storage& st) {
         return Observe<db::DocumentStats>(
             [&](db::DocumentStats* o) { return st.DocumentStats(from, to, o); });
       },
       true},
      {"CashDocumentStats", documents,
       [&](Storage& st) {
         // The same broken rows as for DocumentStats, but this operation only returns the error
         // and leaves logging to its caller.
         return Observe<BaseDocumentStats>(
             [&](BaseDocumentStats* o) { return st.CashDocumentStats(1, from, to, o); });
       },
       false},
      {"PositionStats", positions,
       [&](Storage& st) {
         return Observe<db::PositionStats>(
             [&](db::PositionStats* o) { return st.PositionStats(from, to, o); });
       },
       false},
      {"CashPositionStats", positions,
       [&](Storage& st) {
         return Observe<BasePositionStats>(
             [&](BasePositionStats* o) { return st.CashPositionStats(1, from, to, o); });
       },
       false},
      {"SessionStats", sessions,
       [&](Storage& st) {
         // The session spans almost 10000 years, while a signed 64-bit count of nanoseconds holds
         // about 292. It overlaps any window in between, so the operation is bound to meet it.
         return Observe<db::SessionStats>(
             [&](db::SessionStats* o) { return st.SessionStats(from, to, o); });
       },
       false},
      {"CashSessionList", sessions,
       [&](Storage& st) {
         return Observe<db::CashSessionList>(
             [&](db::CashSessionList* o) { return st.CashSessionList(1, from, to, o); });
       },
       false},
      {"InterventionStats", null_type,
       [&](Storage& st) {
         return Observe<db::InterventionStats>(
             [&](db::InterventionStats* o) { return st.InterventionStats(from, to, o); });
       },
       true},
      {"CashInterventionStats", null_type,
       [&](Storage& st) {
         // Differs from InterventionStats in the log alone: the same NULL type fails both, but the
         // operation for one terminal does not log it.
         return Observe<db::InterventionStats>(
             [&](db::InterventionStats* o) { return st.CashInterventionStats(1, from, to, o); });
       },
       false},
      {"MessageStats", interventions,
       [&](Storage& st) {
         return Observe<db::MessageStats>(
             [&](db::MessageStats* o) { return st.MessageStats(from, to, o); });
       },
       true},
      {"CashMessageStats", interventions,
       [&](Storage& st) {
         return Observe<db::MessageStats>(
             [&](db::MessageStats* o) { return st.CashMessageStats(1, from, to, o); });
       },
       true},
      {"AdStatsByName", ads,
       [&](Storage& st) {
         return Observe<AdStatsName>(
             [&](AdStatsName* o) { return st.AdStatsByName("A", from, to, o); });
       },
       true},
      {"AdStatsByPlaylist", ads,
       [&](Storage& st) {
         // The ads have no playlist, so the empty name is what selects them.
         return Observe<AdStatsPlaylist>(
             [&](AdStatsPlaylist* o) { return st.AdStatsByPlaylist("", from, to, o); });
       },
       true},
      {"InterventionStatsByType", interventions,
       [&](Storage& st) {
         return Observe<InterventionTypeStats>(
             [&](InterventionTypeStats* o) { return st.InterventionStatsByType(1, from, to, o); });
       },
       true},
      {"MessageStatsByText", interventions,
       [&](Storage& st) {
         return Observe<MessageStatsText>(
             [&](MessageStatsText* o) { return st.MessageStatsByText("M", from, to, o); });
       },
       true},
  };
  // Each case gets its own database, since the broken rows of one would make other operations fail
  // for the wrong reason.
  for (const Case& c : cases) {
    testing::TempStorage db;
    ASSERT_NE(db.storage(), nullptr);
    CashWithStore cash;
    // Registers the terminal that the rows refer to as 1. Without it the operations for one
    // terminal would stop at ErrCashNotFound and never reach the broken rows.
    ASSERT_FALSE(db->CashWithStoreAdd("Касса 1", "Магазин 1", "10.0.0.1", &cash));
    // Plain SQL is used because the records cannot carry these values: a duration beyond 64 bits
    // or a NULL type.
    db.raw().Exec(background);
    db.raw().Exec(c.setup);
    // Started after the rows are in place, so the log covers only the operation under test.
    StderrCapture capture;
    const Outcome o = c.call(*db.storage());
    const std::string log = capture.Finish();
    // Stops the whole test: without an error there would be no message to look for in the log.
    ASSERT_TRUE(o.err) << c.name;
    ExpectSame(o.fresh, o.out, std::string(c.name) + " left a partial result");
    // Both the storage's mark and the text of this very error are required, so an unrelated log
    // line does not count.
    const bool has_line =
        log.find("Sqlite") != std::string::npos && log.find(o.err.Message()) != std::string::npos;
    // Compared for equality, so an operation that logs against its contract fails just like one
    // that stays silent when it should log.
    EXPECT_EQ(has_line, c.logged) << c.name << ": " << o.err.Message() << "\nlog: " << log;
  }
}

}  // namespace
}  // namespace db::stats_test
