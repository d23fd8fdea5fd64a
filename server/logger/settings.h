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

#include <string>

#include "common/error.h"
#include "logger/logger.h"

namespace logger {

struct Settings {
  std::string file_path;  // LOG_FILE as read
  // The log file, or -1 when it could not be opened. The number stays the
  // same for the process's life: ReopenFile puts the new file under it.
  int file_fd = -1;
  Level level = Level::kInfo;
};

// The settings of this process; the first call reads the environment.
const Settings& ProcessSettings();

// Opens file_path again (appended, created 0644 when missing) in place of
// the open log file, so that every logger's later lines go to the file now
// at that path: the logrotate convention after a rename or a removal. An
// error (the old file stays in use) when it cannot be opened or when no
// log file was open at start.
common::Error ReopenFile();

}  // namespace logger
