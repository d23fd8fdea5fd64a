// A server on a database seeded with SQL, for the route tests: a first
// start creates the schema, the SQL runs on the stopped file, and the server
// starts again on it (its summary tables then catch up with the seeded rows
// in the background).
#pragma once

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

}  // namespace apitest
