// The statistics query builder and the statement set built with it.
#include "db/stats/sql_builder.h"

#include <gtest/gtest.h>

#include <regex>

#include "db/sqlite/connection.h"
#include "db/sqlite/migrations/migration.h"
#include "db/sqlite/migrations/runner.h"
#include "db/sqlite/open.h"
#include "db/sqlite/storage.h"
#include "db/testing/temp_storage.h"

namespace db {
namespace {

// The text with every run of white space shown as one blank.
std::string Collapsed(const std::string& sql) {
  // Lets the expected texts ignore line breaks and tabs: "SELECT \n\tx" compares as "SELECT x".
  // White space at either end shrinks to one blank but is not removed.
  return std::regex_replace(sql, std::regex("\\s+"), " ");
}

// emplace keeps the first text of a repeated name, so a duplicate makes the map smaller than the
// set; OrderAndNames relies on this to prove the names unique.
std::map<std::string, std::string> StatementsByName() {
  std::map<std::string, std::string> out;
  for (auto& [name, sql] : SqliteStorage::StatementSet()) out.emplace(name, sql);
  return out;
}

// The columns of the ad block in row order, shared by both worked examples. The comparison is
// case-sensitive, so the lower-case "as" before count has to match the block table.
const char kAdAggregates[] =
    "IFNULL(exact_sum(duration), 0) AS duration_sum, IFNULL(exact_avg(NULLIF(duration, 0)), 0) "
    "AS duration_avg, IFNULL(MIN(NULLIF(duration, 0)), 0) AS duration_min, "
    "IFNULL(MAX(duration), 0) AS duration_max, COUNT(duration) as count";

// Follows the whole path from block table to finished statement. In the joined form cashid comes
// first, put there by sqlBuildQuery, then the four catalogue columns, then the aggregates.
TEST(SqlBuilder, WorkedExamples) {
  EXPECT_EQ(Collapsed(sqlBuildQuery(sqlJoinCashWithStore(sqlAdTemplate(), "ad"), "ad.name=:name",
                                    "ad.cashid")),
            std::string("SELECT ad.cashid, cash_store.name, cash_store.storeid, cash_store.store, "
                        "cash_store.address, ") +
                kAdAggregates +
                " FROM ad INNER JOIN cash_store ON cash_store.cashid=ad.cashid WHERE "
                "ad.name=:name AND date>:from AND date<:to GROUP BY ad.cashid");
  // Without a filter and a grouping the condition becomes TRUE, the grouping a constant, and no
  // extra column leads the row.
  EXPECT_EQ(Collapsed(sqlBuildQuery(sqlAdTemplate(), "", "")),
            std::string("SELECT ") + kAdAggregates +
                " FROM ad WHERE TRUE AND date>:from AND date<:to GROUP BY ''");
}

TEST(SqlBuilder, TemplateLayoutAndPlaceholders) {
  // Compared without Collapsed: here the line breaks and tabs of the template are themselves under
  // test.
  EXPECT_EQ(sqlNewTemplate({"a", "b"}, "t"),
            "SELECT \n\ta,\n\tb\nFROM t\n%JOIN%WHERE %FILTER% AND date>:from AND date<:to\n"
            "GROUP BY %GROUP_BY%");
  EXPECT_EQ(
      sqlDurationStatsNonZero("d"),
      (std::vector<std::string>{
          "IFNULL(exact_sum(d), 0) AS d_sum", "IFNULL(exact_avg(NULLIF(d, 0)), 0) AS d_avg",
          "IFNULL(MIN(NULLIF(d, 0)), 0) AS d_min", "IFNULL(MAX(d), 0) AS d_max"}));
  EXPECT_EQ(stringsChain({{"a"}, {}, {"b", "c"}}), (std::vector<std::string>{"a", "b", "c"}));
  // The filter replaces every occurrence; a grouping leads the row.
  EXPECT_EQ(sqlBuildQuery("SELECT x %FILTER% %FILTER% %GROUP_BY%", "f", "g"),
            "SELECT\n\tg, x f f g");
  // The join keeps its placeholder for the builder, which removes it.
  std::string joined = sqlJoinCashWithStore("SELECT x FROM t\n%JOIN%WHERE y", "t");
  EXPECT_EQ(joined,
            "SELECT\n\tcash_store.name,\n\tcash_store.storeid,\n\tcash_store.store,\n\t"
            "cash_store.address, x FROM t\nINNER JOIN cash_store ON cash_store.cashid=t.cashid\n"
            "%JOIN%WHERE y");
}

// The session template has no %GROUP_BY%. A given grouping is therefore appended as a clause of
// its own, and an empty one adds nothing, so the statement remains a plain aggregate over the
// selection.
TEST(SqlBuilder, SessionTemplateGetsItsGroupingAppended) {
  EXPECT_EQ(Collapsed(sqlBuildQuery(sqlJoinCashWithStore(sqlSessionTemplate(), "session_duration"),
                                    "", "session_duration.cashid")),
            "SELECT session_duration.cashid, cash_store.name, cash_store.storeid, "
            "cash_store.store, cash_store.address, IFNULL(exact_sum(duration), 0), "
            "IFNULL(exact_avg(NULLIF(duration, 0)), 0), IFNULL(MIN(NULLIF(duration, 0)), 0), "
            "IFNULL(MAX(duration), 0) FROM session_duration INNER JOIN cash_store ON "
            "cash_store.cashid=session_duration.cashid WHERE TRUE AND end>:from AND begin<:to "
            "GROUP BY session_duration.cashid");
  // Without grouping the session statements have no GROUP BY at all.
  EXPECT_EQ(Collapsed(sqlBuildQuery(sqlSessionTemplate(), "cashid=:cashid", "")),
            "SELECT IFNULL(exact_sum(duration), 0), IFNULL(exact_avg(NULLIF(duration, 0)), 0), "
            "IFNULL(MIN(NULLIF(duration, 0)), 0), IFNULL(MAX(duration), 0) FROM "
            "session_duration WHERE cashid=:cashid AND end>:from AND begin<:to");
}

TEST(StatementSet, OrderAndNames) {
  std::vector<SqliteStorage::StatementText> set = SqliteStorage::StatementSet();
  // The size, both ends and the neighbours at 41 and 42 are pinned, so a statement added, dropped
  // or moved across that boundary shows up here. Adding one on purpose means adjusting these
  // numbers.
  ASSERT_EQ(set.size(), 76u);
  EXPECT_EQ(set[0].name, "cashById");
  EXPECT_EQ(set[41].name, "cashNewestById");
  EXPECT_EQ(set[42].name, "adStats");
  EXPECT_EQ(set[75].name, "cashSessionStatsList");
  EXPECT_EQ(StatementsByName().size(), 76u) << "names must be unique";
  EXPECT_EQ(Collapsed(StatementsByName()["adStatsListCashidByName"]),
            Collapsed(sqlBuildQuery(sqlJoinCashWithStore(sqlAdTemplate(), "ad"), "ad.name=:name",
                                    "ad.cashid")));
}

// Result rows are read by position: their width is part of the contract.
TEST(StatementSet, ResultColumnsOfTheStatisticsStatements) {
  testing::TempStorage s;
  ASSERT_NE(s.storage(), nullptr);
  std::map<std::string, std::string> byName = StatementsByName();
  // The widths add up from the block: adStats has 5 aggregates, a grouping makes 6, and the four
  // catalogue columns make 10. In the same way 9 intervention columns become 10 by type and 14 by
  // terminal.
  const std::pair<const char*, int> widths[] = {
      {"adStats", 5},
      {"adStatsListPlaylist", 6},
      {"adStatsListCashidByName", 10},
      {"documentStats", 24},
      {"documentStatsListCashid", 29},
      {"interventionStats", 9},
      {"interventionStatsListType", 10},
      {"messageStatsListCashidByText", 14},
      {"positionStats", 20},
      {"positionStatsListCashid", 25},
      {"sessionStats", 4},
      {"sessionStatsListCashid", 9},
      {"cashSessionStatsList", 3},
  };
  for (const auto& [name, width] : widths) {
    sqlite::Statement st;
    // SQLite resolves tables, columns and functions while preparing, so this also proves that the
    // listed statements fit the schema. Prepare returns an error, hence false means success.
    ASSERT_FALSE(s.raw().get()->Prepare(byName[name], &st)) << name;
    EXPECT_EQ(st.ColumnCount(), width) << name;
  }
}

TEST(StatementSet, EmptyWindowRows) {
  testing::TempStorage s;
  ASSERT_NE(s.storage(), nullptr);
  std::map<std::string, std::string> byName = StatementsByName();
  // Binds the window alone; SQLite reads any other parameter of the statement as NULL. Each row
  // becomes one string with a semicolon after every column.
  auto rows = [&](const std::string& name) {
    sqlite::Statement st;
    EXPECT_FALSE(s.raw().get()->Prepare(byName[name], &st));
    st.Reset();
    EXPECT_FALSE(st.BindText(st.ParameterIndex("from"), "2000-01-01 00:00:00+00:00"));
    EXPECT_FALSE(st.BindText(st.ParameterIndex("to"), "2100-01-01 00:00:00+00:00"));
    std::vector<std::string> out;
    EXPECT_FALSE(st.ForEach([&](const sqlite::Row& row) {
      std::string line;
      for (int i = 0; i < row.size(); ++i) line += std::string(row.Text(i)) + ";";
      out.push_back(line);
      return common::Error();
    }));
    return out;
  };
  // No rows means no group for the constant GROUP BY of adStats, hence no result row. sessionStats
  // has no GROUP BY and still yields one row, in which IFNULL turns the NULL aggregates into
  // zeros. Readers of the results must handle both shapes.
  EXPECT_TRUE(rows("adStats").empty());
  EXPECT_EQ(rows("sessionStats"), (std::vector<std::string>{"0;0;0;0;"}));
}

TEST(StatementSet, PreparationFailureNamesTheStatement) {
  testsupport::TempDir dir;
  const std::string path = dir.File("store.db");
  {
    // A file that claims every migration but lacks the playlist column.
    std::unique_ptr<sqlite::Database> db;
    // The connection belongs to this inner block, so it is closed before NewSqlite3 opens the same
    // file.
    ASSERT_FALSE(OpenConnection(path, &db));
    ASSERT_FALSE(migrations::Run(
        db.get(), {migrations::Migration1(), migrations::Migration2(), migrations::Migration3()}));
    // Marks version 4 as applied without running it. Opening then skips that migration, and the
    // missing column comes to light when a statement is prepared.
    ASSERT_FALSE(db->Exec("INSERT INTO schema_migrations VALUES ('4', '2024-01-01 00:00:00')"));
  }
  ::testing::internal::CaptureStderr();
  std::unique_ptr<Storage> storage;
  common::Error err = NewSqlite3(path, &storage);
  // Fetched before the assertions: a failing ASSERT leaves the test at once and would otherwise
  // leave stderr captured.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(storage, nullptr);
  // The caller gets the bare SQLite message, while the log also carries the text of the statement
  // that failed, which is what tells the statements apart.
  EXPECT_EQ(err.Message(), "no such column: playlist_name");
  EXPECT_NE(log.find("ERROR - Sqlite   - Ошибка подготовки запроса 'SELECT 1 FROM ad WHERE "
                     "playlist_name=:playlist_name LIMIT 1'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Sqlite   - no such column: playlist_name\n"), std::string::npos) << log;
}

TEST(StatementSet, UnopenableFileIsLoggedAndReturned) {
  testsupport::TempDir dir;
  ::testing::internal::CaptureStderr();
  std::unique_ptr<Storage> storage;
  // SQLite can create a missing file but not a missing directory, so this path fails on opening,
  // before any migration or statement is reached.
  common::Error err = NewSqlite3(dir.File("missing/store.db"), &storage);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unable to open database file");
  EXPECT_NE(log.find("Sqlite   - unable to open database file"), std::string::npos) << log;
}

}  // namespace
}  // namespace db
