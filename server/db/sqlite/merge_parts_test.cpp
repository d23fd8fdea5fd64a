// merge_parts and part: each part folds as SUM, MIN and MAX would, in one
// aggregate call per row.
#include "db/sqlite/merge_parts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "db/sqlite/connection.h"
#include "server_process.h"

namespace db::summary {
namespace {

// The three parts ('s', 'n', 'x') of merge_parts over the rows, as text
// ("NULL" for none), side by side with SUM, MIN and MAX over the same rows;
// or the error of the statement.
struct Outcome {
  std::string merged, plain, error;
};

Outcome Fold(sqlite::Database* db, const std::string& rows) {
  const std::string values =
      "(SELECT column1 AS a, column2 AS b, column3 AS c FROM (VALUES " + rows + "))";
  Outcome out;
  auto text = [](const sqlite::Row& r, int i) {
    return r.Type(i) == SQLITE_NULL
               ? std::string("NULL")
               : std::string(r.Text(i)) + (r.Type(i) == SQLITE_FLOAT ? "r" : "");
  };
  for (const auto& [sql, into] :
       {std::pair{"SELECT part(m, 0), part(m, 1), part(m, 2) FROM (SELECT merge_parts('snx', a, "
                  "b, c) AS m FROM " +
                      values + ")",
                  &out.merged},
        std::pair{"SELECT SUM(a), MIN(b), MAX(c) FROM " + values, &out.plain}}) {
    sqlite::Statement st;
    bool found = false;
    common::Error err = db->Prepare(sql, &st);
    if (!err) {
      err = st.QueryRow(
          [&](const sqlite::Row& r) {
            *into = text(r, 0) + " " + text(r, 1) + " " + text(r, 2);
            return common::Error();
          },
          &found);
    }
    if (err && into == &out.merged) out.error = err.Message();
  }
  return out;
}

// A connection as the storage opens it, with the functions registered.
class MergeParts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(OpenConnection(dir_.File("store.db"), &db)); }
  testsupport::TempDir dir_;
  std::unique_ptr<sqlite::Database> db;
};

TEST_F(MergeParts, FoldsEachPartAsSumMinAndMax) {
  const struct {
    const char* name;
    std::string rows;
  } cases[] = {
      {"integers", "(1, 5, 5), (2, -3, 9), (3, 7, -1)"},
      {"NULLs skipped", "(NULL, NULL, NULL), (4, 2, 8), (NULL, 1, NULL)"},
      {"only NULLs", "(NULL, NULL, NULL)"},
      {"a REAL stays REAL where it wins",
       "(1, 9223372036854775808, 9223372036854775808), (2, 3, 4)"},
      {"a REAL loses to a smaller integer",
       "(1, 9223372036854775808, 1), (1, 5, 9223372036854775808)"},
      {"the extremes of 64 bits",
       "(9223372036854775807, -9223372036854775808, 9223372036854775807)"},
  };
  for (const auto& c : cases) {
    const Outcome o = Fold(db.get(), c.rows);
    EXPECT_EQ(o.error, "") << c.name;
    EXPECT_EQ(o.merged, o.plain) << c.name;
  }
}

TEST_F(MergeParts, FailsWhereSumFailsAndOnText) {
  const struct {
    const char* name;
    std::string rows;
    std::string error;
  } cases[] = {
      {"a sum past 64 bits", "(9223372036854775807, 1, 1), (1, 1, 1)", "integer overflow"},
      {"a text part", "(1, 'abc', 1)", "merge_parts: a part is not a number"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(Fold(db.get(), c.rows).error.find(c.error), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace db::summary
