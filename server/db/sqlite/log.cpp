/*
 * Builds one logger on the first call and shares it afterwards.
 */
#include "db/sqlite/log.h"

namespace db {

const logger::Logger& Log() {
  static const logger::Logger log("Sqlite");
  return log;
}

}  // namespace db
