// The column encodings of stored values (values.h) on a real store.db.
#include "db/sqlite/values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite/database.h"
#include "db/sqlite/statement.h"
#include "db/testing/temp_storage.h"

namespace db {
namespace {

// Nullable text: NULL when not valid, and only TEXT reads back as valid.
TEST(NullStringColumns, RoundTrip) {
  testing::TempStorage s;
  ASSERT_NE(s.storage(), nullptr);
  sqlite::Database* db = s.raw().get();
  // A column declared without a type has no affinity that converts values, so each keeps the
  // storage class it was inserted with.
  ASSERT_FALSE(db->Exec("CREATE TABLE t (v)"));
  sqlite::Statement insert;
  ASSERT_FALSE(db->Prepare("INSERT INTO t VALUES (:v)", &insert));
  for (const NullString& v : {NullString(), NullString::Of(""), NullString::Of("x")}) {
    insert.Reset();
    ASSERT_FALSE(BindParam(&insert, 1, v));
    ASSERT_FALSE(insert.Exec());
  }
  // BindParam never writes an integer or a blob for a NullString, so these two are put in directly
  // to exercise the reader's not-valid branch.
  ASSERT_FALSE(db->Exec("INSERT INTO t VALUES (5), (x'00')"));
  EXPECT_EQ(s.raw().Texts("SELECT IFNULL(typeof(v), '') FROM t ORDER BY rowid"),
            (std::vector<std::string>{"null", "text", "text", "integer", "blob"}));

  sqlite::Statement select;
  ASSERT_FALSE(db->Prepare("SELECT v FROM t ORDER BY rowid", &select));
  std::vector<NullString> read;
  ASSERT_FALSE(select.ForEach([&](const sqlite::Row& row) {
    // Starts out valid and non-empty, so a reader that left either field alone for NULL, the
    // integer or the blob would make the comparison below fail.
    NullString v = NullString::Of("stale");
    common::Error err = ReadColumn(row, 0, &v);
    read.push_back(v);
    return err;
  }));
  EXPECT_EQ(read, (std::vector<NullString>{NullString(), NullString::Of(""), NullString::Of("x"),
                                           NullString(), NullString()}));
}

}  // namespace
}  // namespace db
