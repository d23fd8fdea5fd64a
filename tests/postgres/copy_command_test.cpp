// scostat --copy-to-postgres as the real executable: a generated store.db
// copied into a fresh database of the test run's private server, the
// command's messages and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "db/testing/backend_storage.h"
#include "dbgen/writer.h"
#include "server_process.h"

namespace {

// Runs scostat with args in dir, DATABASE_URL set to url (unset when empty);
// standard error and output together.
testsupport::CommandResult Scostat(const testsupport::TempDir& dir, const std::string& url,
                                   const std::string& args) {
  // The cd makes the relative names work: store.db, other.db and copy.log are all looked up in the
  // test's own directory.
  std::string command = "cd '";
  command.append(dir.path()).append("' && LOG_FILE=copy.log ");
  if (url.empty()) {
    // Leaving the variable out of the command would let a value from the environment of the test
    // run through, so env -u removes it explicitly.
    command.append("env -u DATABASE_URL ");
  } else {
    command.append("DATABASE_URL='").append(url).append("' ");
  }
  command.append("'").append(testsupport::BinPath("scostat")).append("' ").append(args);
  return testsupport::RunCommand(command + " 2>&1");
}

TEST(CopyCommand, CopiesOnceThenFindsNothingLeftAndFailsClearly) {
  testsupport::TempDir dir;
  dbgen::Options options;
  // These 3000 records are the total over all record tables, and the sum of row counts at the end
  // of each case is compared with it.
  options.records = 3000;
  options.terminals = 5;
  options.stores = 2;
  options.days = 3;
  options.end = common::ParseRfc3339("2025-03-01T00:00:00Z").value();
  ASSERT_FALSE(dbgen::WriteDatabase(dir.File("store.db"), options, nullptr));
  db::testing::TempPgDatabase db;
  db::testing::PgRawSql raw(db.url());

  // The cases run in order against one directory and one database. The first fills the database
  // and the later ones expect to find it full, so moving a case ahead of the first breaks its
  // expectations.
  struct Case {
    std::string what, url, args;
    int status;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      // Not on a terminal: plain progress lines.
      {"first run copies store.db",
       db.url(),
       "--copy-to-postgres",
       0,
       {"копирование position: ", "всего 100%", "Скопировано строк: "}},
      {"second run finds everything there",
       db.url(),
       "--copy-to-postgres --from store.db",
       0,
       {"Копировать нечего"}},
      {"missing file",
       db.url(),
       "--copy-to-postgres --from other.db",
       1,
       {"Копирование не выполнено: файл other.db не найден"}},
      {"no DATABASE_URL", "", "--copy-to-postgres", 2, {"Не задана переменная DATABASE_URL"}},
      {"unknown argument",
       db.url(),
       "--copy-to-postgres --to x",
       2,
       {"Неизвестный аргумент: --to"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::CommandResult r = Scostat(dir, c.url, c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    for (const std::string& text : c.says) {
      // The messages are searched for as fragments, because the merged output may hold other lines
      // around them.
      EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }
    // Checked after every case, the sum proves something different each time: after the first that
    // all 3000 rows arrived, after the second that none was copied twice, and after the three
    // refused runs that the data already there was left alone.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM ad") + raw.Int("SELECT count(*) FROM position") +
                  raw.Int("SELECT count(*) FROM document") +
                  raw.Int("SELECT count(*) FROM intervention") +
                  raw.Int("SELECT count(*) FROM session"),
              options.records);
  }
}

}  // namespace
