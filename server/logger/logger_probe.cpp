// Logs one line at every level through a process-wide logger, so that tests
// can watch the settings that LOG_LEVEL and LOG_FILE give a fresh process.
// Usage: logger_probe [prefix]
#include "logger/color.h"
#include "logger/logger.h"

int main(int argc, char** argv) {
  const logger::Logger log(argc > 1 ? argv[1] : "Probe");
  log.Error("error line");
  log.Warnf("warn line %s", color::Red("red"));
  log.Info("info line");
  log.Debug("debug line");
  log.Trace("trace line");
  return 0;
}
