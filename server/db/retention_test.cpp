// Retention on both storages: records older than the kept range leave the
// tables once folded, the summaries keep answering for them over whole
// days (and the answer says so), periods inside the kept range stay exact,
// and nothing written is lost while folding and retiring interleave with
// new records. On store.db the freed pages go back to the file system.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/json/json.h"
#include "db/postgres/open.h"
#include "db/sqlite/open.h"
#include "db/stats/stats_test_support.h"
#include "db/testing/backend_storage.h"
#include "server_process.h"

namespace db {
namespace {

using common::kHour;
using common::kMinute;
using common::kSecond;
using stats_test::ExpectSame;
using stats_test::Plus;

constexpr int kKeepDays = 30;
constexpr common::Duration kDay = 24 * kHour;
constexpr const char* kTables[] = {"ad", "document", "intervention", "position"};

// The start of today (UTC) and the days around it.
Time Today() {
  const Time now = Time::Now();
  return Time{now.seconds - ((now.seconds % 86400) + 86400) % 86400, 0, 0};
}
Time Day(int offset) { return Plus(Today(), offset * kDay); }
// The first day kept, as the tables' date texts begin.
std::string KeptText() { return common::FormatDb(Day(-kKeepDays)).substr(0, 10); }

// One record of every kind at t for the terminal; the receipt with two
// payments, every duration one second.
std::vector<Record> RecordsAt(int64_t cashid, const Time& t, int n) {
  Ad ad{.Cashid = cashid, .Date = t, .Duration = kSecond, .Name = "ролик " + std::to_string(n % 3),
        .Path = "/ads/a.mp4", .PlaylistName = n % 2 ? "утро" : ""};
  Document doc{.Cashid = cashid, .Date = t, .Duration = kSecond, .Sum = 100};
  doc.Payments = {{.Code = 1, .Type = 1, .Sum = 60}, {.Code = 2, .Type = 2, .Sum = 40}};
  Intervention in{.Cashid = cashid, .Date = t, .Type = n % 4, .DurationAccessTest = kSecond,
                  .Message = "вес не совпадает"};
  Position pos{.Cashid = cashid, .Date = t, .Barcode = "460", .DurationWeighting = kSecond};
  Session s{.Cashid = cashid, .Begin = t, .End = Plus(t, 10 * kMinute)};
  return {ad, doc, in, pos, s};
}

void Store(Storage* s, std::vector<Record> records) {
  std::vector<Error> errs;
  s->RecordsAdd(records, &errs);
  for (const Error& e : errs) ASSERT_FALSE(e) << e.Message();
}

void FoldAll(Storage* s) {
  bool done = false;
  for (int i = 0; i < 1000 && !done; ++i) ASSERT_FALSE(s->SummarizeStep(&done));
  ASSERT_TRUE(done);
}

// Retirement steps until none is left; the steps taken.
int RetireAll(Storage* s) {
  bool done = false;
  int steps = 0;
  for (; steps < 10000 && !done; ++steps) EXPECT_FALSE(s->RetireStep(&done));
  EXPECT_TRUE(done);
  return steps;
}

class RetentionTest : public ::testing::TestWithParam<testing::Backend> {
 protected:
  void SetUp() override {
    ASSERT_NE(s_.storage(), nullptr);
    for (const char* name : {"к1", "к2"}) {
      CashWithStore c;
      ASSERT_FALSE(s_->CashWithStoreAdd(name, "Магазин", std::string("10.0.0.") + name[2], &c));
      cashids_.push_back(c.Id);
    }
  }
  int64_t Count(const std::string& table, const std::string& where) {
    const std::string date = table == "session" ? "begin" : "date";
    return s_.raw().Int("SELECT COUNT(*) FROM " + table + " WHERE " + date + " " + where);
  }

  testing::BackendStorage s_{GetParam()};
  std::vector<int64_t> cashids_;
};

TEST_P(RetentionTest, OldRecordsGoOnceFoldedAndOldPeriodsAnswerFromWholeDays) {
  // Old days, the last instant before the kept range, its first day, and
  // recent days.
  const std::vector<Time> dates = {
      Plus(Day(-40), 10 * kHour + 15 * kMinute), Plus(Day(-40), kDay - kSecond), Day(-35),
      Plus(Day(-31), 12 * kHour), Plus(Day(-kKeepDays), -kSecond),
      Plus(Day(-kKeepDays), kSecond), Plus(Day(-29), 8 * kHour), Plus(Day(-2), 17 * kHour)};
  int n = 0;
  for (const Time& t : dates) {
    for (int64_t c : cashids_) Store(s_.storage(), RecordsAt(c, t, n++));
  }
  std::vector<int64_t> kept;
  for (const char* t : kTables) kept.push_back(Count(t, ">= '" + KeptText() + "'"));

  // Nothing folded yet: nothing goes.
  s_->SetRetentionDays(kKeepDays);
  RetireAll(s_.storage());
  EXPECT_EQ(Count("ad", "< '" + KeptText() + "'"), 5 * 2);
  FoldAll(s_.storage());

  struct Case {
    std::string label;
    Time from, to;
    std::optional<WindowBounds> bounds;  // as retention reads it
  };
  const Time inside_to = Plus(Day(-1), 3 * kHour);
  const std::vector<Case> cases = {
      {"old period", Plus(Day(-41), 13 * kHour), Plus(Day(-34), 5 * kHour),
       WindowBounds{Day(-41), Day(-33), true}},
      {"old period ending on a day", Plus(Day(-36), kMinute), Day(-31),
       WindowBounds{Day(-36), Day(-31), true}},
      {"across the kept range's start", Plus(Day(-36), 5 * kHour), Plus(Day(-20), kMinute),
       WindowBounds{Day(-36), Plus(Day(-20), kMinute), true}},
      {"from the kept range's start", Day(-kKeepDays), inside_to, std::nullopt},
      {"inside the kept range", Plus(Day(-29), 7 * kHour), inside_to, std::nullopt},
  };
  // What every window should answer: before retirement, read over the
  // window retention reads.
  s_->SetRetentionDays(0);
  std::vector<db::Stats> want(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Time from = c.bounds ? Plus(c.bounds->From, -1) : c.from;
    const Time to = c.bounds ? c.bounds->To : c.to;
    ASSERT_FALSE(s_->Stats(from, to, std::nullopt, &want[i]));
    EXPECT_FALSE(want[i].Bounds);
  }
  EXPECT_EQ(want[0].Ad.Count, 2u * 3);  // the old days' records

  s_->SetRetentionDays(kKeepDays);
  RetireAll(s_.storage());
  for (size_t i = 0; i < std::size(kTables); ++i) {
    SCOPED_TRACE(kTables[i]);
    EXPECT_EQ(Count(kTables[i], "< '" + KeptText() + "'"), 0);
    EXPECT_EQ(Count(kTables[i], ">= '" + KeptText() + "'"), kept[i]);
  }
  // Sessions go once ended before the kept range: the two begun a second
  // before it reach into it and stay.
  EXPECT_EQ(Count("session", "< '" + KeptText() + "' AND \"end\" < '" + KeptText() + "'"), 0);
  EXPECT_EQ(Count("session", "< '" + KeptText() + "'"), 2);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment WHERE docid NOT IN "
                         "(SELECT id FROM document)"),
            0);
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment"), 2 * kept[1]);

  auto check = [&](Storage* s) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.label);
      db::Stats got;
      ASSERT_FALSE(s->Stats(c.from, c.to, std::nullopt, &got));
      ExpectSame(want[i], got, c.label);
      ASSERT_EQ(got.Bounds.has_value(), c.bounds.has_value());
      if (!c.bounds) continue;
      EXPECT_EQ(got.Bounds->From, c.bounds->From);
      EXPECT_EQ(got.Bounds->To, c.bounds->To);
      EXPECT_TRUE(got.Bounds->WholeBuckets);
      // A terminal's answer and a per-terminal list say so too.
      db::AdStats mine;
      ASSERT_FALSE(s->CashAdStats(cashids_[0], c.from, c.to, &mine));
      EXPECT_EQ(mine.Ad.Count, want[i].Ad.Count / 2);
      EXPECT_TRUE(mine.Bounds);
    }
  };
  check(s_.storage());
  // Opened again, the tables are trusted (a start over would fold the
  // rows left alone and lose the old days).
  std::unique_ptr<Storage> again;
  ASSERT_FALSE(GetParam() == testing::Backend::kSqlite ? NewSqlite3(s_.location(), &again)
                                                       : NewPostgres(s_.location(), &again, 1));
  again->SetRetentionDays(kKeepDays);
  check(again.get());
}

TEST_P(RetentionTest, RetiringWhileFoldingAndWritingLosesNothing) {
  s_->SetRetentionDays(kKeepDays);
  uint64_t written = 0, written_kept = 0;
  const std::string kept = KeptText();
  auto write = [&](int round, int count, bool old_only) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
      // Dates spread over the last 60 days, old and new mixed in id order.
      const int day = old_only ? -59 + (i * 7 + round) % 25 : -59 + (i * 13 + round * 5) % 60;
      // Seconds apart within a day: no two records of a terminal share a date.
      const Time t = Plus(Day(day), (round * 200 + i) * kSecond);
      records.push_back(Ad{.Cashid = cashids_[i % 2], .Date = t, .Duration = kSecond,
                           .Name = "р" + std::to_string(i % 5), .Path = "/a"});
      ++written;
      if (common::FormatDb(t) >= kept) ++written_kept;
    }
    Store(s_.storage(), records);
  };
  bool done = false;
  if (GetParam() == testing::Backend::kPostgres) {
    // A connection each: the writes run while the steps fold and retire.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (int round = 0; round < 30; ++round) write(round, 40 + round, false);
      writing = false;
    });
    while (writing) {
      EXPECT_FALSE(s_->SummarizeStep(&done));
      EXPECT_FALSE(s_->RetireStep(&done));
    }
    writer.join();
  } else {
    // One worker: the steps come between the writes.
    for (int round = 0; round < 30; ++round) {
      write(round, 40 + round, false);
      ASSERT_FALSE(s_->SummarizeStep(&done));
      ASSERT_FALSE(s_->RetireStep(&done));
    }
  }
  // Only old records, every one retired: the table is left empty and
  // store.db gives its ids again to the next records.
  write(31, 50, true);
  FoldAll(s_.storage());
  RetireAll(s_.storage());
  write(32, 60, false);
  write(33, 20, true);
  FoldAll(s_.storage());
  RetireAll(s_.storage());

  EXPECT_EQ(Count("ad", "< '" + kept + "'"), 0);
  EXPECT_EQ(Count("ad", ">= '" + kept + "'"), static_cast<int64_t>(written_kept));
  const Time from = Day(-70), to = Day(2);
  db::AdStats all;
  ASSERT_FALSE(s_->AdStats(from, to, std::nullopt, &all));
  EXPECT_EQ(all.Ad.Count, written);  // raw rows and what was retired
  EXPECT_TRUE(all.Ad.Sum == static_cast<common::Int128>(written) * kSecond);
  ASSERT_TRUE(all.Bounds);
  EXPECT_EQ(all.Bounds->From, from);
  EXPECT_EQ(all.Bounds->To, to);
  std::unique_ptr<Storage> again;
  ASSERT_FALSE(GetParam() == testing::Backend::kSqlite ? NewSqlite3(s_.location(), &again)
                                                       : NewPostgres(s_.location(), &again, 1));
  again->SetRetentionDays(kKeepDays);
  db::AdStats reopened;
  ASSERT_FALSE(again->AdStats(from, to, std::nullopt, &reopened));
  EXPECT_EQ(reopened.Ad.Count, written);
}

INSTANTIATE_TEST_SUITE_P(Backends, RetentionTest, ::testing::ValuesIn(testing::kBackends),
                         [](const auto& info) { return testing::BackendName(info.param); });

TEST(RetentionJson, BoundsOnlyWhenRetentionChangedThem) {
  db::Stats v;
  std::string plain;
  ASSERT_FALSE(WriteJson(v, &plain));
  EXPECT_EQ(plain.find("bounds"), std::string::npos);
  v.Bounds = WindowBounds{stats_test::Utc("2024-05-01T00:00:00Z"),
                          stats_test::Utc("2024-05-03T00:00:00Z"), true};
  std::string bounded;
  ASSERT_FALSE(WriteJson(v, &bounded));
  const std::string member =
      R"(,"bounds":{"from":"2024-05-01T00:00:00Z","to":"2024-05-03T00:00:00Z","whole_buckets":true}})";
  ASSERT_GE(bounded.size(), member.size());
  EXPECT_EQ(bounded.substr(bounded.size() - member.size()), member);
  EXPECT_EQ(bounded.substr(0, plain.size() - 1), plain.substr(0, plain.size() - 1));
}

// store.db's pages: given back step by step on a new file; a small file
// made before is converted once; a larger one keeps them for new rows.
class RetentionFileTest : public ::testing::Test {
 protected:
  // Old records enough to fill some thousands of pages, folded.
  static void FillOld(Storage* s) {
    std::vector<Record> records;
    for (int i = 0; i < 20000; ++i) {
      records.push_back(Ad{.Cashid = 1, .Date = Plus(Day(-45), i * kSecond), .Duration = kSecond,
                           .Name = "ролик " + std::to_string(i % 50),
                           .Path = "/ads/" + std::string(120, 'x') + std::to_string(i)});
      if (records.size() == 2000) {
        Store(s, std::move(records));
        records.clear();
      }
    }
    FoldAll(s);
  }
};

TEST_F(RetentionFileTest, FreedPagesGoBackToTheFileSystem) {
  testing::TempStorage db;
  ASSERT_NE(db.storage(), nullptr);
  EXPECT_EQ(db.raw().Int("PRAGMA auto_vacuum"), 2);  // incremental
  FillOld(db.storage());
  const int64_t before = db.raw().Int("PRAGMA page_count");
  db->SetRetentionDays(kKeepDays);
  RetireAll(db.storage());
  const int64_t after = db.raw().Int("PRAGMA page_count");
  EXPECT_EQ(db.raw().Int("SELECT COUNT(*) FROM ad"), 0);
  EXPECT_LT(after * 3, before) << before << " pages before, " << after << " after";
  EXPECT_LT(db.raw().Int("PRAGMA freelist_count"), 100);
}

TEST_F(RetentionFileTest, AFileMadeWithoutAutoVacuumIsConvertedWhenSmall) {
  testsupport::TempDir dir;
  const std::string path = dir.File("store.db");
  {
    // As an older server made it: a table before any auto_vacuum setting.
    std::unique_ptr<sqlite::Database> old;
    ASSERT_FALSE(sqlite::Database::Open(path, &old));
    ASSERT_FALSE(old->Exec("PRAGMA auto_vacuum = NONE"));
    ASSERT_FALSE(old->Exec("CREATE TABLE older (x INTEGER)"));
  }
  std::unique_ptr<Storage> s;
  ASSERT_FALSE(NewSqlite3(path, &s));
  testing::RawDb raw(path);
  EXPECT_EQ(raw.Int("PRAGMA auto_vacuum"), 0);
  FillOld(s.get());
  s->SetRetentionDays(kKeepDays);
  RetireAll(s.get());
  // A connection opened before keeps the mode it read at its opening.
  testing::RawDb after(path);
  EXPECT_EQ(after.Int("PRAGMA auto_vacuum"), 2);
  EXPECT_LT(after.Int("PRAGMA freelist_count"), 100);
  EXPECT_EQ(after.Int("SELECT COUNT(*) FROM ad"), 0);
}

}  // namespace
}  // namespace db
