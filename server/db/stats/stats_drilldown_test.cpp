// The drill-downs into one ad, playlist, intervention type or message text:
// exact matching, the existence checks and their not-found errors, the
// per-terminal rows and the cross-breakdowns.
#include <gtest/gtest.h>

#include <string>

#include "db/stats/stats_test_support.h"

namespace db::stats_test {
namespace {

using common::kMinute;
using common::kSecond;

using StatsDrilldownTest = StatsFixture;

// Runs a drill-down that must fail with `want`, and checks the error-level
// log line that carries its text.
template <class Result, class Call>
void ExpectNotFound(Call call, const Error& want, const char* what) {
  // Result is named by the caller, since it cannot be deduced from the callable.
  Result out;
  // The capture has to begin before the call and finish before the checks, which need the complete
  // log text.
  StderrCapture capture;
  const Error err = call(&out);
  const std::string log = capture.Finish();
  EXPECT_TRUE(err.Is(want)) << what << ": " << err.Message();
  EXPECT_NE(log.find("Sqlite"), std::string::npos) << what << ": " << log;
  EXPECT_NE(log.find(want.Message()), std::string::npos) << what << ": " << log;
}

TEST_F(StatsDrilldownTest, ItemWithNothingInTheWindowGivesZerosNotAnError) {
  // These records exist but lie before the window. The existence checks ignore dates, so the items
  // count as known and the aggregates simply find no rows.
  const Time last_year = Utc("2023-05-10T10:00:00Z");
  AddAd(1, last_year, 5 * kSecond, "Старая реклама", "Архив");
  AddIntervention(1, last_year, kSecond, "Старое сообщение");

  AdStatsName by_name;
  ASSERT_FALSE(s().AdStatsByName("Старая реклама", from_, to_, &by_name));
  // A default-constructed result stands for zeros in the totals and empty breakdowns.
  ExpectSame(AdStatsName{}, by_name, "AdStatsByName");
  AdStatsPlaylist by_playlist;
  ASSERT_FALSE(s().AdStatsByPlaylist("Архив", from_, to_, &by_playlist));
  ExpectSame(AdStatsPlaylist{}, by_playlist, "AdStatsByPlaylist");
  MessageStatsText by_text;
  ASSERT_FALSE(s().MessageStatsByText("Старое сообщение", from_, to_, &by_text));
  ExpectSame(MessageStatsText{}, by_text, "MessageStatsByText");
  // Types have no existence check: one never seen is all zeros.
  InterventionTypeStats by_type;
  ASSERT_FALSE(s().InterventionStatsByType(6, from_, to_, &by_type));
  ExpectSame(InterventionTypeStats{}, by_type, "InterventionStatsByType");
}

TEST_F(StatsDrilldownTest, ItemsThatNeverOccurredAreNotFoundAndLogged) {
  // One ad and one intervention are stored so that the failing lookups below are near misses, not
  // searches in an empty database.
  AddAd(1, Plus(from_, kMinute), kSecond, "Молоко", "Утро");
  AddIntervention(1, Plus(from_, kMinute), kSecond, "Помощь");
  const Time from = from_;
  const Time to = to_;
  Storage& st = s();
  ExpectNotFound<AdStatsName>([&](AdStatsName* o) { return st.AdStatsByName("Сыр", from, to, o); },
                              ErrAdNotFound, "AdStatsByName");
  // Matching is exact: letter case counts.
  ExpectNotFound<AdStatsName>(
      [&](AdStatsName* o) { return st.AdStatsByName("молоко", from, to, o); }, ErrAdNotFound,
      "AdStatsByName, other case");
  ExpectNotFound<AdStatsPlaylist>(
      [&](AdStatsPlaylist* o) { return st.AdStatsByPlaylist("утро", from, to, o); },
      ErrAdPlaylistNotFound, "AdStatsByPlaylist");
  // No showing without a playlist exists yet.
  ExpectNotFound<AdStatsPlaylist>(
      [&](AdStatsPlaylist* o) { return st.AdStatsByPlaylist("", from, to, o); },
      ErrAdPlaylistNotFound, "AdStatsByPlaylist, empty name");
  ExpectNotFound<MessageStatsText>(
      [&](MessageStatsText* o) { return st.MessageStatsByText("помощь", from, to, o); },
      ErrMessageNotFound, "MessageStatsByText, other case");
  ExpectNotFound<MessageStatsText>(
      [&](MessageStatsText* o) { return st.MessageStatsByText("Помощь ", from, to, o); },
      ErrMessageNotFound, "MessageStatsByText, trailing blank");
}

TEST_F(StatsDrilldownTest, AdOnTwoTerminalsWithAndWithoutPlaylist) {
  // The durations 2, 4, 8 and 16 are powers of two, so a sum reveals which showings were included.
  // Terminal 2 is added first to show that the rows come back by terminal id, not by insertion.
  AddAd(2, Plus(from_, 1 * kMinute), 4 * kSecond, "Молоко", "P");
  AddAd(1, Plus(from_, 2 * kMinute), 2 * kSecond, "Молоко");
  AddAd(1, Plus(from_, 3 * kMinute), 0, "Молоко");
  AddAd(1, Plus(from_, 4 * kMinute), 8 * kSecond, "Хлеб");      // another ad
  AddAd(99, Plus(from_, 5 * kMinute), 16 * kSecond, "Молоко");  // unknown terminal

  AdStatsName got;
  ASSERT_FALSE(s().AdStatsByName("Молоко", from_, to_, &got));
  // The totals do include the unknown terminal: 4 + 2 + 0 + 16 = 22 seconds over four showings.
  // The per-terminal rows therefore need not add up to them.
  EXPECT_EQ(got.Ad.Count, 4u);
  EXPECT_EQ(got.Ad.Sum, 22 * kSecond);
  ASSERT_EQ(got.Cashs.size(), 2u);  // the unknown terminal has no row
  EXPECT_EQ(got.Cashs[0]->Cash.Id, 1);
  EXPECT_EQ(got.Cashs[0]->Ad.Count, 2u);
  // The showing of zero length is counted but skipped by the minimum, which is why two showings
  // give 2 seconds and not 0.
  EXPECT_EQ(got.Cashs[0]->Ad.Min, 2 * kSecond);
  EXPECT_EQ(got.Cashs[1]->Cash.Id, 2);
  EXPECT_EQ(got.Cashs[1]->Cash.Store, "Магазин 2");
  EXPECT_EQ(got.Cashs[1]->Ad.Sum, 4 * kSecond);
  ASSERT_EQ(got.Playlists.size(), 2u);
  EXPECT_EQ(got.Playlists.at("P")->Ad.Count, 1u);
  // The showings of 2, 0 and 16 seconds have no playlist; the one on the unknown terminal is
  // included, as this breakdown does not depend on the catalogue.
  EXPECT_EQ(got.Playlists.at("")->Ad.Count, 3u);

  // The empty playlist name finds the showings without a playlist.
  AdStatsPlaylist none;
  ASSERT_FALSE(s().AdStatsByPlaylist("", from_, to_, &none));
  // Across both ads, 2, 0, 8 and 16 seconds make four showings: three of one ad and one of the
  // other.
  EXPECT_EQ(none.Ad.Count, 4u);
  ASSERT_EQ(none.Names.size(), 2u);
  EXPECT_EQ(none.Names.at("Молоко")->Ad.Count, 3u);
  EXPECT_EQ(none.Names.at("Хлеб")->Ad.Sum, 8 * kSecond);
  // Terminal 2 showed the ad from playlist P alone and terminal 99 is not in the catalogue, which
  // leaves terminal 1 with its 2, 0 and 8 second showings.
  ASSERT_EQ(none.Cashs.size(), 1u);
  EXPECT_EQ(none.Cashs[0]->Cash.Id, 1);
  EXPECT_EQ(none.Cashs[0]->Ad.Count, 3u);
}

TEST_F(StatsDrilldownTest, TypeAndTextSelectTheirInterventions) {
  // Durations double from record to record, so each expected sum has a single possible make-up.
  // The last argument is the type.
  AddIntervention(3, Plus(from_, 1 * kMinute), 1 * kSecond, "Помощь", 3);
  AddIntervention(1, Plus(from_, 2 * kMinute), 2 * kSecond, "Помощь", 3);
  AddIntervention(1, Plus(from_, 2 * kMinute), 4 * kSecond, "помощь", 3);  // same instant
  AddIntervention(2, Plus(from_, 3 * kMinute), 8 * kSecond, "Вес", 1);
  AddIntervention(99, Plus(from_, 4 * kMinute), 16 * kSecond, "Помощь", 3);
  AddIntervention(1, Plus(from_, 5 * kMinute), 32 * kSecond, "", 0);

  InterventionTypeStats help;
  ASSERT_FALSE(s().InterventionStatsByType(3, from_, to_, &help));
  // Type 3 covers both spellings of the text and the unknown terminal: 1 + 2 + 4 + 16 = 23 seconds
  // in four interventions.
  EXPECT_EQ(help.Interventions, 4);
  EXPECT_EQ(help.AccessTest.Sum, 23 * kSecond);
  ASSERT_EQ(help.Cashs.size(), 2u);
  EXPECT_EQ(help.Cashs[0]->Cash.Id, 1);
  // Two records of one terminal at the same instant remain two interventions; they must not be
  // merged by date.
  EXPECT_EQ(help.Cashs[0]->Interventions, 2);
  EXPECT_EQ(help.Cashs[1]->Cash.Id, 3);
  EXPECT_EQ(help.Cashs[1]->AttendantMode.Max, 1 * kSecond);

  MessageStatsText text;
  ASSERT_FALSE(s().MessageStatsByText("Помощь", from_, to_, &text));
  // Selecting by text drops the lower-case record of 4 seconds, leaving 1 + 2 + 16 = 19 seconds in
  // three interventions.
  EXPECT_EQ(text.Interventions, 3);
  EXPECT_EQ(text.AccessTest.Sum, 19 * kSecond);
  ASSERT_EQ(text.Cashs.size(), 2u);
  EXPECT_EQ(text.Cashs[0]->Cash.Id, 1);
  // Terminal 1 falls from two to one for the same reason, and terminal 99 again counts in the
  // total without having a row.
  EXPECT_EQ(text.Cashs[0]->Interventions, 1);
  EXPECT_EQ(text.Cashs[1]->Cash.Id, 3);

  // The empty text is an item of its own.
  MessageStatsText empty;
  // An empty text passes the existence check here because a record with that text is stored, and
  // its 32 seconds come back alone.
  ASSERT_FALSE(s().MessageStatsByText("", from_, to_, &empty));
  EXPECT_EQ(empty.Interventions, 1);
  EXPECT_EQ(empty.AttendantMode.Sum, 32 * kSecond);
}

// An intervention without a message (NULL, as another program may leave
// it) is not one with the empty text: the empty text's drill-down counts
// only the latter, from the summaries as from the raw rows.
TEST_F(StatsDrilldownTest, TheEmptyTextIsNotAMissingMessage) {
  const int64_t missing = AddIntervention(1, Plus(from_, kMinute), kSecond, "");
  AddIntervention(2, Plus(from_, 2 * kMinute), 2 * kSecond, "");
  db_.raw().Exec("UPDATE intervention SET message = NULL WHERE id = " + std::to_string(missing));
  for (bool summaries : {false, true}) {
    SCOPED_TRACE(summaries ? "summaries" : "raw rows");
    db_->UseSummaries(summaries);
    for (bool done = false; summaries && !done;) ASSERT_FALSE(s().SummarizeStep(&done));
    MessageStatsText empty;
    ASSERT_FALSE(s().MessageStatsByText("", from_, to_, &empty));
    EXPECT_EQ(empty.Interventions, 1);
    ASSERT_EQ(empty.Cashs.size(), 1u);
    EXPECT_EQ(empty.Cashs[0]->Cash.Id, 2);
  }
}

}  // namespace
}  // namespace db::stats_test
