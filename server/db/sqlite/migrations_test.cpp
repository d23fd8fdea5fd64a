// Schema migrations: fresh files, older files brought forward, the plan and
// failure errors, and the session length view.
#include <gtest/gtest.h>

#include "db/sqlite/connection.h"
#include "db/sqlite/migrations/migration.h"
#include "db/sqlite/migrations/runner.h"
#include "db/sqlite/storage.h"
#include "db/testing/temp_storage.h"
#include "server_process.h"

namespace db {
namespace {

using migrations::Migration1;
using migrations::Migration2;
using migrations::Migration3;
using migrations::Migration4;
using testing::RawDb;

// Gives each test its own directory with one store.db. A test shapes the file with Prepare or raw
// SQL, opens it as a storage with Open, and then inspects the result through raw().
class MigrationsTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("store.db"); }

  // Brings a new file to the given migrations only.
  void Prepare(const std::vector<migrations::Migration>& applied) {
    std::unique_ptr<sqlite::Database> db;
    // A fatal assertion in a helper ends only the helper; the test that called it goes on.
    ASSERT_FALSE(OpenConnection(Path(), &db));
    common::Error err = migrations::Run(db.get(), applied);
    ASSERT_FALSE(err) << err.Message();
  }

  // The storage is destroyed on return, so each call is a complete open and close of the file, and
  // only the error is kept.
  common::Error Open() {
    std::unique_ptr<SqliteStorage> s;
    return SqliteStorage::Open(Path(), &s);
  }

  // Every schema object with its SQL, and the bookkeeping rows.
  std::vector<std::string> Schema() {
    // SQLite stores no SQL for the indexes it makes for constraints; without IFNULL the NULL would
    // turn the whole joined text into NULL.
    return raw().Texts(
        "SELECT type || ' ' || name || ': ' || IFNULL(sql, '') FROM sqlite_master "
        "ORDER BY name");
  }
  std::vector<std::string> Applied() {
    // Ids sort as text here, which matches the version order only while they have one digit.
    return raw().Texts("SELECT id FROM schema_migrations ORDER BY id");
  }

  // The connection opens on first use and is then shared until a test resets raw_; the next call
  // opens a new one.
  RawDb& raw() {
    if (raw_ == nullptr) raw_ = std::make_unique<RawDb>(Path());
    return *raw_;
  }

  testsupport::TempDir dir_;
  // Members are destroyed in reverse order, so this connection closes before dir_ goes.
  std::unique_ptr<RawDb> raw_;
};

TEST_F(MigrationsTest, NewFileGetsTheWholeSchema) {
  common::Error err = Open();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1", "2", "3", "4"}));
  // The summary tables, the highest ids given, the stores' time and the
  // alerts' tables are made on open beside the migrated schema.
  EXPECT_EQ(
      raw().Texts("SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('table', "
                  "'view') AND name NOT LIKE 'summary%' ORDER BY name"),
      (std::vector<std::string>{"table ad", "table alert", "table alert_lease",
                                "table alert_maintenance", "table alert_rule", "table cash",
                                "view cash_store", "table document",
                                "table document_payment", "table id_high", "table intervention",
                                "table position", "table schema_migrations", "table session",
                                "view session_duration", "table sqlite_sequence", "table store",
                                "table store_time"}));
  EXPECT_EQ(
      raw().Texts("SELECT name FROM sqlite_master WHERE name LIKE 'summary%' ORDER BY name"),
      (std::vector<std::string>{"summary_ad_v5", "summary_document_v5", "summary_intervention_v5",
                                "summary_position_v5", "summary_session_v5", "summary_state_v5"}));
  EXPECT_EQ(raw().Texts("SELECT name FROM pragma_table_info('cash_store')"),
            (std::vector<std::string>{"cashid", "name", "store", "address", "storeid", "cs_cashid",
                                      "cs_storeid"}));
  // ADD COLUMN appends, so migration 4's column has the highest cid.
  EXPECT_EQ(raw().Texts("SELECT name FROM pragma_table_info('ad') ORDER BY cid DESC LIMIT 1"),
            (std::vector<std::string>{"playlist_name"}));
  // applied_at is the local time in the database layout.
  for (const std::string& at : raw().Texts("SELECT applied_at FROM schema_migrations")) {
    common::Time t = common::ParseDb(at);
    // The minute leaves room for the time between the insert and this check.
    EXPECT_LT(std::abs(common::Sub(common::Time::Now(), t)), 60 * common::kSecond) << at;
  }
  // A second start changes nothing.
  std::vector<std::string> schema = Schema();
  // With ids 1 to 4 recorded nothing lies above the highest or in a gap, so the plan is empty; the
  // objects made on open must not change either.
  ASSERT_FALSE(Open());
  EXPECT_EQ(Schema(), schema);
  EXPECT_EQ(Applied().size(), 4u);
}

TEST_F(MigrationsTest, VersionOneFileKeepsItsRowsAndIds) {
  Prepare({Migration1()});
  // The ids have gaps on purpose: a copy that numbered the rows afresh would turn stores 5 and 9
  // or terminals 3 and 7 into other ids and break the join.
  raw().Exec(
      "INSERT INTO store (storeid, name) VALUES (5, 'Север'), (9, 'Юг');"
      "INSERT INTO cash (cashid, name, storeid, address) VALUES (3, 'Касса 1', 5, '10.0.0.1'),"
      " (7, 'Касса 2', 9, '10.0.0.2');"
      "INSERT INTO ad (cashid, date, duration, name, path, number, target_duration, "
      " screen_index) VALUES (3, '2024-05-01 10:00:00+00:00', 5, 'Реклама', '/a', 1, 5, 0);"
      "INSERT INTO intervention (cashid, date, type, message) VALUES "
      " (3, '2024-05-01 10:00:00+00:00', 1, 'm');"
      "INSERT INTO position (cashid, date, barcode) VALUES (3, '2024-05-01 10:00:00+00:00', '1');");
  raw_.reset();

  common::Error err = Open();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1", "2", "3", "4"}));
  // The cash-server ids are expected to be NULL, and IFNULL keeps them from turning the whole line
  // into NULL.
  EXPECT_EQ(raw().Texts("SELECT cashid || ' ' || name || ' ' || store || ' ' || address || ' ' || "
                        "IFNULL(cs_cashid, 'NULL') || ' ' || IFNULL(cs_storeid, 'NULL') "
                        "FROM cash_store ORDER BY cashid"),
            (std::vector<std::string>{"3 Касса 1 Север 10.0.0.1 NULL NULL",
                                      "7 Касса 2 Юг 10.0.0.2 NULL NULL"}));
  // The closing bar shows that the playlist is empty text: a NULL would have made the whole result
  // NULL instead of "Реклама||".
  EXPECT_EQ(raw().Texts("SELECT name || '|' || playlist_name || '|' FROM ad"),
            (std::vector<std::string>{"Реклама||"}));
  EXPECT_EQ(raw().Int("SELECT COUNT(*) FROM intervention"), 1);
  EXPECT_EQ(raw().Int("SELECT COUNT(*) FROM position"), 1);

  // Names are now unique per store only; interventions may share a date.
  EXPECT_FALSE(raw().get()->Exec(
      "INSERT INTO cash (name, storeid, address) VALUES ('Касса 1', 9, '10.0.0.3')"));
  // The address is new, so only UNIQUE(storeid, name) can refuse this row: store 5 already has a
  // terminal of that name.
  EXPECT_TRUE(raw().get()->Exec(
      "INSERT INTO cash (name, storeid, address) VALUES ('Касса 1', 5, '10.0.0.4')"));
  // Terminal 3 already has an intervention at this date, which the first schema would have
  // refused.
  EXPECT_FALSE(
      raw().get()->Exec("INSERT INTO intervention (cashid, date, type) VALUES "
                        "(3, '2024-05-01 10:00:00+00:00', 2)"));
}

TEST_F(MigrationsTest, GapsBelowTheNewestAreFilledFirst) {
  // Migration 3 can run without 2, because it touches only intervention and position, which 2
  // leaves alone.
  Prepare({Migration1(), Migration3()});
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1", "3"}));
  raw_.reset();
  common::Error err = Open();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1", "2", "3", "4"}));
  // The column comes from migration 2, so its statements ran and not just its bookkeeping row.
  EXPECT_EQ(raw().Int("SELECT COUNT(*) FROM pragma_table_info('cash') WHERE name='cs_cashid'"), 1);
}

TEST_F(MigrationsTest, UnknownBookkeepingRowStopsBeforeAnyChange) {
  Prepare({Migration1(), Migration2()});
  // Migrations 3 and 4 are missing as well, so a run that skipped the unknown id would have work
  // to do, and the comparison below would show it.
  raw().Exec("INSERT INTO schema_migrations (id, applied_at) VALUES ('5', '2024-01-01 00:00:00')");
  std::vector<std::string> schema = Schema();
  common::Error err = Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Unable to create migration plan because of 5: unknown migration in database");
  EXPECT_EQ(Schema(), schema);
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1", "2", "5"}));
}

// With no recorded ids the file counts as new, so the plan starts at migration 1, whose first
// statement meets the existing cash table.
TEST_F(MigrationsTest, TablesWithoutBookkeepingFailInTheFirstMigration) {
  {
    RawDb raw(Path());
    for (const std::string& sql : Migration1().up) raw.Exec(sql);
  }
  std::vector<std::string> before = Schema();
  common::Error err = Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "table cash already exists handling 1");
  EXPECT_TRUE(Applied().empty());
  // Only the (empty) bookkeeping table is new.
  std::vector<std::string> after = Schema();
  // The filter drops two entries, the table and the automatic index of its text primary key, whose
  // name contains the table's name.
  std::erase_if(after, [](const std::string& s) { return s.find("schema_migrations") != s.npos; });
  EXPECT_EQ(after, before);
}

TEST_F(MigrationsTest, FailingMigrationIsRolledBackAndEarlierOnesStay) {
  Prepare({Migration1()});
  // Migration 2's second statement will find its table taken.
  raw().Exec("CREATE TABLE _store_new (x INTEGER)");
  // Migration 2 first creates _cash_new and then fails on _store_new, so there is work to undo.
  common::Error err = Open();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "table _store_new already exists handling 2");
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1"}));
  // Zero shows that the table made by the successful first statement was rolled back.
  EXPECT_EQ(raw().Int("SELECT COUNT(*) FROM sqlite_master WHERE name='_cash_new'"), 0);
  // The view of migration 1 must still be there, since the file stays at that version.
  EXPECT_EQ(raw().Int("SELECT COUNT(*) FROM sqlite_master WHERE name='cash_store'"), 1);
}

// The stores' time lives outside the bookkeeping: a server that knows only
// the migrations opens a file with it unchanged, a store such a server
// removes takes its row along (the trigger), and a file without the table
// (an older server's) gets it on open.
TEST_F(MigrationsTest, StoreTimeIsMadeOnOpenOutsideTheBookkeeping) {
  ASSERT_FALSE(Open());
  raw().Exec(
      "INSERT INTO store (storeid, name) VALUES (1, 'Север'), (2, 'Юг');"
      "INSERT INTO store_time (storeid, zone, hours) VALUES (1, 'Europe/Moscow', NULL), "
      "(2, NULL, NULL)");
  // Taken after the inserts, as the later comparisons cover schema objects and not rows.
  const std::vector<std::string> schema = Schema();
  {
    // Calls the runner directly, without the storage's own steps on open, to act as the server
    // that knows only the migrations.
    std::unique_ptr<sqlite::Database> db;
    ASSERT_FALSE(OpenConnection(Path(), &db));
    common::Error err =
        migrations::Run(db.get(), {Migration1(), Migration2(), Migration3(), Migration4()});
    ASSERT_FALSE(err) << err.Message();
  }
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(Schema(), schema);

  // Only the store is deleted here; the missing second row below is the trigger's work.
  raw().Exec("DELETE FROM store WHERE storeid = 2");
  EXPECT_EQ(raw().Texts("SELECT storeid || ' ' || zone FROM store_time"),
            std::vector<std::string>{"1 Europe/Moscow"});

  raw().Exec("DROP TABLE store_time");
  raw_.reset();
  ASSERT_FALSE(Open());
  // The equal schema covers the trigger as well as the table made again.
  EXPECT_EQ(Schema(), schema);
  // The table comes back empty: the zone of store 1 went with the drop, while the store itself
  // remains.
  EXPECT_EQ(raw().Int("SELECT COUNT(*) FROM store_time"), 0);
  EXPECT_EQ(raw().Int("SELECT COUNT(*) FROM store"), 1);
}

TEST(MigrationIdOrder, NumbersBeforeTextAndByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // "1" and "1a" share version 1 and are ordered as text, "007" counts as 7, and the last pair is
  // too long for 64 bits, so its 20 and 21 digits decide.
  const Case cases[] = {
      {"2", "10", true},   {"10", "2", false},
      {"1", "1", false},   {"1", "1a", true},
      {"1a", "2", true},   {"1", "abc", true},
      {"abc", "1", false}, {"a", "b", true},
      {"007", "8", true},  {"99999999999999999999", "100000000000000000000", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(migrations::IdLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

TEST(SessionDurationView, LengthInNanosecondsToTheMillisecond) {
  testing::TempStorage s;
  ASSERT_NE(s.storage(), nullptr);
  // The four rows cover a session over midnight (2 s), an end before its begin (a negative
  // length), a fraction of a second (750 ms) and two different offsets, where 13:00:00+03:00 is
  // 10:00:00 in UTC and leaves 1 s.
  s.raw().Exec(
      "INSERT INTO session (cashid, begin, end) VALUES "
      "(1, '2024-05-01 23:59:59+00:00', '2024-05-02 00:00:01+00:00'),"
      "(2, '2024-05-01 10:00:05+00:00', '2024-05-01 10:00:00+00:00'),"
      "(3, '2024-05-01 10:00:00.25+00:00', '2024-05-01 10:00:01+00:00'),"
      "(4, '2024-05-01 13:00:00+03:00', '2024-05-01 10:00:01+00:00')");
  EXPECT_EQ(s.raw().Texts("SELECT duration FROM session_duration ORDER BY cashid"),
            (std::vector<std::string>{"2000000000", "-5000000000", "750000000", "1000000000"}));
}

// The look-up indexes live outside the bookkeeping: they are made on open,
// again when a server that does not know them dropped them, and the
// newest-record look-ups of the request cycle use them.
TEST_F(MigrationsTest, LookUpIndexesAreMadeOnOpenOutsideTheBookkeeping) {
  ASSERT_FALSE(Open());
  // In LIKE the underscore stands for any one character. The automatic indexes of UNIQUE
  // constraints have names of another form and do not match.
  const std::string kIndexes =
      "SELECT name FROM sqlite_master WHERE type = 'index' AND (name LIKE '%_cashid_date' OR "
      "name = 'document_payment_docid') ORDER BY name";
  // The ad and document tables need no index of their own here, because their UNIQUE(cashid, date)
  // still provides one; migration 3 took it from the other two.
  const std::vector<std::string> made = {"document_payment_docid", "intervention_cashid_date",
                                         "position_cashid_date"};
  EXPECT_EQ(raw().Texts(kIndexes), made);
  EXPECT_EQ(Applied(), (std::vector<std::string>{"1", "2", "3", "4"}));
  struct LookUp {
    const char* sql;
    const char* index;
  };
  for (const LookUp& look_up : {
           LookUp{"SELECT * FROM intervention WHERE cashid = 1 ORDER BY date DESC LIMIT 1",
                  "intervention_cashid_date"},
           LookUp{"SELECT * FROM position WHERE cashid = 1 ORDER BY date DESC LIMIT 1",
                  "position_cashid_date"},
           LookUp{"SELECT * FROM document_payment WHERE docid = 1", "document_payment_docid"},
       }) {
    sqlite::Statement st;
    ASSERT_FALSE(raw().get()->Prepare(std::string("EXPLAIN QUERY PLAN ") + look_up.sql, &st));
    std::string plan;
    ASSERT_FALSE(st.ForEach([&](const sqlite::Row& row) {
      // Column 3 of EXPLAIN QUERY PLAN holds the readable step, which names the index SQLite
      // chose.
      plan += std::string(row.Text(3)) + "\n";
      return common::Error();
    }));
    EXPECT_NE(plan.find(std::string("INDEX ") + look_up.index), std::string::npos) << plan;
  }

  // The bookkeeping still lists all four migrations, so only the work done on each open can bring
  // the index back.
  raw().Exec("DROP INDEX position_cashid_date");
  ASSERT_FALSE(Open());
  EXPECT_EQ(raw().Texts(kIndexes), made);
}

}  // namespace
}  // namespace db
