// The thin SQLite layer: named parameters, rows by position and by name,
// transactions that roll back unless committed, result codes in errors.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/sqlite/connection.h"
#include "db/sqlite/database.h"
#include "db/sqlite/error.h"
#include "db/sqlite/statement.h"
#include "server_process.h"

namespace db::sqlite {
namespace {

using common::Error;

// Exercises statements, rows, transactions and errors against a real database file, opened afresh
// with one table t for each test. An Error tests true when it holds a failure, so ASSERT_FALSE
// around a call means it succeeded. The UNIQUE name column supplies the failures: inserting a name
// twice is how the tests make a statement fail on demand. Members are destroyed in reverse order,
// so db_ goes before dir_, which holds its file.
class SqliteLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(OpenConnection(dir_.File("t.db"), &db_));
    ASSERT_FALSE(db_->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, n INTEGER)"));
  }

  // Reads on the same connection, so rows of a transaction still open are counted too.
  int64_t Count() {
    Statement st;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_FALSE(db_->Prepare("SELECT COUNT(*) FROM t", &st));
    // An empty table gives 0, so -1 shows that the callback never ran.
    int64_t n = -1;
    bool found = false;
    EXPECT_FALSE(st.QueryRow(
        [&](const Row& row) {
          n = row.Int64(0);
          return Error();
        },
        &found));
    return n;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(SqliteLayerTest, NamedParametersAndRowsByName) {
  Statement insert;
  // RETURNING * makes the INSERT yield its new row, so one statement covers both binding and
  // reading. The columns come in table order: id 0, name 1, n 2.
  ASSERT_FALSE(db_->Prepare("INSERT INTO t (name, n) VALUES (:name, :n) RETURNING *", &insert));
  EXPECT_EQ(insert.ParameterCount(), 2);
  EXPECT_EQ(insert.ParameterIndex("n"), 2);
  EXPECT_EQ(insert.ParameterIndex("missing"), 0);
  EXPECT_EQ(insert.ParameterName(1), ":name");

  insert.Reset();
  ASSERT_FALSE(insert.BindText(insert.ParameterIndex("name"), "a"));
  ASSERT_FALSE(insert.BindInt64(insert.ParameterIndex("n"), 7));
  bool found = false;
  int64_t id = 0;
  Error err = insert.QueryRow(
      [&](const Row& row) {
        EXPECT_EQ(row.size(), 3);
        EXPECT_EQ(row.Index("name"), 1);
        EXPECT_EQ(row.Index("nope"), -1);
        EXPECT_EQ(row.Text(row.Index("name")), "a");
        EXPECT_EQ(row.Int64(row.Index("n")), 7);
        id = row.Int64(0);
        return Error();
      },
      &found);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(found);
  EXPECT_EQ(id, 1);

  // A name used twice in the text is one parameter, bound once.
  Statement twice;
  // The stored row has id 1 and n 7, so with :v = 1 only the second comparison matches. Were that
  // occurrence left unbound, it would compare with NULL and the count would be 0.
  ASSERT_FALSE(db_->Prepare("SELECT COUNT(*) FROM t WHERE n=:v OR id=:v", &twice));
  EXPECT_EQ(twice.ParameterCount(), 1);
  twice.Reset();
  ASSERT_FALSE(twice.BindInt64(twice.ParameterIndex("v"), 1));
  int64_t n = 0;
  ASSERT_FALSE(twice.QueryRow(
      [&](const Row& row) {
        n = row.Int64(0);
        return Error();
      },
      &found));
  EXPECT_EQ(n, 1);
}

TEST_F(SqliteLayerTest, UniqueViolationCarriesExtendedCode) {
  ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('x')"));
  Statement insert;
  ASSERT_FALSE(db_->Prepare("INSERT INTO t (name) VALUES ('x')", &insert));
  Error err = insert.Exec();
  ASSERT_TRUE(err);
  // The extended code carries the primary one in its low byte: 2067 = 8 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT, checked below through primary_code().
  EXPECT_EQ(ResultCode(err), 2067);
  EXPECT_TRUE(IsUniqueViolation(err));
  EXPECT_NE(err.Message().find("UNIQUE constraint failed"), std::string::npos) << err.Message();
  ASSERT_NE(err.As<SqliteError>(), nullptr);
  EXPECT_EQ(err.As<SqliteError>()->primary_code(), SQLITE_CONSTRAINT);

  // A missing table is an SQLite error too, but not a constraint failure.
  Error other = db_->Exec("INSERT INTO nowhere VALUES (1)");
  ASSERT_TRUE(other);
  EXPECT_FALSE(IsUniqueViolation(other));
  // The same words without an SQLite code behind them do not count: the check goes by the code,
  // not by the message.
  EXPECT_FALSE(IsUniqueViolation(Error::New("UNIQUE constraint failed")));
}

TEST_F(SqliteLayerTest, TransactionRollsBackUnlessCommitted) {
  {
    // The inner braces matter: the rollback happens when tx is destroyed, so the checks have to
    // come after its scope.
    Transaction tx(db_.get());
    ASSERT_FALSE(tx.Begin());
    ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('gone')"));
    EXPECT_TRUE(db_->InTransaction());
  }
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Count(), 0);
  {
    Transaction tx(db_.get());
    ASSERT_FALSE(tx.Begin());
    ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('kept')"));
    ASSERT_FALSE(tx.Commit());
  }
  EXPECT_EQ(Count(), 1);
  // A failed statement inside the transaction: the earlier insert goes too.
  {
    Transaction tx(db_.get());
    ASSERT_FALSE(tx.Begin());
    ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('first')"));
    // 'kept' was committed by the block above, so this breaks UNIQUE. SQLite undoes just the
    // failing statement and leaves the transaction open; 'first' disappears only because tx is
    // never committed.
    ASSERT_TRUE(db_->Exec("INSERT INTO t (name) VALUES ('kept')"));
  }
  EXPECT_EQ(Count(), 1);
}

// Inside an open transaction a Transaction is a savepoint: rolling it back
// undoes only its own changes, committing it hands them to the outer one,
// and only the outer commit makes them last.
TEST_F(SqliteLayerTest, NestedTransactionIsASavepoint) {
  {
    Transaction outer(db_.get());
    ASSERT_FALSE(outer.Begin());
    ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('before')"));
    {
      Transaction failed(db_.get());
      ASSERT_FALSE(failed.Begin());
      ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('undone')"));
      // Collides with the outer transaction's row, which is visible here though not yet committed.
      ASSERT_TRUE(db_->Exec("INSERT INTO t (name) VALUES ('before')"));
    }
    EXPECT_TRUE(db_->InTransaction());
    {
      Transaction kept(db_.get());
      ASSERT_FALSE(kept.Begin());
      ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('released')"));
      ASSERT_FALSE(kept.Commit());
    }
    EXPECT_TRUE(db_->InTransaction());
    // 'before' and 'released'; 'undone' went with its savepoint.
    EXPECT_EQ(Count(), 2);
  }
  // The outer transaction was never committed: nothing lasts.
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Count(), 0);
  {
    Transaction outer(db_.get());
    ASSERT_FALSE(outer.Begin());
    Transaction inner(db_.get());
    ASSERT_FALSE(inner.Begin());
    // The name is free again because the outer rollback above removed the earlier 'released'; had
    // it lasted, UNIQUE would refuse this insert.
    ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('released')"));
    ASSERT_FALSE(inner.Commit());
    ASSERT_FALSE(outer.Commit());
  }
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqliteLayerTest, ForEachStopsAtTheCallersError) {
  ASSERT_FALSE(db_->Exec("INSERT INTO t (name) VALUES ('a'), ('b'), ('c')"));
  Statement st;
  ASSERT_FALSE(db_->Prepare("SELECT name FROM t ORDER BY id", &st));
  // Kept in a variable so that Is can check that the very error given by the callback comes back.
  const Error stop = Error::New("stop");
  std::vector<std::string> seen;
  Error err = st.ForEach([&](const Row& row) {
    seen.emplace_back(row.Text(0));
    // The second row ends the run, so 'c' is never handed over.
    return seen.size() == 2 ? stop : Error();
  });
  EXPECT_TRUE(err.Is(stop));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // The statement was reset and runs again from the start.
  seen.clear();
  ASSERT_FALSE(st.ForEach([&](const Row& row) {
    seen.emplace_back(row.Text(0));
    return Error();
  }));
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(SqliteLayerTest, PrepareRejectsBadAndMultipleStatements) {
  Statement st;
  EXPECT_TRUE(db_->Prepare("SELEC 1", &st));
  // sqlite3_prepare compiles just the first statement of a text, so a second one has to be refused
  // or it would be silently dropped. A closing semicolon, as below, leaves nothing to drop.
  EXPECT_TRUE(db_->Prepare("SELECT 1; SELECT 2", &st));
  EXPECT_FALSE(db_->Prepare("SELECT 1;", &st));
  EXPECT_TRUE(st.prepared());
}

TEST_F(SqliteLayerTest, ConnectionSettings) {
  Statement st;
  // Reads a setting as text whatever its type, since SQLite converts integers: 5000 arrives as
  // "5000".
  auto pragma = [&](std::string_view sql) {
    EXPECT_FALSE(db_->Prepare(sql, &st));
    std::string value;
    bool found = false;
    EXPECT_FALSE(st.QueryRow(
        [&](const Row& row) {
          // Copied because the view dies at the next step, and QueryRow steps on to the end after
          // this callback.
          value = std::string(row.Text(0));
          return Error();
        },
        &found));
    return value;
  };
  EXPECT_EQ(pragma("PRAGMA locking_mode"), "normal");
  EXPECT_EQ(pragma("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), "5000");
  // WAL mode is recorded in the database file; the other settings checked here belong to the
  // connection.
  EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma("PRAGMA foreign_keys"), "0");
}

}  // namespace
}  // namespace db::sqlite
