// Test helpers: a storage on a fresh store.db in a temporary directory, and
// a second, raw connection to the same file for setting up and checking
// what the storage's own operations cannot show.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite/database.h"
#include "db/sqlite/storage.h"
#include "server_process.h"

namespace db::testing {

// Raw SQL on a storage's database; any error fails the current test.
class RawSql {
 public:
  virtual ~RawSql() = default;
  virtual void Exec(std::string_view sql) = 0;
  // The first column of the first row as an integer (0 without a row).
  virtual int64_t Int(std::string_view sql) = 0;
  // The first column of every row as text ("NULL" for NULL).
  virtual std::vector<std::string> Texts(std::string_view sql) = 0;
};

// A raw connection to store.db (the storage's connection settings).
class RawDb final : public RawSql {
 public:
  explicit RawDb(const std::string& path);
  sqlite::Database* get() { return db_.get(); }

  void Exec(std::string_view sql) override;
  int64_t Int(std::string_view sql) override;
  std::vector<std::string> Texts(std::string_view sql) override;

 private:
  std::unique_ptr<sqlite::Database> db_;
};

class TempStorage {
 public:
  // Opens <temp dir>/store.db with SqliteStorage::Open; a failure fails the
  // test and leaves storage() null.
  TempStorage();

  const std::string& path() const { return path_; }
  SqliteStorage* storage() { return storage_.get(); }
  SqliteStorage* operator->() { return storage_.get(); }
  RawDb& raw();

 private:
  testsupport::TempDir dir_;
  std::string path_;
  std::unique_ptr<SqliteStorage> storage_;
  std::unique_ptr<RawDb> raw_;
};

// "2024-05-01 10:00:00+00:00"-style text to a Time (the database layout).
common::Time At(std::string_view db_text);

}  // namespace db::testing
