/*
 * Turns two environment variables into one fixed settings object and swaps the log file under a
 * running process. The first ProcessSettings call runs Load, which opens the file and picks the
 * threshold; a problem is reported on standard error and leaves the process running without a file
 * or at info. ReopenFile keeps the descriptor number from that first load and changes only the
 * file behind it, so loggers that copied the number need no update.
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

std::string ErrnoText(int err) { return std::error_code(err, std::system_category()).message(); }

// O_APPEND puts each write at the current end of the file, even after another process has appended
// to it or truncated it.
int OpenLogFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
    // Compares the characters, not the pointers; "INFO" matches no word and falls through to the
    // report.
    if (w.word == env) return w.level;
  }
  FallbackLine("LOG_LEVEL может принимать значения: trace, debug, info, warn, error или off");
  return Level::kInfo;
}

Settings Load() {
  Settings s;
  // The file first, then the level: their reports come in this order.
  const char* env = std::getenv("LOG_FILE");
  s.file_path = env != nullptr ? env : kDefaultLogFile;
  s.file_fd = OpenLogFile(s.file_path);
  if (s.file_fd < 0) FallbackLine(fmt::format("open {}: {}", s.file_path, ErrnoText(errno)));
  s.level = ReadLevel();
  return s;
}

}  // namespace

const Settings& ProcessSettings() {
  // Load must not build a process-wide Logger: that constructor calls ProcessSettings and would
  // re-enter this initialization.
  static const Settings settings = Load();
  return settings;
}

common::Error ReopenFile() {
  const Settings& s = ProcessSettings();
  // With -1, process-wide loggers were built without a file output, so a file opened now would get
  // none of their lines.
  if (s.file_fd < 0) {
    return common::Error::New(
        fmt::format("файл журнала {} не был открыт при запуске", s.file_path));
  }
  const int fd = OpenLogFile(s.file_path);
  if (fd < 0) return common::Error::New(fmt::format("open {}: {}", s.file_path, ErrnoText(errno)));
  // One step: a line written meanwhile lands whole in the old file or the new.
  const int moved = ::dup3(fd, s.file_fd, O_CLOEXEC);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (moved < 0) return common::Error::New(fmt::format("dup3 {}: {}", s.file_path, ErrnoText(err)));
  return {};
}

}  // namespace logger
