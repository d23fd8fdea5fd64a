// A server on a database seeded with SQL, for the route tests: a first
// start creates the schema, the SQL runs on the stopped file, and the server
// starts again on it (its summary tables then catch up with the seeded rows
// in the background).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server_process.h"

namespace apitest {

// Null (with the test failed) when a start or the SQL fails.
std::unique_ptr<testsupport::ServerProcess> StartSeeded(const testsupport::TempDir& dir,
                                                        const std::string& sql);

// Runs SQL on the database of dir with a connection of its own, beside a
// running server; fails the test on an error.
void ExecSql(const testsupport::TempDir& dir, const std::string& sql);

// A fixture whose tests share one server seeded with Seed (SQL text).
template <const char* Seed>
class SeededSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    server_ = StartSeeded(*dir_, Seed).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline testsupport::ServerProcess* server_ = nullptr;
};

}  // namespace apitest
