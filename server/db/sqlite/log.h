// The SQLite storage's logger (prefix "Sqlite"). The storage logs its own
// failures before returning them.
#pragma once

#include "logger/logger.h"

namespace db {

const logger::Logger& Log();

}  // namespace db
