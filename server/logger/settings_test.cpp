// LOG_LEVEL and LOG_FILE as a fresh process sees them: each case runs the
// probe program (one line per level) under its own environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Starts the probe program under a chosen LOG_LEVEL and LOG_FILE, then matches its standard error
// and log file against regular expressions. RunProbe does the process work: it builds the
// environment, redirects standard error, reads to the end and collects the exit status.
// ExpectedLines and the constants beside it supply the pattern pieces that the tests join. Each
// run works inside a TempDir, so relative log names land there and are removed with it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "logger_settings_XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ProbeRun {
  std::string err;  // what the probe wrote to standard error
  // Raw waitpid status: 0 is a normal exit with code 0. The -1 stays when the spawn fails, so a
  // caller's check against 0 fails too.
  int status = -1;
};

// Runs the probe in dir with LOG_LEVEL and LOG_FILE set as given (nullopt:
// unset), its standard error on a pipe or on a terminal.
ProbeRun RunProbe(const std::string& dir, std::optional<std::string> level,
                  std::optional<std::string> file, bool terminal = false) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    // The prefixes include '=', so just these two names are dropped and the test's own settings
    // cannot reach the probe.
    if (var.rfind("LOG_LEVEL=", 0) != 0 && var.rfind("LOG_FILE=", 0) != 0) env.push_back(var);
  }
  // An empty string still defines the variable, as "LOG_LEVEL=", which is a different case from
  // nullopt.
  if (level) env.push_back("LOG_LEVEL=" + *level);
  if (file) env.push_back("LOG_FILE=" + *file);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not change between here and the spawn.
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  int reader = -1, writer = -1;
  if (terminal) {
    EXPECT_EQ(::openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(writer, &raw);
    ::cfmakeraw(&raw);  // no "\r\n" translation
    ::tcsetattr(writer, TCSANOW, &raw);
  } else {
    int fds[2];
    // Both pipe ends close in the probe at exec; the dup2 copy on STDERR_FILENO does not inherit
    // the flag and stays open.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    reader = fds[0];
    writer = fds[1];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writer, STDERR_FILENO);
  // The child changes directory before exec, so a relative LOG_FILE resolves in dir, and so would
  // a relative LOGGER_PROBE.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::string probe = LOGGER_PROBE;
  char* argv[] = {probe.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, LOGGER_PROBE, &actions, nullptr, argv, envp.data());
  // The parent's writer must be closed before the loop below, or read would never see the end of
  // the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(writer);
  ProbeRun run;
  if (spawned != 0) {
    ::close(reader);
    ADD_FAILURE() << "posix_spawn: " << spawned;
    return run;
  }
  char buf[4096];
  // Output is drained before waitpid: a probe blocked on a full pipe would otherwise never exit.
  for (;;) {
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) {
      run.err.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the terminal's last writer is gone
    }
  }
  ::close(reader);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// Ordered from most to least severe, so a level that prints n lines prints the first n: warn gives
// ERROR and WARN. The strings go into patterns unescaped and hold no special characters.
const char* const kLines[] = {
    "ERROR - Probe    - error line\n", "WARN  - Probe    - warn line red\n",
    "INFO  - Probe    - info line\n",  "DEBUG - Probe    - debug line\n",
    "TRACE - Probe    - trace line\n",
};

// The stamped probe lines of the first `count` levels.
std::string ExpectedLines(int count) {
  // A count of 0 yields an empty string, so the "off" case expects "^$", no output at all.
  std::string re;
  for (int i = 0; i < count; ++i) {
    re += R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - )";
    re += kLines[i];
  }
  return re;
}

// Slashes and no milliseconds, as in "2024/01/02 03:04:05 ", tell this stamp from the "2024-01-02
// 03:04:05.678 - " of ordinary lines.
const std::string kFallbackStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
const std::string kLevelWarning =
    "LOG_LEVEL может принимать значения: trace, debug, info, warn, error или off\n";

TEST(LoggerSettingsTest, LevelWords) {
  // Words match exactly: another case, a leading space or an unknown word gives the three lines of
  // info plus a warning. An empty value also warns, while an unset one does not.
  struct Case {
    std::optional<std::string> level;
    int lines;
    bool warning;
  } cases[] = {
      {std::nullopt, 3, false}, {"trace", 5, false}, {"debug", 4, false},
      {"info", 3, false},       {"warn", 2, false},  {"error", 1, false},
      {"off", 0, false},        {"INFO", 3, true},   {"", 3, true},
      {" info", 3, true},       {"Trace", 3, true},  {"verbose", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level.value_or("(unset)"));
    // A new directory per case, because the log is appended to and would keep the lines of earlier
    // cases.
    TempDir dir;
    const ProbeRun run = RunProbe(dir.path(), c.level, "probe.log");
    EXPECT_EQ(run.status, 0);
    const std::string want =
        (c.warning ? "^" + kFallbackStamp + kLevelWarning : "^") + ExpectedLines(c.lines) + "$";
    EXPECT_TRUE(std::regex_search(run.err, std::regex(want))) << run.err;
    // The file pattern has no warning part: the warning goes to standard error alone.
    EXPECT_TRUE(std::regex_search(ReadFile(dir.File("probe.log")),
                                  std::regex("^" + ExpectedLines(c.lines) + "$")));
  }
}

TEST(LoggerSettingsTest, DefaultFileIsCreated0644AndAppended) {
  TempDir dir;
  { std::ofstream(dir.File("server.log")) << "earlier line\n"; }
  ::chmod(dir.File("server.log").c_str(), 0600);
  ProbeRun run = RunProbe(dir.path(), std::nullopt, std::nullopt);
  EXPECT_EQ(run.status, 0);
  const std::string appended = ReadFile(dir.File("server.log"));
  EXPECT_TRUE(std::regex_search(appended, std::regex("^earlier line\n" + ExpectedLines(3) + "$")))
      << appended;

  // A new file gets exactly 0644 whatever the creator's umask allows.
  fs::remove(dir.File("server.log"));
  // The probe inherits this mask. Under a usual 022, a file requested as 0666 would also end up
  // 0644 and hide the difference.
  const mode_t old_mask = ::umask(0);
  run = RunProbe(dir.path(), std::nullopt, std::nullopt);
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("server.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFile(dir.File("server.log")).find("\x1b["), std::string::npos);
}

TEST(LoggerSettingsTest, FileThatCannotBeOpened) {
  TempDir dir;
  struct Case {
    std::string file;
  } cases[] = {{dir.File("missing/x.log")}, {""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // With a bad level as well: the file's report comes first.
    const ProbeRun run = RunProbe(dir.path(), "loud", c.file);
    EXPECT_EQ(run.status, 0);
    // For the empty name this expects "open : No such file or directory"; an empty LOG_FILE does
    // not select the default file.
    const std::string want = "^" + kFallbackStamp + "open " + c.file +
                             ": No such file or directory\n" + kFallbackStamp + kLevelWarning +
                             ExpectedLines(3) + "$";
    EXPECT_TRUE(std::regex_search(run.err, std::regex(want))) << run.err;
  }
  // The failed open must not have created the parent directory.
  EXPECT_FALSE(fs::exists(dir.File("missing")));
}

TEST(LoggerSettingsTest, TerminalIsColoredFileIsPlain) {
  TempDir dir;
  const ProbeRun run = RunProbe(dir.path(), "info", "probe.log", /*terminal=*/true);
  EXPECT_EQ(run.status, 0);
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - )";
  // The colour is reset before the padding, so the two spaces after WARN stay outside it. The word
  // "red" inside the message has its own colour, which the file check below expects to be gone.
  const std::string colored = "^" + stamp + "\x1b\\[31mERROR\x1b\\[0m - Probe    - error line\n" +
                              stamp +
                              "\x1b\\[33mWARN\x1b\\[0m  - Probe    - warn line "
                              "\x1b\\[31mred\x1b\\[0m\n" +
                              stamp + "\x1b\\[32mINFO\x1b\\[0m  - Probe    - info line\n$";
  EXPECT_TRUE(std::regex_search(run.err, std::regex(colored))) << run.err;
  EXPECT_TRUE(
      std::regex_search(ReadFile(dir.File("probe.log")), std::regex("^" + ExpectedLines(3) + "$")));
}

}  // namespace
