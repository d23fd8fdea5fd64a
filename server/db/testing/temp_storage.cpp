/*
 * Opens a SQLite storage on a file in a temporary directory and, when a test first asks for it, a
 * second connection to that file. SQL run on the second connection sees what the storage has
 * committed. Errors become non-fatal test failures that quote the SQL.
 */
#include "db/testing/temp_storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/sqlite/connection.h"

namespace db::testing {

RawDb::RawDb(const std::string& path) {
  common::Error err = OpenConnection(path, &db_);
  EXPECT_FALSE(err) << err.Message();
}

void RawDb::Exec(std::string_view sql) {
  common::Error err = db_->Exec(sql);
  EXPECT_FALSE(err) << sql << ": " << err.Message();
}

int64_t RawDb::Int(std::string_view sql) {
  sqlite::Statement st;
  common::Error err = db_->Prepare(sql, &st);
  EXPECT_FALSE(err) << sql << ": " << err.Message();
  int64_t value = 0;
  bool found = false;
  // The value starts at 0, so that is the result when no row reaches the callback.
  err = st.QueryRow(
      [&](const sqlite::Row& row) {
        value = row.Int64(0);
        return common::Error();
      },
      &found);
  EXPECT_FALSE(err) << sql << ": " << err.Message();
  return value;
}

std::vector<std::string> RawDb::Texts(std::string_view sql) {
  sqlite::Statement st;
  common::Error err = db_->Prepare(sql, &st);
  EXPECT_FALSE(err) << sql << ": " << err.Message();
  std::vector<std::string> out;
  err = st.ForEach([&](const sqlite::Row& row) {
    // A NULL still adds an entry, so the list keeps one per row.
    out.emplace_back(row.Type(0) == SQLITE_NULL ? std::string_view("NULL") : row.Text(0));
    return common::Error();
  });
  EXPECT_FALSE(err) << sql << ": " << err.Message();
  return out;
}

// The directory is declared before the path and the connections, so it exists when the path is
// made and goes only after both connections are closed.
TempStorage::TempStorage() : path_(dir_.File("store.db")) {
  common::Error err = SqliteStorage::Open(path_, &storage_);
  EXPECT_FALSE(err) << err.Message();
}

RawDb& TempStorage::raw() {
  if (raw_ == nullptr) raw_ = std::make_unique<RawDb>(path_);
  return *raw_;
}

common::Time At(std::string_view db_text) { return common::ParseDb(db_text); }

}  // namespace db::testing
