// scostat --copy-to-postgres [--from FILE]: copies a store.db file into the
// PostgreSQL database of DATABASE_URL (db/copy/copy_to_postgres.h), with a
// progress bar on standard error.
#pragma once

namespace copy_command {

// Runs the command on the arguments after --copy-to-postgres. Exit status:
// 0 copied (or nothing left to copy), 1 failed, 2 bad command line.
int Run(int argc, char** argv);

}  // namespace copy_command
