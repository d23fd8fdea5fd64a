/*
 * Hands out one shared logger, built on the first call.
 */
#include "stats/log.h"

namespace stats {

const logger::Logger& Log() {
  static const logger::Logger log("Stats");
  return log;
}

}  // namespace stats
