// The logger's process-wide settings, read from the environment once, on
// first use (a thread-safe function-local static), and fixed afterwards.
//
// LOG_FILE: unset means "server.log" in the working directory; a set value
// (the empty text included) is used as given. The file is opened for
// appending, created with mode 0644 when missing. LOG_LEVEL: unset means
// info; one of "trace", "debug", "info", "warn", "error", "off" (exact, lower
// case) picks that threshold; anything else is reported and means info.
//
// Failures are reported through the fallback line writer on standard error
// ("YYYY/MM/DD hh:mm:ss <message>", local time), since no Logger exists yet.
#pragma once

#include "logger/logger.h"

namespace logger {

struct Settings {
  int file_fd = -1;  // the log file, or -1 when it could not be opened
  Level level = Level::kInfo;
};

// The settings of this process; the first call reads the environment.
const Settings& ProcessSettings();

}  // namespace logger
