// The copy of a store.db file into PostgreSQL and the generator's PostgreSQL
// writer, on fresh databases of the test run's private server. Databases
// are compared table by table: row count and a digest of every row as
// PostgreSQL prints it, in id order.
#include "db/copy/copy_to_postgres.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/postgres/batch.h"
#include "db/postgres/open.h"
#include "db/sqlite/open.h"
#include "db/stats/stats_test_support.h"
#include "db/storage.h"
#include "db/testing/backend_storage.h"
#include "dbgen/writer.h"
#include "server_process.h"

namespace db::pg {
namespace {

namespace dbt = db::testing;

// "table rows digest" for every table the copy writes.
std::vector<std::string> Contents(const std::string& url) {
  dbt::PgRawSql raw(url);
  std::vector<std::string> out;
  for (const Table& t : BatchTables()) {
    const std::string name(t.name);
    const std::string id(t.columns.front().name);
    const std::vector<std::string> v =
        raw.Texts("SELECT count(*) || ' ' || COALESCE(md5(string_agg(x::text, E'\\n' ORDER BY x." +
                  id + ")), '') FROM " + name + " x");
    out.push_back(name + " " + v.at(0));
  }
  return out;
}

// A generated store.db file and copies of it.
class PgCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const Error err = dbgen::WriteDatabase(file_, stats_test::SmallFleet(7), nullptr);
    ASSERT_FALSE(err) << err.Message();
  }

  // Copies file_ in batches of 500 rows, stopping after max_batches (0: all);
  // *written: the rows this run wrote.
  Error Copy(const std::string& url, int64_t max_batches = 0, int64_t* written = nullptr) {
    CopyOptions options;
    options.batch_rows = 500;
    options.max_batches = max_batches;
    if (written != nullptr) *written = 0;
    return CopyFromSqlite(file_, url, options, [&](const CopyProgress& p) {
      if (written != nullptr) *written = p.done;
    });
  }

  testsupport::TempDir dir_;
  std::string file_ = dir_.File("store.db");
};

TEST_F(PgCopy, InterruptedCopyResumesToTheWholeCopyAndThenWritesNothing) {
  dbt::TempPgDatabase whole;
  ASSERT_FALSE(Copy(whole.url()));
  const std::vector<std::string> expected = Contents(whole.url());

  // Runs of 1, 3 and 7 batches: the stops fall inside tables and between them.
  for (int64_t batches : {1, 3, 7}) {
    SCOPED_TRACE("batches per run " + std::to_string(batches));
    dbt::TempPgDatabase db;
    int64_t written = 0;
    ASSERT_FALSE(Copy(db.url(), batches, &written));
    EXPECT_GT(written, 0);
    EXPECT_NE(Contents(db.url()), expected);
    int runs = 1;
    while (written > 0 && runs < 100) {
      ASSERT_FALSE(Copy(db.url(), batches, &written));
      ++runs;
    }
    EXPECT_EQ(Contents(db.url()), expected);
    // A finished copy run again writes nothing.
    ASSERT_FALSE(Copy(db.url(), 0, &written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Contents(db.url()), expected);
  }

  // The sequences are past the copied ids: new rows get new ids.
  std::unique_ptr<Storage> pg;
  ASSERT_FALSE(NewPostgres(whole.url(), &pg));
  dbt::PgRawSql raw(whole.url());
  const int64_t last_ad = raw.Int("SELECT MAX(id) FROM ad");
  Ad ad;
  ad.Cashid = 1;
  ad.Date = stats_test::Utc("2030-01-01T00:00:00Z");
  ad.Name = "Новая";
  ASSERT_FALSE(pg->AdAdd(&ad));
  EXPECT_EQ(ad.Id, last_ad + 1);
  // A new terminal's id is past the unregistered terminal's records too:
  // it must not take them over.
  const int64_t last_cash =
      raw.Int("SELECT GREATEST((SELECT MAX(cashid) FROM cash), (SELECT MAX(cashid) FROM ad))");
  EXPECT_GT(last_cash, raw.Int("SELECT MAX(cashid) FROM cash"));
  CashWithStore cash;
  ASSERT_FALSE(pg->CashWithStoreAdd("Новая касса", "Новый магазин", "10.200.0.1", &cash));
  EXPECT_EQ(cash.Id, last_cash + 1);
}

// A terminal removed from the file before the copy keeps its id: the
// database gives the next terminal a new one.
TEST_F(PgCopy, IdsRemovedFromTheFileAreNotGivenAgain) {
  int64_t removed = 0;
  {
    std::unique_ptr<Storage> file;
    ASSERT_FALSE(NewSqlite3(file_, &file));
    CashWithStore last;
    ASSERT_FALSE(
        file->CashWithStoreAdd("Последняя касса", "Последний магазин", "10.200.0.2", &last));
    ASSERT_FALSE(file->CashRemove(last.Id));
    ASSERT_FALSE(file->StoreRemove(last.StoreId));
    removed = last.Id;
  }
  dbt::TempPgDatabase db;
  ASSERT_FALSE(Copy(db.url()));
  std::unique_ptr<Storage> pg;
  ASSERT_FALSE(NewPostgres(db.url(), &pg));
  CashWithStore cash;
  ASSERT_FALSE(pg->CashWithStoreAdd("Новая касса", "Новый магазин", "10.200.0.1", &cash));
  EXPECT_EQ(cash.Id, removed + 1);
}

TEST_F(PgCopy, RefusesWhatItCannotCopyWithAClearMessage) {
  dbt::TempPgDatabase taken;
  {
    std::unique_ptr<Storage> pg;
    ASSERT_FALSE(NewPostgres(taken.url(), &pg));
    Store s;
    ASSERT_FALSE(pg->StoreAdd("Чужой магазин", &s));
  }
  dbt::TempPgDatabase fresh;
  struct Case {
    std::string what, file, url, message;
  };
  const Case cases[] = {
      {"no file", dir_.File("missing.db"), fresh.url(), "не найден"},
      {"rows not from the copy", file_, taken.url(),
       "таблица store в базе PostgreSQL уже содержит строки"},
      {"no server; the password stays out", file_,
       "postgresql://copier:secret-word@/scostat?host=" + dir_.File("nowhere"),
       "не удалось подключиться к PostgreSQL postgresql://copier@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Error err = CopyFromSqlite(c.file, c.url, {}, nullptr);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.message), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().find("secret-word"), std::string::npos) << err.Message();
  }
  EXPECT_EQ(dbt::PgRawSql(taken.url()).Int("SELECT count(*) FROM store"), 1);
}

// Dates the file holds as integers (Unix seconds, milliseconds) are read by
// the PostgreSQL storage as the SQLite storage reads them.
TEST_F(PgCopy, IntegerDatesReadAsTheSqliteStorageReadsThem) {
  {
    dbt::RawDb raw(file_);
    // Terminal 1 keeps one ad and one position, dated by integers.
    raw.Exec("DELETE FROM ad WHERE cashid = 1 AND id <> (SELECT MIN(id) FROM ad WHERE cashid = 1)");
    raw.Exec("UPDATE ad SET date = 1700000000 WHERE cashid = 1");
    raw.Exec(
        "DELETE FROM position WHERE cashid = 1 AND id <> "
        "(SELECT MIN(id) FROM position WHERE cashid = 1)");
    raw.Exec("UPDATE position SET date = 1700000000123 WHERE cashid = 1");
  }
  dbt::TempPgDatabase db;
  ASSERT_FALSE(Copy(db.url()));
  std::unique_ptr<Storage> lite, pg;
  ASSERT_FALSE(NewSqlite3(file_, &lite));
  ASSERT_FALSE(NewPostgres(db.url(), &pg));
  Ad ads[2];
  Position positions[2];
  Storage* both[2] = {lite.get(), pg.get()};
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(both[i]->AdLast(1, &ads[i]));
    ASSERT_FALSE(both[i]->PositionLast(1, &positions[i]));
  }
  EXPECT_EQ(common::FormatDb(ads[1].Date), common::FormatDb(ads[0].Date));
  EXPECT_EQ(common::FormatDb(ads[0].Date), "2023-11-14 22:13:20+00:00");
  EXPECT_EQ(ads[1].Id, ads[0].Id);
  EXPECT_EQ(common::FormatDb(positions[1].Date), common::FormatDb(positions[0].Date));
  EXPECT_EQ(positions[1].Id, positions[0].Id);
}

// The stores' zones and hours travel with the copy, also into a database
// a copy that did not know them finished before.
TEST_F(PgCopy, StoresKeepTheirZoneAndHours) {
  std::unique_ptr<Storage> lite;
  ASSERT_FALSE(NewSqlite3(file_, &lite));
  std::vector<Store> stores;
  ASSERT_FALSE(lite->StoreList(&stores));
  ASSERT_EQ(stores.size(), 2u);
  hours::OpeningHours h;
  h.week[0] = hours::Span{8 * 60, 22 * 60};
  h.exceptions.push_back({*hours::ParseDate("2027-01-01"), hours::Span{10 * 60, 16 * 60}});
  Store out;
  ASSERT_FALSE(lite->StoreSetTime(
      stores[0].Id, StoreTimeChange{NullString::Of("Europe/Moscow"), h}, &out));
  ASSERT_FALSE(lite->StoreSetTime(stores[1].Id,
                                  StoreTimeChange{NullString::Of("Asia/Kolkata"), std::nullopt},
                                  &out));
  ASSERT_FALSE(lite->StoreList(&stores));
  lite.reset();

  // The stores as read, time included.
  auto Shown = [](const std::vector<Store>& list) {
    std::vector<std::string> out;
    for (const Store& st : list) {
      out.push_back(std::to_string(st.Id) + " " + st.Name + " " + st.Zone.String + " " +
                    (st.Hours ? hours::Format(*st.Hours) : "-"));
    }
    return out;
  };
  auto Listed = [&](Storage* s) {
    std::vector<Store> list;
    EXPECT_FALSE(s->StoreList(&list));
    return Shown(list);
  };
  const std::vector<std::string> want = Shown(stores);

  dbt::TempPgDatabase db;
  ASSERT_FALSE(Copy(db.url()));
  std::unique_ptr<Storage> pg;
  ASSERT_FALSE(NewPostgres(db.url(), &pg));
  EXPECT_EQ(Listed(pg.get()), want);

  dbt::PgRawSql raw(db.url());
  raw.Exec("DELETE FROM store_time");
  raw.Exec("DELETE FROM scostat_copy WHERE name = 'store_time'");
  int64_t written = 0;
  ASSERT_FALSE(Copy(db.url(), 0, &written));
  EXPECT_EQ(written, 2) << "the stores' time alone";
  EXPECT_EQ(Listed(pg.get()), want);
}

// The generator writes into PostgreSQL what its SQLite file holds, ids
// included, and refuses a database that is not empty.
TEST_F(PgCopy, GeneratorWritesIntoPostgresWhatTheFileHolds) {
  const dbgen::Options options = stats_test::SmallFleet(7);
  dbt::TempPgDatabase generated, copied;
  dbgen::Counts counts;
  Error err = dbgen::WritePostgres(generated.url(), options, &counts, 333);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(counts.Records(), options.records);
  ASSERT_FALSE(Copy(copied.url()));
  EXPECT_EQ(Contents(generated.url()), Contents(copied.url()));

  err = dbgen::WritePostgres(generated.url(), options, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("не пуста"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace db::pg
