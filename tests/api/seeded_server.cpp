/*
 * Seeds a server's SQLite file between two runs of the server. The first process has to end with
 * exit code 0 before the SQL runs, and the second opens the same work directory and goes to the
 * caller still running. Failures are recorded as test failures, with a null result instead of an
 * exception.
 */
#include "seeded_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

namespace apitest {

using testsupport::ServerOptions;
using testsupport::ServerProcess;

void ExecSql(const testsupport::TempDir& dir, const std::string& sql) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(dir.File("store.db").c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // Copied before sqlite3_free and sqlite3_close, since both possible sources of the text are
  // released by them.
  const std::string message = error ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  sqlite3_close(db);
  EXPECT_EQ(rc, SQLITE_OK) << message;
}

std::unique_ptr<ServerProcess> StartSeeded(const testsupport::TempDir& dir,
                                           const std::string& sql) {
  ServerOptions options;
  options.workdir = dir.path();
  {
    ServerProcess first(options);
    if (!first.WaitHttpReady()) {
      ADD_FAILURE() << first.Log();
      return nullptr;
    }
    first.Signal(SIGTERM);
    if (first.Wait() != 0) {
      ADD_FAILURE() << "the first start did not end in order: " << first.Log();
      return nullptr;
    }
  }
  ExecSql(dir, sql);
  if (::testing::Test::HasFailure()) return nullptr;
  auto server = std::make_unique<ServerProcess>(options);
  if (!server->WaitHttpReady()) {
    ADD_FAILURE() << server->Log();
    return nullptr;
  }
  return server;
}

}  // namespace apitest
