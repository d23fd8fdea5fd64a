// Collected-record writes and newest-record look-ups, and the column
// encodings they go through, on both storages.
#include <gtest/gtest.h>

#include <limits>

#include "db/testing/backend_storage.h"

namespace db {
namespace {

using common::kSecond;
using testing::At;

// Writes records through the storage's Add calls and reads them back with the matching Last calls,
// while raw SQL on the same database checks what was really stored or plants rows the Add calls
// would not produce. Each test runs once per backend on a storage of its own, so ids start from 1
// and nothing carries over between tests. The tests cover time formats, clamped durations, unique
// keys, single and grouped transactions, and values that cannot be converted. Failures are forced
// by triggers or bad column values, and several tests then go on using the storage to show that it
// still works.
class RecordsTest : public ::testing::TestWithParam<testing::Backend> {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use s_ without
  // checking for a missing storage.
  void SetUp() override { ASSERT_NE(s_.storage(), nullptr); }

  // The number fields get distinct non-zero values, so that two columns swapped in binding or
  // scanning would show up. Id stays unset because AdAdd fills it in. The Cyrillic texts also take
  // non-ASCII data through the database.
  static Ad MakeAd(int64_t cashid, const char* date) {
    Ad ad;
    ad.Cashid = cashid;
    ad.Date = At(date);
    ad.Duration = 5 * kSecond;
    ad.Name = "Реклама";
    ad.Path = "/ads/1.mp4";
    ad.Index = 3;
    ad.TargetDuration = 6 * kSecond;
    ad.ScreenIndex = 1;
    ad.PlaylistName = "Утро";
    return ad;
  }

  // Help and Closed are set while Cashier and ClientCard keep their defaults, which lets a test
  // tell the flags apart after reading. The Add call fills in the ids of the document and its
  // payments.
  static Document MakeDocument(int64_t cashid, const char* date, int payments) {
    Document d;
    d.Cashid = cashid;
    d.Date = At(date);
    d.Duration = 10 * kSecond;
    d.DurationPayment = 2 * kSecond;
    d.Sum = 12345;
    d.Positions = 3;
    d.Help = true;
    d.Bags = 2;
    d.Closed = true;
    for (int i = 1; i <= payments; ++i) {
      // Id and Docid are left 0 for DocumentAdd to fill in. Code is i, Type alternates and Sum is
      // i * 100, so payment 2 is code 2, type 0, sum 200. Tests that refuse code 2 therefore hit
      // the second payment.
      d.Payments.push_back(DocumentPayment{0, 0, i, i % 2, static_cast<uint64_t>(i * 100)});
    }
    return d;
  }

  // The test framework builds a new fixture object for each test, so this member gives every test
  // its own storage for the current backend.
  testing::BackendStorage s_{GetParam()};
};

// Points in time: what is written, and every form that is read.
TEST_P(RecordsTest, TimesRoundTripThroughTheDatabase) {
  struct Written {
    common::Time time;
    const char* stored;
  };
  // The seconds count the UTC instant and the offset changes only the written clock time:
  // 1714557600 is 10:00 UTC, which at offset 10800 is stored as 13:00:00+03:00. Trailing zeros of
  // the fraction are dropped, so 250000000 nanoseconds become .25, while leading zeros stay, so 1
  // becomes .000000001.
  const Written written[] = {
      {common::Time{1714557600, 0, 0}, "2024-05-01 10:00:00+00:00"},
      {common::Time{1714557600, 250000000, 0}, "2024-05-01 10:00:00.25+00:00"},
      {common::Time{1714557600, 123456789, 0}, "2024-05-01 10:00:00.123456789+00:00"},
      {common::Time{1714557600, 1, 0}, "2024-05-01 10:00:00.000000001+00:00"},
      {common::Time{1714557600, 0, 3 * 3600}, "2024-05-01 13:00:00+03:00"},
      {common::Time{1714557600, 500000000, -(5 * 3600 + 1800)}, "2024-05-01 04:30:00.5-05:30"},
  };
  int64_t cashid = 0;
  for (const Written& w : written) {
    // A new terminal for each case means that AdLast can find only the row just written. The date
    // passed here is a placeholder, replaced on the next line.
    Ad ad = MakeAd(++cashid, "2024-01-01 00:00:00+00:00");
    ad.Date = w.time;
    ASSERT_FALSE(s_->AdAdd(&ad));
    // The stored text is compared as well, since a mistake made alike in writing and reading would
    // pass a plain round trip.
    EXPECT_EQ(s_.raw().Texts("SELECT date FROM ad WHERE cashid=" + std::to_string(cashid)),
              (std::vector<std::string>{w.stored}));
    Ad last;
    ASSERT_FALSE(s_->AdLast(cashid, &last));
    EXPECT_EQ(last.Date, w.time) << w.stored;
    // The offset is compared separately, so that losing it is caught even if the instants are
    // equal.
    EXPECT_EQ(last.Date.offset, w.time.offset) << w.stored;
  }

  // Integers in a date column are store.db's alone (its columns take any
  // type); PostgreSQL's date columns hold text only.
  struct Read {
    const char* value;  // an SQL literal
    common::Time time;
    bool integer = false;
  };
  // A text without a zone is read as UTC, and a date alone as its midnight: 1714521600 is ten
  // hours before 1714557600. With +03:00 the instant moves back by 10800 seconds. Unreadable text
  // gives the zero time and no error. Integers may be seconds or milliseconds: 1714557600123
  // becomes 1714557600 seconds and 123000000 nanoseconds.
  const Read read[] = {
      {"'2024-05-01 10:00:00Z'", common::Time{1714557600, 0, 0}},
      {"'2024-05-01 10:00:00.5+03:00'", common::Time{1714557600 - 3 * 3600, 500000000, 10800}},
      {"'2024-05-01T10:00:00'", common::Time{1714557600, 0, 0}},
      {"'2024-05-01 10:00'", common::Time{1714557600, 0, 0}},
      {"'2024-05-01'", common::Time{1714521600, 0, 0}},
      {"'not a time'", common::Time::Zero()},
      {"1714557600", common::Time{1714557600, 0, 0}, true},
      {"1714557600123", common::Time{1714557600, 123000000, 0}, true},
  };
  for (const Read& r : read) {
    if (r.integer && s_.backend() != testing::Backend::kSqlite) continue;
    ++cashid;
    // Raw SQL puts in forms that AdAdd does not write. The value is pasted in as it stands, which
    // is why the text cases carry their own quotes. playlist_name is left out, and AdLast must
    // still succeed.
    s_.raw().Exec(
        "INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
        "screen_index) VALUES (" +
        std::to_string(cashid) + ", " + r.value + ", 0, 'n', 'p', 0, 0, 0)");
    Ad last;
    ASSERT_FALSE(s_->AdLast(cashid, &last)) << r.value;
    EXPECT_EQ(last.Date, r.time) << r.value;
  }
}

TEST_P(RecordsTest, AddsFillIdsAndRaiseNegativeDurations) {
  Ad ad = MakeAd(1, "2024-05-01 10:00:00+00:00");
  ad.Duration = -5 * kSecond;
  ad.TargetDuration = -1;
  ASSERT_FALSE(s_->AdAdd(&ad));
  // The caller's record is updated in place: it receives the new id and the clamped durations, and
  // so matches the stored row.
  EXPECT_EQ(ad.Id, 1);
  EXPECT_EQ(ad.Duration, 0);
  EXPECT_EQ(ad.TargetDuration, 0);
  EXPECT_EQ(s_.raw().Texts("SELECT duration || ' ' || target_duration || ' ' || number || ' ' "
                           "|| screen_index || ' ' || playlist_name FROM ad"),
            (std::vector<std::string>{"0 0 3 1 Утро"}));

  Intervention in;
  in.Cashid = 1;
  in.Date = At("2024-05-01 10:00:00+00:00");
  in.Type = 5;
  in.DurationAccessTest = -1;
  in.DurationAttendantMode = 7;
  in.CheckStatus = 2;
  in.Message = "Вызов";
  ASSERT_FALSE(s_->InterventionAdd(&in));
  EXPECT_EQ(in.Id, 1);
  EXPECT_EQ(in.DurationAccessTest, 0);
  EXPECT_EQ(in.DurationAttendantMode, 7);

  Position pos;
  pos.Cashid = 1;
  pos.Date = At("2024-05-01 10:00:00+00:00");
  pos.Barcode = "4600000000000";
  // InEdit stays false among the flags set here, so the stored digits below read 1011 and a
  // shifted column would be noticed.
  pos.InCashier = pos.FuzzyWeight = pos.NotFound = true;
  pos.MinAge = 18;
  pos.DurationWeighting = -3;
  pos.DurationAdding = -2;
  pos.DurationPlaced = 9;
  ASSERT_FALSE(s_->PositionAdd(&pos));
  EXPECT_EQ(pos.Id, 1);
  EXPECT_EQ(pos.DurationWeighting, 0);
  EXPECT_EQ(pos.DurationAdding, 0);
  // Casting the first column to text makes the whole chain a text concatenation, which PostgreSQL
  // would refuse between two integers.
  EXPECT_EQ(s_.raw().Texts("SELECT CAST(incashier AS TEXT) || inedit || fuzzyweight || "
                           "notfound || ' ' || "
                           "min_age || ' ' || duration_weighting || ' ' || duration_placed "
                           "FROM position"),
            (std::vector<std::string>{"1011 18 0 9"}));
  Position last;
  ASSERT_FALSE(s_->PositionLast(1, &last));
  EXPECT_EQ(last.Barcode, pos.Barcode);
  EXPECT_TRUE(last.InCashier && last.FuzzyWeight && last.NotFound && !last.InEdit);
  EXPECT_EQ(last.MinAge, 18u);

  Document doc = MakeDocument(1, "2024-05-01 10:00:00+00:00", 0);
  doc.DurationForming = -1;
  doc.DurationAttendantMode = -1;
  ASSERT_FALSE(s_->DocumentAdd(&doc));
  EXPECT_EQ(doc.Id, 1);
  EXPECT_EQ(doc.DurationForming, 0);
  EXPECT_EQ(doc.DurationAttendantMode, 0);
  // A document without payments is valid and leaves no payment rows behind.
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment"), 0);
}

// Finding no record is a success, not an error. The result carries the requested terminal, id 0
// and the epoch as its date, so callers get a usable starting point for a terminal that has sent
// nothing.
TEST_P(RecordsTest, LastOfNothingIsDatedAtTheEpoch) {
  Ad ad;
  ASSERT_FALSE(s_->AdLast(42, &ad));
  EXPECT_EQ(ad.Id, 0);
  EXPECT_EQ(ad.Cashid, 42);
  EXPECT_EQ(ad.Date, common::Time::Epoch());
  Document doc;
  // Stale payments are put in first to show that DocumentLast clears the list instead of leaving
  // or extending it.
  doc.Payments.resize(2);
  ASSERT_FALSE(s_->DocumentLast(42, &doc));
  EXPECT_EQ(doc.Date, common::Time::Epoch());
  EXPECT_TRUE(doc.Payments.empty());
  Intervention in;
  ASSERT_FALSE(s_->InterventionLast(42, &in));
  EXPECT_EQ(in.Date, common::Time::Epoch());
  Position pos;
  ASSERT_FALSE(s_->PositionLast(42, &pos));
  EXPECT_EQ(pos.Date, common::Time::Epoch());
  Session session;
  ASSERT_FALSE(s_->SessionLast(42, &session));
  EXPECT_EQ(session.Cashid, 42);
  EXPECT_EQ(session.Begin, common::Time::Epoch());
  // Only Begin falls back to the epoch; End stays the zero time, which is a different value.
  EXPECT_TRUE(session.End.IsZero());
}

TEST_P(RecordsTest, LastIsTheNewestOfTheTerminal) {
  // The newest date is added second, so neither the first nor the last id added would give the
  // right answer.
  for (const char* date :
       {"2024-05-02 10:00:00+00:00", "2024-05-03 09:00:00+00:00", "2024-05-01 23:00:00+00:00"}) {
    Ad ad = MakeAd(1, date);
    ASSERT_FALSE(s_->AdAdd(&ad));
  }
  // This ad is newer than the others but belongs to another terminal, so it must not turn up in
  // the look-up for terminal 1.
  Ad other = MakeAd(2, "2024-06-01 00:00:00+00:00");
  ASSERT_FALSE(s_->AdAdd(&other));
  Ad last;
  ASSERT_FALSE(s_->AdLast(1, &last));
  EXPECT_EQ(last.Date, At("2024-05-03 09:00:00+00:00"));
  EXPECT_EQ(last.Id, 2);
  EXPECT_EQ(last.Name, "Реклама");
  EXPECT_EQ(last.TargetDuration, 6 * kSecond);
  EXPECT_EQ(last.PlaylistName, "Утро");

  Session a{0, 1, At("2024-05-01 10:00:00+00:00"), At("2024-05-01 10:05:00+00:00")};
  Session b{0, 1, At("2024-05-01 11:00:00+00:00"), At("2024-05-01 11:01:00.5+00:00")};
  // The later session is added first and gets the lower id, so choosing by highest id would return
  // the wrong one.
  ASSERT_FALSE(s_->SessionAdd(&b));
  ASSERT_FALSE(s_->SessionAdd(&a));
  Session newest;
  ASSERT_FALSE(s_->SessionLast(1, &newest));
  EXPECT_EQ(newest.Id, b.Id);
  EXPECT_EQ(newest.End, b.End);
}

TEST_P(RecordsTest, DocumentWithItsPayments) {
  Document doc = MakeDocument(7, "2024-05-01 10:00:00+00:00", 3);
  ASSERT_FALSE(s_->DocumentAdd(&doc));
  ASSERT_EQ(doc.Payments.size(), 3u);
  for (const DocumentPayment& p : doc.Payments) {
    EXPECT_EQ(p.Docid, doc.Id);
    EXPECT_GT(p.Id, 0);
  }
  // Ordering by id shows that payments are inserted in list order, each with the id of its
  // document.
  EXPECT_EQ(s_.raw().Texts("SELECT docid || ' ' || code || ' ' || type || ' ' || sum FROM "
                           "document_payment ORDER BY id"),
            (std::vector<std::string>{"1 1 1 100", "1 2 0 200", "1 3 1 300"}));
  Document last;
  ASSERT_FALSE(s_->DocumentLast(7, &last));
  EXPECT_EQ(last.Id, doc.Id);
  EXPECT_EQ(last.Sum, 12345u);
  EXPECT_EQ(last.Duration, 10 * kSecond);
  EXPECT_EQ(last.DurationPayment, 2 * kSecond);
  EXPECT_TRUE(last.Help && last.Closed && !last.Cashier && !last.ClientCard);
  EXPECT_EQ(last.Bags, 2u);
  ASSERT_EQ(last.Payments.size(), 3u);
  EXPECT_EQ(last.Payments[1].Code, 2);
  EXPECT_EQ(last.Payments[1].Sum, 200u);
  EXPECT_EQ(last.Payments[1].Docid, doc.Id);
}

TEST_P(RecordsTest, DocumentIsStoredWithAllItsPaymentsOrNotAtAll) {
  // Payment 1 is accepted and payment 2 refused, so the failure comes when the document and one
  // payment are already written. Both must be undone.
  s_.Refuse("INSERT", "document_payment", "NEW.code = 2", "payment refused");
  Document doc = MakeDocument(1, "2024-05-01 10:00:00+00:00", 3);
  ::testing::internal::CaptureStderr();
  common::Error err = s_->DocumentAdd(&doc);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "payment refused");
  EXPECT_NE(log.find(s_.ErrorLine() + "payment refused"), std::string::npos) << log;
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document"), 0);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment"), 0);

  // The storage goes on working: a document the trigger allows is stored.
  Document ok = MakeDocument(1, "2024-05-01 10:00:00+00:00", 1);
  // Its only payment has code 1, which the trigger lets through.
  ASSERT_FALSE(s_->DocumentAdd(&ok));
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document"), 1);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment"), 1);
}

TEST_P(RecordsTest, RepeatsFollowTheSchemaKeys) {
  Ad ad = MakeAd(1, "2024-05-01 10:00:00+00:00");
  ASSERT_FALSE(s_->AdAdd(&ad));
  Ad again = MakeAd(1, "2024-05-01 10:00:00+00:00");
  ::testing::internal::CaptureStderr();
  common::Error err = s_->AdAdd(&again);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(s_.IsUniqueViolation(err)) << err.Message();
  EXPECT_NE(log.find(s_.ErrorLine() + err.Message()), std::string::npos) << log;
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM ad"), 1);

  Document doc = MakeDocument(1, "2024-05-01 10:00:00+00:00", 1);
  ASSERT_FALSE(s_->DocumentAdd(&doc));
  Document doc2 = MakeDocument(1, "2024-05-01 10:00:00+00:00", 2);
  // The second document differs only in its payments, so the terminal and date alone are enough
  // for a conflict. The payment count staying at 1 shows that none of its two payments remained.
  EXPECT_TRUE(s_.IsUniqueViolation(s_->DocumentAdd(&doc2)));
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment"), 1);

  Session a{0, 1, At("2024-05-01 10:00:00+00:00"), At("2024-05-01 10:05:00+00:00")};
  // Only End differs from the first session, so the conflict does not depend on it.
  Session b{0, 1, At("2024-05-01 10:00:00+00:00"), At("2024-05-01 10:09:00+00:00")};
  ASSERT_FALSE(s_->SessionAdd(&a));
  EXPECT_TRUE(s_.IsUniqueViolation(s_->SessionAdd(&b)));

  // Positions and interventions have no such key: two with the same terminal and date are both
  // kept.
  for (int i = 0; i < 2; ++i) {
    Position pos;
    pos.Cashid = 1;
    pos.Date = At("2024-05-01 10:00:00+00:00");
    ASSERT_FALSE(s_->PositionAdd(&pos));
    Intervention in;
    in.Cashid = 1;
    in.Date = At("2024-05-01 10:00:00+00:00");
    ASSERT_FALSE(s_->InterventionAdd(&in));
  }
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM position"), 2);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM intervention"), 2);
}

// A group write: each record under its own savepoint, so a repeat (or a
// document whose payment fails) is dropped alone and the rest is committed
// together, in order, with the ids of the single adds.
TEST_P(RecordsTest, GroupDropsOnlyTheRecordsThatFail) {
  s_.Refuse("INSERT", "document_payment", "NEW.code = 2", "payment refused");
  Ad stored = MakeAd(1, "2024-05-01 10:00:00+00:00");
  ASSERT_FALSE(s_->AdAdd(&stored));

  Position pos;
  pos.Cashid = 2;
  pos.Date = At("2024-05-01 10:00:01+00:00");
  pos.DurationAdding = -5;
  std::vector<Record> group = {
      MakeAd(1, "2024-05-01 10:00:00+00:00"),           // a repeat
      MakeDocument(1, "2024-05-01 10:00:02+00:00", 1),  // stored with its payment
      MakeDocument(2, "2024-05-01 10:00:03+00:00", 2),  // its second payment fails
      pos,
      Session{0, 3, At("2024-05-01 10:00:00+00:00"), At("2024-05-01 10:05:00+00:00")},
  };
  std::vector<common::Error> errs;
  ::testing::internal::CaptureStderr();
  s_->RecordsAdd(group, &errs);
  ::testing::internal::GetCapturedStderr();
  // Errors are matched to records by index, with an empty error for each record that was stored.
  ASSERT_EQ(errs.size(), group.size());
  EXPECT_TRUE(s_.IsUniqueViolation(errs[0])) << errs[0].Message();
  EXPECT_FALSE(errs[1]) << errs[1].Message();
  EXPECT_EQ(errs[2].Message(), "payment refused");
  EXPECT_FALSE(errs[3]) << errs[3].Message();
  EXPECT_FALSE(errs[4]) << errs[4].Message();

  EXPECT_EQ(s_.raw().Texts("SELECT cashid || ' ' || date FROM document"),
            (std::vector<std::string>{"1 2024-05-01 10:00:02+00:00"}));
  // The refused document's first payment had already gone in under its savepoint, so a count of 1
  // shows that it was undone too.
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment"), 1);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM ad"), 1);
  // Records inside the group are updated in place like single adds: the -5 set above comes back as
  // 0, together with an id.
  EXPECT_EQ(std::get<Position>(group[3]).DurationAdding, 0);
  EXPECT_GT(std::get<Position>(group[3]).Id, 0);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM session"), 1);
}

// A failure that ends the whole transaction (SQLite: a trigger's ROLLBACK;
// PostgreSQL: the connection lost) leaves nothing of the group, and every
// record carries the error; the next group is written as usual.
TEST_P(RecordsTest, GroupEndedByTheDatabaseStoresNothing) {
  s_.EndTransactionOn("position", "NEW.barcode = 'boom'");
  Position boom;
  boom.Cashid = 1;
  boom.Date = At("2024-05-01 10:00:01+00:00");
  boom.Barcode = "boom";
  // The failing record stands in the middle, so the test covers both an ad already written when
  // the transaction ends and one still waiting.
  std::vector<Record> group = {MakeAd(1, "2024-05-01 10:00:00+00:00"), boom,
                               MakeAd(1, "2024-05-01 10:00:02+00:00")};
  std::vector<common::Error> errs;
  ::testing::internal::CaptureStderr();
  s_->RecordsAdd(group, &errs);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(errs.size(), 3u);
  ASSERT_TRUE(errs[0]);
  for (const common::Error& err : errs) EXPECT_EQ(err.Message(), errs[0].Message());
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM ad"), 0);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM position"), 0);

  // This repeats the first ad of the lost group, so a leftover row would show up as a unique
  // violation. Reusing errs also shows that old errors are replaced.
  std::vector<Record> next = {MakeAd(1, "2024-05-01 10:00:00+00:00")};
  s_->RecordsAdd(next, &errs);
  EXPECT_FALSE(errs.at(0));
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM ad"), 1);
}

TEST_P(RecordsTest, ValuesThatCannotBeStoredOrReadFail) {
  // An unsigned total beyond the database's integers: nothing is stored.
  Document doc = MakeDocument(1, "2024-05-01 10:00:00+00:00", 1);
  // The largest uint64_t is about twice what a signed 64-bit column can hold, so the add must fail
  // rather than store a wrapped number.
  doc.Sum = std::numeric_limits<uint64_t>::max();
  EXPECT_TRUE(s_->DocumentAdd(&doc));
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document"), 0);

  // A NULL type cannot be read as a number; a NULL message reads as empty.
  s_.raw().Exec(
      "INSERT INTO intervention (cashid, date, type, duration_access_test, "
      "duration_attendant_mode, check_status, message) VALUES "
      "(5, '2024-05-01 10:00:00+00:00', NULL, 0, 0, 0, NULL)");
  Intervention in;
  ::testing::internal::CaptureStderr();
  common::Error err = s_->InterventionLast(5, &in);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  // The message names the offending column in quotes, which is how a bad row can be traced.
  EXPECT_NE(err.Message().find("\"type\""), std::string::npos) << err.Message();
  EXPECT_NE(log.find(s_.ErrorLine()), std::string::npos);
  // Repairing the one bad column makes the same row readable, which shows that the NULL message
  // was not part of the failure.
  s_.raw().Exec("UPDATE intervention SET type = 3");
  ASSERT_FALSE(s_->InterventionLast(5, &in));
  EXPECT_EQ(in.Type, 3);
  EXPECT_EQ(in.Message, "");

  // A count that does not fit its unsigned field.
  s_.raw().Exec(
      "INSERT INTO position (cashid, date, incashier, inedit, barcode, fractional, fromscales, "
      "visualverify, bypassweightcontrol, min_age, fuzzyweight, lowweight, wrongweight, "
      "notfound, duration_weighting, duration_adding, duration_placed) VALUES (6, "
      "'2024-05-01 10:00:00+00:00', 0, 0, '1', 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0)");
  Position pos;
  ::testing::internal::CaptureStderr();
  err = s_->PositionLast(6, &pos);
  log = ::testing::internal::GetCapturedStderr();
  // The planted min_age of -1 must be reported, not wrapped into a huge unsigned age.
  EXPECT_NE(err.Message().find("\"min_age\""), std::string::npos) << err.Message();
  s_.raw().Exec("UPDATE position SET min_age = 21");
  ASSERT_FALSE(s_->PositionLast(6, &pos));
  EXPECT_EQ(pos.MinAge, 21u);
}

// Runs every test above once per backend and puts the backend's name in the test name, so a
// failure shows which storage it came from.
INSTANTIATE_TEST_SUITE_P(Backends, RecordsTest, ::testing::ValuesIn(testing::kBackends),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace db
