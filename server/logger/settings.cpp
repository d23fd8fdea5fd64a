/*
 * Loads the log file descriptor and the threshold from the environment and keeps them for the life
 * of the process. ProcessSettings runs Load on first use, and problems met there go through
 * FallbackLine. That function writes straight to standard error, because a Logger with
 * process-wide settings would re-enter ProcessSettings during its initialisation.
 */
#include "logger/settings.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

namespace logger {
namespace {

constexpr const char* kDefaultLogFile = "server.log";

// Writes "YYYY/MM/DD hh:mm:ss <message>" in local time to standard error.
void FallbackLine(const std::string& message) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}\n",
                                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                       local.tm_hour, local.tm_min, local.tm_sec, message);
  // Nothing else can report a failure to write the report.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

int OpenLogFile() {
  const char* env = std::getenv("LOG_FILE");
  const std::string path = env != nullptr ? env : kDefaultLogFile;
  // O_APPEND puts every write at the current end of the file, so several writers do not overwrite
  // each other's lines.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    FallbackLine(
        fmt::format("open {}: {}", path, std::error_code(errno, std::system_category()).message()));
  }
  // A failed open passes -1 on, and ProcessOutputs then leaves the file out, so logging continues
  // on standard error alone.
  return fd;
}

Level ReadLevel() {
  const char* env = std::getenv("LOG_LEVEL");
  if (env == nullptr) return Level::kInfo;
  static constexpr struct {
    std::string_view word;
    Level level;
  } kWords[] = {{"trace", Level::kTrace}, {"debug", Level::kDebug}, {"info", Level::kInfo},
                {"warn", Level::kWarn},   {"error", Level::kError}, {"off", Level::kOff}};
  for (const auto& w : kWords) {
    // The whole word and its case must match: "INFO" equals no entry and takes the reported
    // fallback.
    if (w.word == env) return w.level;
  }
  FallbackLine("LOG_LEVEL может принимать значения: trace, debug, info, warn, error или off");
  return Level::kInfo;
}

Settings Load() {
  Settings s;
  // The file first, then the level: their reports come in this order.
  s.file_fd = OpenLogFile();
  s.level = ReadLevel();
  return s;
}

}  // namespace

const Settings& ProcessSettings() {
  static const Settings settings = Load();
  return settings;
}

}  // namespace logger
